// A written lut16 ('mft2') evaluated as ICC readers evaluate it: each stage on values 0..1 (the
// input tables and output tables linearly between their entries; the grid of a CIELAB input
// multilinearly, as Little CMS reads such a table, any other tetrahedrally over its last three
// inputs and linearly along those before them), the sides in the legacy 16-bit encodings
// (CIELAB L* 0..100 to 0..65280, a* and b* -128 to 0, device values 0..100 %).
// The 'gamt' tag asks it where a profile's written tables print, so that it marks the range a
// reader of the profile sees rather than the one the tag's own finer tables give.
#ifndef KRO311_PROFILES_ICC_LUT16_READING_H
#define KRO311_PROFILES_ICC_LUT16_READING_H

#include <cstdint>
#include <vector>

#include "kro311/profiles/icc/icc_profile.h"

namespace kro {

class Lut16Reading {
  public:
    // From the native record of an 'mft2' element; Valid() is false for another type or a
    // shape the record cannot hold. labIn / labOut: that side is CIELAB, else device values.
    Lut16Reading(const IccTagData& lut, bool labIn, bool labOut);
    bool Valid() const { return valid_; }
    int32_t Inputs() const { return inputs_; }
    int32_t Outputs() const { return outputs_; }
    void Evaluate(const float* in, float* out) const;

  private:
    double Table(const std::vector<double>& table, int32_t channel, int32_t entries,
                 double v) const;
    void Grid(const double* in, double* out) const;

    bool valid_ = false;
    bool labIn_ = false, labOut_ = false;
    int32_t inputs_ = 0, outputs_ = 0, nodes_ = 0, inEntries_ = 0, outEntries_ = 0;
    std::vector<double> inTables_, grid_, outTables_; // each value 0..1
};

} // namespace kro

#endif
