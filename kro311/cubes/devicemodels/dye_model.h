// The three-dye photographic medium: a fixed spectral model of cyan, magenta and yellow dye
// layers, and the device model built from it so that the medium is evaluated, inverted and
// mapped like a measured printer.
#ifndef KRO311_CUBES_DEVICEMODELS_DYE_MODEL_H
#define KRO311_CUBES_DEVICEMODELS_DYE_MODEL_H

#include <array>
#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// 380, 390, ..., 730 nm.
constexpr int32_t kDyeSamples = 36;
constexpr int32_t kDyeFirstWavelength = 380;
constexpr int32_t kDyeWavelengthStep = 10;
// The grid the model is sampled on: nine levels per dye.
constexpr int32_t kDyeLevels = 9;

// x-bar, y-bar, z-bar of the 2-degree observer, one after the other.
extern const std::array<float, 3 * kDyeSamples> kDyeColorMatching;
// Transmission of the cyan, magenta and yellow layers at their reference amounts, then the
// spectrum of the unprinted medium under the viewing light.
extern const std::array<float, 4 * kDyeSamples> kDyeSpectra;

// The spectra as evaluation reads them: each dye's density per unit amount (-ln S / N), then the
// medium's spectrum unchanged.
std::array<float, 4 * kDyeSamples> PrepareDyeDensities();
// The medium's white: the colour-matching sums of its spectrum.
std::array<double, 3> DyeMediumWhite();

// L*, a*, b* of dye amounts c, m, y (0..1) against the white.
void EvaluateDyeModel(float c, float m, float y, float* l, float* a, float* b,
                      const float* colorMatching, const float* densities, const double* white);

// The Neugebauer-kind model of the medium from its 9 x 9 x 9 samples into an empty handle.
void BuildDyeModelTable(kroobject* library, kroobject* model, float demotionTolerance);

} // namespace kro

#endif
