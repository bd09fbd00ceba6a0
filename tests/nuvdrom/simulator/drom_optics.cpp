/*
 * Models what the simulated scanner's sensor reads, as 12-bit samples. Reflectance finds what lies
 * under a sensor pixel at a carriage step, and RawSample turns such a value into a reading through
 * lamp, gain, pixel sensitivity and fall-off, on top of the black level. DarkSample gives the
 * reading without a reflectance, and Shade applies a packed correction word to a raw value. The
 * variation comes from a hash of indexes and seeds, so equal arguments give equal samples.
 */
#include "tests/nuvdrom/simulator/drom_optics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dromsim {

namespace {

constexpr int kCcdPixels = 5340;
// White at ADC gain 50 with a full lamp, per channel.
constexpr double kWhiteAtGain50[3] = {1000, 950, 880};
// Black level at offset 0 falls 10 codes a step from here.
constexpr int kOffsetZero[3] = {212, 214, 210};
// Stays above the noise of at most 2, so the darkest black is not clipped at 0.
constexpr int kBlackFloor = 8;
constexpr int kLeak[3] = {30, 25, 15};

struct Speck {
    int step, ccd;
};
constexpr Speck kDust[] = {{140, 500}, {150, 3000}, {170, 4800}, {125, 1200}};

unsigned Hash(unsigned x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Gives -2 to 2.
int Noise(unsigned seed) {
    return static_cast<int>(Hash(seed) % 5) - 2;
}

// Channel 0 at offset 200 gives 10 * 12 + 8 = 128; from offset 212 up only the floor remains.
int Black(int channel, int offset) {
    return std::max(0, 10 * (kOffsetZero[channel] - offset)) + kBlackFloor;
}

} // namespace

// Each pixel and channel gets a fixed factor within 3 percent of 1.
Optics::Optics() : sensitivity_(static_cast<size_t>(kCcdPixels) * 3) {
    for (size_t i = 0; i < sensitivity_.size(); ++i)
        sensitivity_[i] = static_cast<float>(
            1.0 + 0.03 * ((Hash(static_cast<unsigned>(i) + 12345u) % 2001) / 1000.0 - 1.0));
}

double Optics::Sensitivity(int ccd, int channel) const {
    if (ccd < 0 || ccd >= kCcdPixels) return 1.0;
    return sensitivity_[static_cast<size_t>(ccd) * 3 + static_cast<size_t>(channel)];
}

// Falls as a parabola from 1 at the centre, pixel 2670, to 0.78 at pixel 0.
double Optics::FallOff(int ccd) {
    double t = (ccd - kCcdPixels / 2.0) / (kCcdPixels / 2.0);
    return 1.0 - 0.22 * t * t;
}

double Optics::Reflectance(int step, int ccd, int channel, std::span<const uint8_t> page, int width,
                           int height) const {
    using T = OpticsTruth;
    if (step < T::PageTopStep()) {
        if (step >= T::kMarkStep && step < T::kMarkStep + T::kBarSteps) return 0;
        if (step >= T::kMarkStep + T::kBarSteps &&
            step < T::kMarkStep + T::kBarSteps + T::kBlockSteps &&
            std::abs(ccd - T::kMarkCentre) < T::kMarkHalfWidth)
            return 0;
        for (const Speck& s : kDust)
            if (step >= s.step && step < s.step + 2 && ccd >= s.ccd && ccd < s.ccd + 3) return 0.55;
        return 1.0;
    }
    // Each page line covers two steps.
    int line = (step - T::PageTopStep()) / 2;
    int x = ccd - T::FirstPixelOfScanBed();
    if (line < 0 || line >= height || x < 0 || x >= width) return 0x22 / 255.0;
    return page[(static_cast<size_t>(line) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                    3 +
                static_cast<size_t>(channel)] /
           255.0;
}

int Optics::RawSample(double reflectance, double lamp, int ccd, int channel, int gainCode,
                      int offset, unsigned noiseSeed) const {
    // Gain code 0 stands for gain 50, a factor of 1; code 2 doubles the signal but not the black
    // level.
    double gain = (50 + 25 * gainCode) / 50.0;
    double signal = reflectance * lamp * kWhiteAtGain50[channel] * gain *
                    Sensitivity(ccd, channel) * FallOff(ccd);
    long raw = std::lround(Black(channel, offset) + signal) + Noise(noiseSeed);
    return static_cast<int>(std::clamp<long>(raw, 0, 4095));
}

int Optics::DarkSample(double lamp, int channel, int offset, unsigned noiseSeed) const {
    long raw = Black(channel, offset) + std::lround(lamp * kLeak[channel]) + Noise(noiseSeed);
    return static_cast<int>(std::clamp<long>(raw, 0, 4095));
}

// The word holds the gain in its upper 10 bits, where 256 means 1, and the offset in its lower 6,
// in units of 4. Raw 1000 with gain 512 and offset 10 gives (1000 - 40) * 2 = 1920.
int Optics::Shade(int raw, uint16_t word) {
    int gain = word >> 6;
    int offset = word & 0x3F;
    return std::clamp((raw - 4 * offset) * gain / 256, 0, 4095);
}

} // namespace dromsim
