// The framework's tone curves: a sampled curve from input codes to output codes, and the lookup
// tables that reshape it.
#include "platform/scanner_framework/nuvproc/nuv_curve.h"

#include <algorithm>
#include <cmath>

#include "kro311/kro311.h"

// Holds a curve as one 16-bit value per input code and lets tables rewrite those values in place.
// Apply divides a value by the top code of the given depth, passes the fraction through Map or the
// colour library, then clamps and rounds it back to that depth. The depth is the caller's
// argument, not read from the curve, so the two have to agree. SetOutputBits changes the range
// alone, while Scale converts the values too.
NUV_Curve::NUV_Curve(int inputBits, int outputBits)
    : inputBits_(std::clamp(inputBits, 1, 16)), outputBits_(std::clamp(outputBits, 1, 16)),
      entries_(size_t{1} << inputBits_) {
    InitLineair();
}

void NUV_Curve::SetOutputBits(int bits) {
    outputBits_ = std::clamp(bits, 1, 16);
}

void NUV_Curve::InitLineair() {
    double top = static_cast<double>(entries_.size() - 1);
    // With 8 input and 12 output bits, entry 128 becomes 128 * 4095 / 255 = 2055.5, stored as
    // 2056.
    for (size_t i = 0; i < entries_.size(); ++i)
        entries_[i] = static_cast<uint16_t>(std::lround(i * MaximumValue() / top));
}

void NUV_Curve::Scale(int bits) {
    bits = std::clamp(bits, 1, 16);
    // MaximumValue() must still give the old depth here, so outputBits_ changes after the loop.
    double factor = static_cast<double>((1 << bits) - 1) / MaximumValue();
    for (uint16_t& e : entries_)
        e = static_cast<uint16_t>(std::lround(e * factor));
    outputBits_ = bits;
}

bool NUV_LutBase::Apply(NUV_Curve& curve, int bits, int channel) const {
    (void)channel;
    double top = static_cast<double>((1 << std::clamp(bits, 1, 16)) - 1);
    for (uint16_t& e : curve.Entries()) {
        double f = std::clamp(Map(std::clamp(e / top, 0.0, 1.0)), 0.0, 1.0);
        e = static_cast<uint16_t>(std::lround(f * top));
    }
    return true;
}

double NUV_DensityLut::Map(double f) const {
    double span = maximum_ - minimum_;
    // Equal or reversed limits give a hard step at maximum instead of a division by zero or a
    // negative span; the negated test also catches NaN.
    if (!(span > 1e-9)) return 255 * f >= maximum_ ? 1.0 : 0.0;
    return (255 * f - minimum_) / span;
}

double NUV_GammaLut::Map(double f) const {
    return gamma_ == 1 ? f : std::pow(f, 1 / gamma_);
}

bool NUV_Lut::Apply(NUV_Curve& curve, int bits, int channel) const {
    KROInstance* kro = Instance();
    if (kro == nullptr || object_ == nullptr || channel < 0 || channel > 3) return false;
    double top = static_cast<double>((1 << std::clamp(bits, 1, 16)) - 1);
    std::vector<uint16_t>& entries = curve.Entries();
    std::vector<float> in(entries.size());
    std::vector<float> out(entries.size() * 4);
    for (size_t i = 0; i < entries.size(); ++i)
        in[i] = static_cast<float>(entries[i] / top * 100.0);
    // The entries are overwritten after the whole evaluation has succeeded, so a failure leaves
    // the curve as it was.
    if (kro->EvaluateFloatBuffer(object_, static_cast<int32_t>(entries.size()), 1, in.data(), 4,
                                 out.data()) != 0)
        return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        double f = std::clamp(
            static_cast<double>(out[i * 4 + static_cast<size_t>(channel)]) / 100.0, 0.0, 1.0);
        entries[i] = static_cast<uint16_t>(std::lround(f * top));
    }
    return true;
}
