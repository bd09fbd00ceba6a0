// The Lab grid axes: the plain spacing's searches for the growth rate, the anchored spacing's
// gaps, and the final rounding onto hundredths.
#include "kro311/gamut/mapping/grid_axes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/parameter_values.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/mapping/grid_axes_spacing.h"
#include "kro311/gamut/mapping/mapping_primitives.h"

namespace kro {

namespace {

// Where the black and white lightness come from.
void BlackAndWhite(const LabGridAxesRequest& request, SeparationParameterView parameters,
                   float* black, float* white) {
    *black = 0.0f;
    *white = 100.0f;
    kroobject* model = request.deviceModel;
    // A model with typeId 0 counts as no model, so both lightnesses keep their fallbacks of 0 and
    // 100.
    const bool hasModel = model != nullptr && model->typeId != 0;
    auto lightnessAt = [&](const float* device, float fallback) {
        if (!hasModel) return fallback;
        float lab[3] = {fallback, 0.0f, 0.0f};
        EvaluateDeviceModel(model, device, lab);
        return lab[0];
    };
    constexpr float kEmpty[4] = {0, 0, 0, 0};
    constexpr float kFull[4] = {1, 1, 1, 1};
    // Modes 0, 1 and 3 read black at all four requested channels and white at zero device values.
    // Mode 2 forces the fourth black channel to 0 and reads white at full values, the opposite end
    // of the device scale.
    switch (request.rangeMode) {
    case 0:
    case 1:
    case 3:
        *black = lightnessAt(request.blackDevice, 0.0f);
        *white = lightnessAt(kEmpty, 100.0f);
        return;
    case 2: {
        const float device[4] = {request.blackDevice[0], request.blackDevice[1],
                                 request.blackDevice[2], 0.0f};
        *black = lightnessAt(device, 0.0f);
        *white = lightnessAt(kFull, 100.0f);
        return;
    }
    // This range comes straight from the parameters, with no model evaluated. If white is not
    // above black, AnchoredLightnessAxis puts every primary at 0, which leaves only the ends as
    // anchors.
    case 8:
        *black = parameters[separation_entry::kAxisLightnessRange];
        *white = parameters[separation_entry::kAxisLightnessRange + 1];
        return;
    default:
        // Modes 4 to 7 span the whole range, and so does a mode no table names.
        return;
    }
}

// channel is 1 for a* and 2 for b*, the offset inside each L*a*b* triple. Order and duplicates
// don't matter here: AnchoredChromaAxis sorts the values and drops near-equal ones, and it
// recognises the ends and 0 by value as the anchors that must stay.
std::vector<double> ChromaAnchors(const float* primaries, int32_t channel,
                                  SeparationParameterView parameters) {
    std::vector<double> anchors = {-kChromaEnd, 0.0, kChromaEnd};
    for (int32_t i = 0; i < kPrimaryColors; ++i)
        anchors.push_back(primaries[3 * i + channel]);
    // One parameter gives a symmetric pair. A value past the axis end is clamped to that end later
    // and merges with it.
    if (parameters[separation_entry::kExtraAnchorSwitch] != 0.0f) {
        anchors.push_back(parameters[separation_entry::kExtraAnchor]);
        anchors.push_back(-parameters[separation_entry::kExtraAnchor]);
    }
    return anchors;
}

} // namespace

void ComputeLabGridAxes(const LabGridAxesRequest* request, LibraryContext* context) {
    // A count of 0 passes and gives a single node, 100 on L* and 0 on a* or b*.
    for (int32_t axis = 0; axis < 3; ++axis)
        if (request->counts[axis] > kMostGridIntervals || request->axes[axis] == nullptr)
            RaiseError(kKroErrorBadArgument, context);
    const SeparationParameterView parameters{request->separationParameters,
                                             request->separationParameterCount};
    // Must be positive, because the anchored L* spacing also raises to 1 / gamma.
    const double gamma = UsableGamma(request->gamma);
    const int32_t nl = int32_t(request->counts[0]);
    std::vector<double> axes[3];
    // The L* count alone picks the form for all three axes. An anchored axis with fewer intervals
    // than its anchors need still falls back to plain spacing by itself.
    if (request->useAnchors == 0 || request->counts[0] < kLeastAnchoredIntervals) {
        axes[0] = PlainLightnessAxis(nl, gamma);
        for (int32_t k = 1; k < 3; ++k)
            axes[k] = PlainChromaAxis(int32_t(request->counts[k]), ChromaRange::Signed);
    } else {
        float black = 0.0f, white = 100.0f;
        BlackAndWhite(*request, parameters, &black, &white);
        float primaries[kPrimariesTableFloats] = {};
        EvaluateDevicePrimaries(primaries, request->deviceModel, parameters);
        // Primaries are rescaled so that black lands on 0 and white on 100. With black 10, white
        // 90 and gamma 2, a primary at 30 is 0.25 of the range, becomes 50 before the power law
        // and ends at 25.
        axes[0] = AnchoredLightnessAxis(nl, gamma, black, white, primaries);
        for (int32_t k = 1; k < 3; ++k)
            axes[k] = AnchoredChromaAxis(int32_t(request->counts[k]),
                                         ChromaAnchors(primaries, k, parameters),
                                         request->keepOuterGaps != 0, ChromaRange::Signed);
    }
    // Rounding runs in double and leaves both end nodes alone. An inner 33.333 becomes 33.335,
    // -33.333 becomes -33.335, and a neutral 0 stays exactly 0.
    for (int32_t k = 0; k < 3; ++k) {
        RoundInnerNodes(&axes[k], NodeRounding::AwayFromZero);
        // Each caller array needs room for its count + 1 floats.
        for (size_t i = 0; i < axes[k].size(); ++i)
            request->axes[k][i] = float(axes[k][i]);
    }
}

void ComputeLabGridAxes8Bit(const uint32_t* counts, int32_t* lightness, int32_t* a, int32_t* b,
                            float gamma, kroobject* model, int32_t useAnchors,
                            LibraryContext* context) {
    for (int32_t axis = 0; axis < 3; ++axis)
        if (counts[axis] > kMostGridIntervals8Bit) RaiseError(kKroErrorBadArgument, context);
    float black = 0.0f, white = 100.0f;
    // Full device values give black and zero values give white, whatever the caller's device;
    // without a model the range stays 0 to 100.
    if (model != nullptr && model->typeId != 0) {
        constexpr float kFull[4] = {1, 1, 1, 1};
        constexpr float kEmpty[4] = {0, 0, 0, 0};
        float lab[3] = {};
        EvaluateDeviceModel(model, kFull, lab);
        black = lab[0];
        EvaluateDeviceModel(model, kEmpty, lab);
        white = lab[0];
    }
    const double exponent = UsableGamma(gamma);
    const int32_t nl = int32_t(counts[0]);
    std::vector<double> axes[3];
    if (useAnchors == 0 || counts[0] < kLeastAnchoredIntervals) {
        axes[0] = PlainLightnessAxis(nl, exponent);
        for (int32_t k = 1; k < 3; ++k)
            axes[k] = PlainChromaAxis(int32_t(counts[k]), ChromaRange::Byte);
    } else {
        float primaries[kPrimariesTableFloats] = {};
        // The primaries are sRGB's even when black and white came from the model, so a lightness
        // outside that range is clamped onto an end.
        SrgbPrimaryColors(primaries, false);
        axes[0] = AnchoredLightnessAxis(nl, exponent, black, white, primaries);
        for (int32_t k = 1; k < 3; ++k) {
            // These ends must equal the Byte range's limits, so that they are kept as fixed
            // anchors.
            std::vector<double> anchors = {-kByteChromaLow, 0.0, kByteChromaHigh};
            for (int32_t i = 0; i < kPrimaryColors; ++i)
                anchors.push_back(primaries[3 * i + k]);
            axes[k] = AnchoredChromaAxis(int32_t(counts[k]), anchors, false, ChromaRange::Byte);
        }
    }
    int32_t* out[3] = {lightness, a, b};
    for (int32_t k = 0; k < 3; ++k) {
        RoundInnerNodes(&axes[k], NodeRounding::Up);
        // The casts truncate, so the added half rounds to nearest: a* of -128, 0 and 127 become 0,
        // 128 and 255, and L* 100 becomes 255.
        for (size_t i = 0; i < axes[k].size(); ++i)
            out[k][i] = k == 0 ? int32_t(2.55 * axes[k][i] + 0.5) : int32_t(axes[k][i] + 128.5);
    }
}

// Does nothing without a library or context. Only the float form goes into the hook slot.
void RegisterGamutHooks(kroobject* library) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (context == nullptr) return;
    context->hooks.computeLabGridAxes = &ComputeLabGridAxes;
}

} // namespace kro
