// The framework's tone curves: a sampled curve from input codes to output codes, and the
// lookup tables that reshape it. Each table maps a curve value x (as a fraction
// f = x / (2^bits - 1) of the curve's range) to a new value:
//   NUV_DensityLut (minimum, maximum intensity, 0-255): f' = (255 f - minimum) / (maximum -
//     minimum), kept within 0..1; the full range 0..255 is the identity.
//   NUV_IntGammaLut (intensity parameter, gamma, DMin, DMax) and NUV_GammaLut (gamma):
//     f' = f^(1 / gamma); a gamma of 1 is the identity (gammas at or below 0 count as 1).
//   NUV_Lut (a colour-library object): the object evaluated through EvaluateFloatBuffer on
//     100 f (the library's buffers run 0..100), one input channel and four outputs; output
//     channel k over 100 is f' for curve channel k, kept within 0..1.
#ifndef NUV_CURVE_H
#define NUV_CURVE_H

#include <cstddef>
#include <cstdint>
#include <vector>

class KROInstance;
struct kroobject;

class NUV_Curve {
  public:
    NUV_Curve(int inputBits, int outputBits);
    int GetInputBits() const { return inputBits_; }
    int GetOutputBits() const { return outputBits_; }
    void SetOutputBits(int bits);
    // Every entry maps its input code to the same place in the output range.
    void InitLineair();
    // Rescales the entries to that many output bits, rounded.
    void Scale(int bits);
    size_t Size() const { return entries_.size(); }
    uint16_t operator[](size_t i) const { return entries_[i]; }
    std::vector<uint16_t>& Entries() { return entries_; }
    const std::vector<uint16_t>& Entries() const { return entries_; }
    int MaximumValue() const { return (1 << outputBits_) - 1; }

  private:
    int inputBits_;
    int outputBits_;
    std::vector<uint16_t> entries_;
};

class NUV_LutBase {
  public:
    explicit NUV_LutBase(KROInstance* instance) : instance_(instance) {}
    virtual ~NUV_LutBase() = default;
    // Reshapes the curve, whose values are at that many bits, for channel. False when the
    // table could not be evaluated (the curve is then unchanged).
    virtual bool Apply(NUV_Curve& curve, int bits, int channel) const;

  protected:
    // The new fraction of a fraction.
    virtual double Map(double f) const { return f; }
    KROInstance* Instance() const { return instance_; }

  private:
    KROInstance* instance_;
};

class NUV_DensityLut : public NUV_LutBase {
  public:
    NUV_DensityLut(KROInstance* instance, double minimumIntensity, double maximumIntensity)
        : NUV_LutBase(instance), minimum_(minimumIntensity), maximum_(maximumIntensity) {}

  protected:
    double Map(double f) const override;

  private:
    double minimum_, maximum_;
};

class NUV_GammaLut : public NUV_LutBase {
  public:
    NUV_GammaLut(KROInstance* instance, double gamma)
        : NUV_LutBase(instance), gamma_(gamma > 0 ? gamma : 1) {}

  protected:
    double Map(double f) const override;

  private:
    double gamma_;
};

class NUV_IntGammaLut : public NUV_GammaLut {
  public:
    NUV_IntGammaLut(KROInstance* instance, double intensityParameter, double gamma, double dMin,
                    double dMax)
        : NUV_GammaLut(instance, gamma) {
        (void)intensityParameter;
        (void)dMin;
        (void)dMax;
    }
};

class NUV_Lut : public NUV_LutBase {
  public:
    NUV_Lut(KROInstance* instance, kroobject* object) : NUV_LutBase(instance), object_(object) {}
    bool Apply(NUV_Curve& curve, int bits, int channel) const override;

  private:
    kroobject* object_;
};

#endif
