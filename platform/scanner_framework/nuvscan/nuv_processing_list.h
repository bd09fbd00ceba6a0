// The software steps that make up the difference between a scan the host asked for and the
// one the hardware makes, in the order a host applies them.
#ifndef NUV_PROCESSING_LIST_H
#define NUV_PROCESSING_LIST_H

#include <vector>

enum NUV_ProcessingKind : int {
    kNuvProcessDescreening = 1,
    kNuvProcessScaling = 2,
    kNuvProcessBitDepthConversion = 3,
};

struct NUV_ProcessingStep {
    int kind = 0;
    // Descreening: scan resolution, screen ruling, target resolution, fast (0/1).
    // Scaling: from x, from y, to x, to y resolutions.
    // Bit-depth conversion: the bit depth wanted.
    double values[4] = {0, 0, 0, 0};
    bool operator==(const NUV_ProcessingStep&) const = default;
};

class NUV_ProcessingList {
  public:
    void Reset() { steps_.clear(); }
    void AddDescreening(double resolution, double lpi, double target, bool fast) {
        steps_.push_back({kNuvProcessDescreening, {resolution, lpi, target, fast ? 1.0 : 0.0}});
    }
    void AddScaling(double fromX, double fromY, double toX, double toY) {
        steps_.push_back({kNuvProcessScaling, {fromX, fromY, toX, toY}});
    }
    void AddBitDepthConversion(int bitDepth) {
        steps_.push_back({kNuvProcessBitDepthConversion, {static_cast<double>(bitDepth), 0, 0, 0}});
    }
    const std::vector<NUV_ProcessingStep>& Steps() const { return steps_; }

  private:
    std::vector<NUV_ProcessingStep> steps_;
};

#endif
