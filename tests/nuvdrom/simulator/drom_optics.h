// The simulated scanner's optics and converter: what the CCD sees under the lid and on the bed,
// the lamp, per-pixel sensitivity and fall-off, the ADC's gain and offset, the scanner's own
// shading and lookup tables. The calibration area under the lid is a white strip with a few
// dust specks and a black mark, a full-width bar with a block below it, whose place is the
// ground truth positioning must find.
#ifndef TESTS_NUVDROM_SIMULATOR_DROM_OPTICS_H
#define TESTS_NUVDROM_SIMULATOR_DROM_OPTICS_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dromsim {

enum class LampFault { kNone, kDead, kWeak };

struct OpticsTruth {
    static constexpr int kMarkStep = 260;      // the bar's top, in motor steps
    static constexpr int kBarSteps = 16;       // the bar's height
    static constexpr int kBlockSteps = 64;     // the block below it
    static constexpr int kMarkCentre = 2680;   // the block's centre, a CCD pixel
    static constexpr int kMarkHalfWidth = 196; // pixels each side
    static constexpr int kReadLagSteps = 20;   // a read's first line is this far past its start
    static constexpr int kBedWidth = 5100;     // 8.5 inches at 600 dpi, centred on the mark
    static constexpr int FirstLineOfScanBed() { return kMarkStep + 200; }
    static constexpr int FirstPixelOfScanBed() { return kMarkCentre - kBedWidth / 2; }
    static constexpr int FirstCalibrationLine() { return kMarkStep / 2 - 32; }
    // The page's first line as the carriage meets it.
    static constexpr int PageTopStep() { return FirstLineOfScanBed() + kReadLagSteps; }
};

class Optics {
  public:
    Optics();
    // The reflectance (0-1) at a motor step and CCD pixel, and the page value there when it
    // lies on the page (a 600 dpi raster of RGB bytes whose top-left is the truth's origin).
    double Reflectance(int step, int ccd, int channel, std::span<const uint8_t> page, int width,
                       int height) const;
    // A 12-bit converter sample: lamp level 0-1, the ADC gain code and offset of the channel.
    int RawSample(double reflectance, double lamp, int ccd, int channel, int gainCode, int offset,
                  unsigned noiseSeed) const;
    // The sample of a lamp-lit read of the dark area (the leak the quick black calibration
    // subtracts).
    int DarkSample(double lamp, int channel, int offset, unsigned noiseSeed) const;
    // The scanner's correction: a shading word (gain 6-15, offset 0-5) on a raw sample.
    static int Shade(int raw, uint16_t word);
    double Sensitivity(int ccd, int channel) const;
    static double FallOff(int ccd);

  private:
    std::vector<float> sensitivity_; // 5340 x 3
};

} // namespace dromsim

#endif
