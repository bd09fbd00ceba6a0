// The gamut boundary of the three-dye medium: its device model built for the moment and sliced
// like any three-channel Neugebauer-kind model.
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/dye_model.h"
#include "kro311/gamut/slices/gamut_slices.h"

namespace kro {

namespace {

// The slicer's ink limits: the whole unit cube and no limit on the dye sum (the Neugebauer
// kind reads none of them).
constexpr float kDyeLowerLimits[4] = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr float kDyeUpperLimits[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr float kDyeLowerTotal = 0.0f;
constexpr float kDyeUpperTotal = 4.0f;

} // namespace

void BuildDyeModelGamutBoundary(kroobject* library, kroobject* target, int32_t levelCount,
                                const float* levels, float demotionTolerance) {
    LibraryContext* context = library->context;
    kroobject model{};
    RunWithCleanup(
        context,
        [&] {
            BuildDyeModelTable(library, &model, demotionTolerance);
            BuildGamutSlicesForModel(library, &model, target, levelCount, levels, kDyeLowerLimits,
                                     kDyeUpperLimits, kDyeLowerTotal, kDyeUpperTotal, 0);
        },
        [&] { ReleaseObject(&model, context); });
    ReleaseObject(&model, context);
}

} // namespace kro
