// A device that enters the scan job at SCAN TEST CARRIAGE HOME (the calibration and table
// states before it belong elsewhere), an image sink that keeps what arrives, and the set-up of
// a scan on the simulated scanner.
#ifndef TESTS_NUVDROM_DROM_SCAN_SUPPORT_H
#define TESTS_NUVDROM_DROM_SCAN_SUPPORT_H

#include <vector>

#include "tests/nuvdrom/drom_test_support.h"

namespace dromtest {

class ImageCollector : public NUV_ImageSink {
  public:
    void ReceiveBand(const uint8_t* lines, int count, int bytesPerLine,
                     NUV_BandKind kind) override {
        if (count > 0)
            bytes.insert(bytes.end(), lines, lines + static_cast<size_t>(count) * bytesPerLine);
        bands.push_back(count);
        if (kind != NUV_BandKind::kMore) ++ends;
        ended = kind != NUV_BandKind::kMore;
        cancelled = kind == NUV_BandKind::kCancelled;
    }
    std::vector<uint8_t> bytes;
    std::vector<int> bands;
    bool ended = false;     // the last band received ended the image
    bool cancelled = false; // ... as cancelled
    int ends = 0;           // bands that ended an image
};

class ScanAtHome : public NUV_DromScanner {
  public:
    int NextScanJobState(int state) override {
        if (state == 0 && GetState() == 0 && GetTransitionModifier() == kNuvModifierNone) return 35;
        return NUV_DromScanner::NextScanJobState(state);
    }
    void SetState(int state, bool nextPass) override {
        entered.push_back(state);
        NUV_DromScanner::SetState(state, nextPass);
    }
    int InitiateScanReadData() override {
        int started = NUV_DromScanner::InitiateScanReadData();
        reads.push_back(GetLinesThisRead());
        linesReadBefore.push_back(GetLinesRead());
        return started;
    }
    std::vector<int> entered;
    std::vector<int> reads;           // lines of each bulk read
    std::vector<int> linesReadBefore; // lines read when it started
};

// A page of smooth ramps with a little texture, seeded.
inline std::vector<uint8_t> MakePage(int width, int height, unsigned seed, int noise = 3) {
    std::vector<uint8_t> page(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                int jitter =
                    noise > 0 ? static_cast<int>((state >> 24) % static_cast<unsigned>(noise)) : 0;
                page[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<uint8_t>((x / 3 + y * 2 + c * 60 + jitter) & 0xFF);
            }
    return page;
}

struct ScanRig : Rig<ScanAtHome> {
    explicit ScanRig(bool dram) : Rig<ScanAtHome>(dram) {
        scanner->Connect("usb:1");
        // The exposure the CCD states would have programmed.
        int setting = scanner->GetExposureSetting() - 1;
        simulator.SetRegister(8, static_cast<uint8_t>(setting & 0xFF));
        simulator.SetRegister(9, static_cast<uint8_t>(setting >> 8));
        scanner->SetImageSink(&image);
        scanner->SetAction(kNuvActionScan);
    }
    // A scan of the selection (inches) at that resolution.
    void Program(double res, double width, double height, int mode, int depth) {
        NUV_ScanParameters& p = scanner->ScanParameters();
        p.xRes = res;
        p.yRes = res;
        p.selectionX = 0;
        p.selectionY = 0;
        p.selectionWidth = width;
        p.selectionHeight = height;
        p.mode = mode;
        p.bitDepth = depth;
        p.original = "Reflective";
    }
    void Scan() {
        Post(kNuvEventStart);
        RunUntilIdle();
    }
    ImageCollector image;
};

} // namespace dromtest

#endif
