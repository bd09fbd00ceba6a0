// A Little CMS 2 tone curve owned by an oracle test, freed when its owner goes.
#ifndef KRO311_TESTS_TRANSFORM_ORACLE_LCMS2_TONE_CURVE_H
#define KRO311_TESTS_TRANSFORM_ORACLE_LCMS2_TONE_CURVE_H

#include <lcms2.h>

#include <memory>

namespace kro::test {

struct CurveDeleter {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

using OwnedToneCurve = std::unique_ptr<cmsToneCurve, CurveDeleter>;

} // namespace kro::test

#endif
