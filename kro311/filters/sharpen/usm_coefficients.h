// The set-up half of the unsharp-mask and descreen filter: parameter resolution, the ring
// kernel and the integer tables its per-pixel work indexes.
#ifndef KRO311_FILTERS_SHARPEN_USM_COEFFICIENTS_H
#define KRO311_FILTERS_SHARPEN_USM_COEFFICIENTS_H

#include <cstdint>
#include <vector>

#include "kro311/filters/filter.h"
#include "kro311/filters/sharpen/usm_state.h"

namespace kro {

// The kind-14 parameters resolved for an image of `channels` channels at `resolution` ppi
// (0 or less: 300 when descreening by a ruling); the record's parameters are not changed.
UsmSettings ResolveUsmSettings(const FilterParameters& p, int32_t resolution, int32_t channels);
// The noise percentage the resolution gives.
int32_t NoiseLevelForResolution(int32_t resolution);

// The one-dimensional kernel of width K (an unsharp mask after a three-tap smoothing, or a
// screen low-pass combined with a mild unsharp mask).
std::vector<double> UsmKernel(double amount, int32_t smoothing, int32_t width,
                              const DescreenDesign* design);
// The ring weights e[0..K-1] whose square kernel, summed along one axis, is `kernel`.
std::vector<double> RingWeights(const std::vector<double>& kernel);
// d = N e / total and Q = N e / total rounded, corrected to sum to N over the square.
void ScaleRingWeights(const std::vector<double>& e, int32_t scale, double* d, int16_t* q);
// T[i] = i x f rounded, by the fixed-point rule.
void FillProductTable(double f, int32_t* table);
void FillGainTable(int32_t noise, int32_t baseLevel, int32_t ramp, uint16_t* table);
// The shift that box sums are reduced by before they index the table.
int32_t FillMeanTable(int32_t width, uint16_t* table);
void FillToneTable(const int32_t* percent, bool subtractive, uint16_t* table);
void FillLuminanceWeights(const int32_t* weights, uint16_t (*tables)[8192]);

// Fills the state's tables from its settings, weights and polarity.
void InitUsmCoefficients(UsmState* state, const FilterParameters& p);

} // namespace kro

#endif
