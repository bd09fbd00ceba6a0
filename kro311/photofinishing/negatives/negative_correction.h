// Colour-negative correction: from a negative table (the film) and the caller's settings, the
// density range in effect per channel and three 256-node curves that turn 8-bit scan values of
// the negative into a balanced positive. The first method balances three colour channels on a
// common exposure scale; the second (kNegGrey) corrects one grey channel.
#ifndef KRO311_PHOTOFINISHING_NEGATIVES_NEGATIVE_CORRECTION_H
#define KRO311_PHOTOFINISHING_NEGATIVES_NEGATIVE_CORRECTION_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Bits of NegativeCorrection::flags.
enum NegativeFlag : uint32_t {
    kNegPresetBase = 0x1,           // base densities from presetBaseDensity
    kNegCommonRange = 0x2,          // one density range for all channels
    kNegUnitGradation = 0x4,        // gradation 1.0 when the curves are built
    kNegPresetMin = 0x8,            // presetDensityMin replaces the computed minima
    kNegPresetMax = 0x10,           // presetDensityMax replaces the computed maxima
    kNegSpline = 0x80,              // measured path by spline (set while the first method runs)
    kNegTruncateMin = 0x1000,       // minima truncated to tenths
    kNegGrey = 0x2000,              // the second method
    kNegPresetHigh = 0x4000,        // presetHighDensity for the maxima and the upper stretch
    kNegOutputSlope = 0x8000,       // output slopes given or computed
    kNegNoStretch = 0x10000,        // no stretch; curves clamped to 0..255 as they are built
    kNegMidDensity = 0x20000,       // upper exposure from midDensity; middle stretch anchor
    kNegGradationIsGamma = 0x40000, // gradation is the density curve's gamma, not its gain
    kNegLargestExposure = 0x80000,  // upper exposure from the channel with the largest one
    kNegChannelWeights = 0x100000,  // with kNegMidDensity: channelWeight shifts the exposures
    kNegUpperPerChannel = 0x200000, // stretch: upper anchor per channel
    kNegLowerPerChannel = 0x400000, // stretch: lower anchor per channel
    kNegKnee = 0x800000,            // highlight knee in effect
    kNegAutoKnee = 0x1000000,       // first method: enable the knee for a long density range
    kNegToneCurve = 0x2000000,      // apply the final tone curve
    kNegToneNodes = 0x4000000,      // the tone curve is the five-node curve of toneNodes
};

// Fills the record's output fields. kKroErrorWrongClass for the first method on a BW table;
// kKroErrorBadArgument for a table ViewNegativeTable refuses, the second method on lengths
// other than 5 and 8, and the measured path without kNegPresetMin and kNegPresetMax. On a raise
// the record is as it was.
void ComputeNegativeCorrection(kroobject* negative, NegativeCorrection* correction,
                               LibraryContext* context);

// Releases the record's two measured tables (for a table longer than 5) and then the table.
void ReleaseNegativeCorrection(kroobject* negative, NegativeCorrection* correction,
                               LibraryContext* context);

// a in (0, 5): StimulusArrays1-3[1] = a, b, c; d in (0, 5): StimulusArrays4[1] = d; and the
// table is marked changed (its first general code becomes 1).
void SetNegativeCurveValues(kroobject* negative, float a, float b, float c, float d,
                            LibraryContext* context);

} // namespace kro

#endif
