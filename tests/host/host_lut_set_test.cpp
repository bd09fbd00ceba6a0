// A host that builds LUT sets, runs them over images and keeps them in files, through the
// installed header only.
#include <gtest/gtest.h>

#include <kro311/kro311.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lut_set_data.h"

namespace {

// Takes one three-channel LUT set through creation, filling, image transformation, data readback
// and a save and reload. Each test gets its own temporary directory and instance from the fixture
// and starts with MakeSet, which fills the shared handle set_; RunRamp then runs a 256-pixel ramp
// through whatever set_ holds at that moment. The library's per-channel arrays have a slot 0 ahead
// of the colours, so red, green and blue of the image are slots 1, 2 and 3. Expected pixels are
// computed here from Curve and Linear, independently of the library.
constexpr uint32_t kRgb = 0xc03003;

// y = 255 (x / 255)^2 on 0..255 through 17 nodes, and its value between the nodes.
constexpr int kNodes = 17;
float NodeX(int i) {
    return 255.0f * float(i) / float(kNodes - 1);
}
float Curve(float x) {
    return 255.0f * (x / 255.0f) * (x / 255.0f);
}
// A piecewise-linear reading of the nodes, for the channel of kind 2.
float Linear(float x) {
    const float step = 255.0f / float(kNodes - 1);
    // The clamp matters at x = 255: x / step is 16 there, and segment 16 has no right-hand node.
    // Segment 15 with t = 1 gives the end value instead.
    const int i = std::min(kNodes - 2, int(x / step));
    const float t = (x - NodeX(i)) / step;
    // For x = 8 the step is 15.9375, so i = 0 and t is about 0.502; the nodes hold 0 and about
    // 0.996, giving 0.5 where Curve(8) itself is about 0.25.
    return Curve(NodeX(i)) + t * (Curve(NodeX(i + 1)) - Curve(NodeX(i)));
}

class HostLutSet : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kro_host_lut_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        kro_ = GetKROInstance((root_ + "/").c_str());
        ASSERT_NE(kro_, nullptr);
    }
    void TearDown() override {
        // A zero typeId means that no set was created, which also keeps kro_ from being
        // dereferenced when SetUp stopped early. The set goes before the instance, because
        // destroying it is a call on that instance.
        if (set_.typeId != 0) kro_->DestroyObject(&set_);
        FreeKROInstance(kro_);
        std::filesystem::remove_all(root_);
    }

    // Red through the nodes linearly (kind 2), green inverted (kind 2), blue left alone.
    void MakeSet() {
        const uint32_t kinds[4] = {1, 2, 2, 1};
        // Node counts by slot: 17 for red and 2 for green. The two slots of kind 1 have none, and
        // no nodes are written for them below.
        const int32_t counts[4] = {0, kNodes, 2, 0};
        int32_t* reserved = nullptr;
        float** stimulus = nullptr;
        float** response = nullptr;
        uint8_t* changed = nullptr;
        // Creation hands back pointers to the set's arrays; the curves are then written straight
        // into them, so nothing below may run if this call failed.
        ASSERT_EQ(kro_->CreateLutSet(&set_, kRgb, 3, kinds, counts, &reserved, &stimulus, &response,
                                     &changed, "host", "squares"),
                  0)
            << kro_->GetLastError();
        ASSERT_NE(stimulus, nullptr);
        ASSERT_NE(response, nullptr);
        ASSERT_NE(changed, nullptr);
        for (int i = 0; i < kNodes; ++i) {
            stimulus[1][i] = NodeX(i);
            response[1][i] = Curve(NodeX(i));
        }
        // Two nodes are enough for an inversion, since the values between them are interpolated:
        // 100 becomes 155.
        stimulus[2][0] = 0;
        stimulus[2][1] = 255;
        response[2][0] = 255;
        response[2][1] = 0;
        for (int c = 0; c <= 3; ++c)
            changed[c] = 1;
    }

    // Runs the set over a ramp of 256 pixels of the given depth.
    std::vector<uint32_t> RunRamp(int32_t bits) {
        const int32_t bytes = bits > 8 ? 2 : 1;
        const int32_t width = 256;
        std::vector<uint8_t> in(size_t(width) * 3 * bytes), out(in.size(), 0);
        const uint32_t top = (1u << bits) - 1;
        auto put = [&](std::vector<uint8_t>& b, size_t i, uint32_t v) {
            if (bytes == 1) {
                b[i] = uint8_t(v);
            } else {
                const auto w = uint16_t(v);
                std::memcpy(&b[2 * i], &w, 2);
            }
        };
        // The division is exact at both depths: top / 255 is 1 for 8 bits and 257 for 16, so x = 2
        // is stored as 514. The largest product, 255 * 65535, still fits in 32 bits.
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                put(in, size_t(x) * 3 + c, uint32_t(x) * top / 255);
        ImageBufferDescriptor src = Describe(in.data(), width, bits);
        ImageBufferDescriptor dst = Describe(out.data(), width, bits);
        // An ASSERT macro returns void and would not compile in a function that returns a vector,
        // so a failure is recorded and the run goes on with the zeroed output.
        EXPECT_EQ(kro_->ExecuteTransform(&set_, &src, &dst), 0) << kro_->GetLastError();
        std::vector<uint32_t> samples(size_t(width) * 3);
        for (size_t i = 0; i < samples.size(); ++i) {
            if (bytes == 1) {
                samples[i] = out[i];
            } else {
                uint16_t w;
                std::memcpy(&w, &out[2 * i], 2);
                samples[i] = w;
            }
        }
        return samples;
    }

    static ImageBufferDescriptor Describe(uint8_t* data, int32_t width, int32_t bits) {
        ImageBufferDescriptor d;
        std::memset(&d, 0, sizeof d);
        const int32_t bytes = bits > 8 ? 2 : 1;
        d.fullWidth = d.regionWidth = width;
        d.fullHeight = d.regionHeight = 1;
        d.channelCount = 3;
        // One interleaved buffer is described through channel[0] alone, and channelOffset finds
        // the samples in it. At 16 bits the pixel stride is 6 bytes, the line stride 1536 and the
        // offsets 0, 2 and 4.
        d.channel[0].data = data;
        d.channel[0].bits = bits;
        d.channel[0].pixelStride = 3 * bytes;
        d.channel[0].lineStride = width * 3 * bytes;
        for (int c = 0; c < 3; ++c)
            d.channelOffset[c] = c * bytes;
        d.colorSpace = kRgb;
        return d;
    }

    std::string root_;
    KROInstance* kro_ = nullptr;
    kroobject set_{};
};

TEST_F(HostLutSet, ImagesOfBothDepthsFollowTheCurves) {
    MakeSet();
    for (const int32_t bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const std::vector<uint32_t> out = RunRamp(bits);
        const float scale = float((1u << bits) - 1) / 255.0f;
        // One 8-bit step of slack at either depth: the set renders tables of its own width.
        const float slack = 1.01f * scale;
        for (int x = 0; x < 256; ++x) {
            EXPECT_NEAR(float(out[size_t(x) * 3]), Linear(float(x)) * scale, slack) << x;
            EXPECT_NEAR(float(out[size_t(x) * 3 + 1]), (255.0f - float(x)) * scale, slack) << x;
            EXPECT_NEAR(float(out[size_t(x) * 3 + 2]), float(x) * scale, slack) << x;
        }
    }
}

TEST_F(HostLutSet, DataAnswersWhatWasCreated) {
    MakeSet();
    LutSetData data;
    ASSERT_EQ(data.Read(*kro_, &set_), 0);
    EXPECT_EQ(data.highest, 3);
    EXPECT_EQ(data.first, kNodes);
    EXPECT_EQ(data.kinds[0], 1u);
    EXPECT_EQ(data.kinds[1], 2u);
    EXPECT_EQ(data.kinds[2], 2u);
    EXPECT_EQ(data.kinds[3], 1u);
    // Each slot owns three entries from index 3 * slot on: the node count comes first and the
    // address of the response array third, hence 5 for red and 8 for green.
    EXPECT_EQ(data.values[0], 0);
    EXPECT_EQ(data.values[3], kNodes);
    EXPECT_EQ(data.values[6], 2);
    EXPECT_EQ(data.values[9], 0);
    const auto* red = reinterpret_cast<const float*>(data.values[5]);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red[kNodes - 1], 255.0f);
    EXPECT_EQ(reinterpret_cast<const float*>(data.values[8])[0], 255.0f);
    // Another class of handle has no LUT-set data.
    EXPECT_EQ(data.Read(*kro_, nullptr), 1);
}

TEST_F(HostLutSet, SavedSetCarriesItsTypeCodeAndLoadsAlike) {
    MakeSet();
    const std::vector<uint32_t> before = RunRamp(8);
    ASSERT_EQ(kro_->SaveTransform(&set_, "squares"), 0) << kro_->GetLastError();
    // The one file written holds the record { 0x11e0a1, 4, "Actc" }.
    std::vector<char> bytes;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream file(entry.path(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    // With more than one file, bytes would hold just the last one visited, so the search below
    // relies on this count.
    ASSERT_EQ(files, 1);
    // The two numbers are stored as big-endian 32-bit words. The character list adds no
    // terminating zero, which would otherwise become part of the search.
    static const char record[] = {0x00, 0x11, char(0xe0), char(0xa1), 0x00, 0x00,
                                  0x00, 0x04, 'A',        'c',        't',  'c'};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(record), std::end(record)),
              bytes.end());

    kroobject loaded{};
    ASSERT_EQ(kro_->LoadTransform("squares", &loaded), 0) << kro_->GetLastError();
    // RunRamp and TearDown work on set_, so the loaded set is swapped in; loaded then holds the
    // original, which has to be destroyed by hand.
    std::swap(loaded, set_);
    EXPECT_EQ(RunRamp(8), before);
    kro_->DestroyObject(&loaded);
    EXPECT_EQ(kro_->LoadTransform("no such curves", &loaded), 1);
}

} // namespace
