// Evaluation of one colour through a ColorTag's transform sets.
#include "kro311/profiles/color_tag_evaluate.h"

#include <algorithm>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/matrix3x3.h"
#include "kro311/objects/table.h"
#include "kro311/objects/table4d.h"
#include "kro311/objects/table4d_evaluate.h"
#include "kro311/objects/table_curves.h"
#include "kro311/profiles/color_tag_seams.h"
#include "kro311/transform/point_functions.h"
#include "kro311/transform/tone_functions.h"

namespace kro {
namespace {

using PointFn = void (*)(float, float, float, float, float*, float*, float*, float*);

// Runs a four-channel point function in place on three floats: the fourth input is 0 and the
// fourth output is thrown away.
void Point(PointFn f, float* v) {
    float o4 = 0;
    f(v[0], v[1], v[2], 0, &v[0], &v[1], &v[2], &o4);
}

// The variant tables' slot of a variant code; -1 for no variant.
int32_t VariantSlot(uint32_t code) {
    // The variant sits in bits 12 to 19 of the code, apart from the direction in the lowest four
    // bits.
    switch (code & 0xff000) {
    case direction_code::kRelative:
        return 0;
    case direction_code::kColoriMetric:
        return 1;
    case direction_code::kPhotoGraphic:
        return 2;
    case direction_code::kSaturation:
        return 3;
    default:
        return -1;
    }
}

// Both buffers need room for kColorTagResultFloats floats even for a three-channel colour, because
// whole blocks are copied. In and out may be the same.
void ApplyVariant(kroobject* table, const float* in, float* out) {
    if (table == nullptr || table->typeId == 0 || table->evaluateColor == nullptr) {
        if (in != out) std::memmove(out, in, sizeof(float) * kColorTagResultFloats);
        return;
    }
    float v[kColorTagResultFloats];
    std::memcpy(v, in, sizeof v);
    float r[kColorTagResultFloats];
    // The result starts as a copy of the input, so the values behind the three evaluated channels
    // pass through unchanged.
    std::memcpy(r, in, sizeof r);
    const int32_t channels = 3;
    table->evaluateColor(table, 0, channels, reinterpret_cast<intptr_t>(v), channels,
                         reinterpret_cast<intptr_t>(r));
    std::memcpy(out, r, sizeof r);
}

kroobject* Variant(kroobject* tables, uint32_t code) {
    const int32_t slot = VariantSlot(code);
    return slot < 0 ? nullptr : &tables[slot];
}

bool UsesModel(ColorTagData* d) {
    const kroobject& list = d->parameterList;
    if (list.typeId == 0) return false;
    // Reads the ColorInfo from the head of the list's data block, whether or not the list is
    // locked.
    const auto* info =
        static_cast<const ColorInfo*>(list.lockedData != nullptr ? list.lockedData : list.data);
    if (info == nullptr) return false;
    const uint32_t model = info->useCodes[2];
    const uint32_t method = info->useCodes[3];
    return (model == kNeugebauerModel || model == kLinearModel) && method != kUnspecifiedMethod;
}

// Separation of a device colour waits for profile generation; a tag that asks for none
// passes.
void SeparateColor(ColorTagData* d, LibraryContext* context) {
    if (d->tagInfo != nullptr && d->tagInfo->modifierCodes[0] != 0)
        RaiseError(kColorTagEvaluationMissing, context);
}

void Curves(kroobject* curves, int32_t channels, float* v, LibraryContext* context) {
    // A set without these curves, or with curves that are not locked, passes the colour on
    // unchanged.
    if (curves->typeId != kTableTypeId || curves->lockedData == nullptr) return;
    TableData* t = TableDataOf(curves);
    if (t->arraylength <= 0) return;
    // A single entry per channel is an exponent, not a curve. The response side is applied as its
    // reciprocal: an entry of 2 is passed on as 0.5.
    if (t->arraylength == 1) {
        for (int32_t i = 0; i < std::min(t->stimulusDimension, 4); ++i)
            v[i] = float(ApplyGamma(v[i], 100, t->stimulusArrays[i][0]));
        for (int32_t i = 0; i < std::min(t->responseDimension, 4); ++i)
            v[i] = float(ApplyGamma(v[i], 100, 1.0 / t->responseArrays[i][0]));
        return;
    }
    // The low bits pick the channels and 0x10 is set in each mask, so three channels take 0x17.
    static constexpr TableChannelMask kMasks[4] = {0x11, 0x13, 0x17, 0x1f};
    if (channels < 1 || channels > 4) RaiseError(kKroErrorBadArgument, context);
    EvaluateTableLinear(curves, v, v, kMasks[channels - 1]);
}

} // namespace

// Runs the colour through input curves, matrix, grid and output curves, leaving out the stages the
// set does not hold. The work happens in a local copy, so in and out may be the same buffer.
void ApplyTransformSet(kroobject* tag, TransformSet* set, float* in, float* out) {
    LibraryContext* context = tag->context;
    // A cube does the whole conversion by itself; the set's curves and matrix are not applied.
    if (set->grid.typeId == kCubeTypeId) {
        set->grid.evaluateColor(&set->grid, 0, set->inChannels, reinterpret_cast<intptr_t>(in),
                                set->outChannels, reinterpret_cast<intptr_t>(out));
        return;
    }
    // Six floats: the grid writes five.
    float v[kColorTagResultFloats] = {};
    const int32_t n = std::clamp(set->inChannels, 0, 4);
    std::copy(in, in + n, v);
    Curves(&set->inputCurves, set->inChannels, v, context);
    if (set->matrix.typeId == kMatrix3x3TypeId && set->matrix.lockedData != nullptr) {
        MultiplyMatrix3x3(&set->matrix, v[0], v[1], v[2], &v[0], &v[1], &v[2]);
        // Negative results are cut off before they can reach the grid index or the output curves.
        for (int32_t k = 0; k < 3; ++k)
            v[k] = std::max(v[k], 0.0f);
    }
    if (set->grid.typeId == kTable4dTypeId) {
        float t[4];
        for (int32_t i = 0; i < 4; ++i) {
            const float width = set->inMaxima[i] - set->inMinima[i];
            // A space without a range gives the grid nothing to index by.
            if (i < set->inChannels && width == 0) RaiseError(kKroErrorLayoutUnsupported, context);
            // Scales a channel from its range to grid steps: 50 in a range of 0 to 100 with a grid
            // maximum of 32 becomes 16. Axes beyond inChannels without a range are set to 0.
            t[i] = width != 0 ? (v[i] - set->inMinima[i]) / width * set->gridMaxima[i] : 0;
        }
        EvaluateTable4dPoint(&set->grid, t[0], t[1], t[2], t[3], &v[0], &v[1], &v[2], &v[3], &v[4]);
    }
    Curves(&set->outputCurves, set->outChannels, v, context);
    if (set->outChannels >= 1 && set->outChannels <= 4) std::copy(v, v + set->outChannels, out);
    // A device grid's fifth channel (a printer's gamut measure) comes along in the result's room.
    if (set->grid.typeId == kTable4dTypeId && set->outChannels == 4 &&
        Table4dDataOf(&set->grid)->responseDimension >= 5)
        out[4] = v[4];
}

// Converts three floats, in place if wanted, and leaves any values behind them alone. Pairs
// without a direct function go through XYZ, such as Luv to Lab.
void ConvertPcsColor(uint32_t from, const float* in, uint32_t to, float* out) {
    using namespace color_space;
    if (from == to) {
        if (in != out) std::memmove(out, in, 3 * sizeof(float));
        return;
    }
    auto toXyz = [](uint32_t s) -> PointFn {
        switch (s) {
        case kLab:
            return PointLabToXyz;
        case kLuv:
            return PointLuvToXyz;
        case kAtd:
            return PointAtdToXyz;
        default:
            return nullptr;
        }
    };
    auto fromXyz = [](uint32_t s) -> PointFn {
        switch (s) {
        case kLab:
            return PointXyzToLab;
        case kLuv:
            return PointXyzToLuv;
        case kAtd:
            return PointXyzToAtd;
        default:
            return nullptr;
        }
    };
    float v[3] = {in[0], in[1], in[2]};
    // Lch is reached only by way of Lab, and only from or to Lab and XYZ.
    if (from == kLch && (to == kLab || to == kXYZ)) {
        Point(PointLchToLab, v);
        if (to == kXYZ) Point(PointLabToXyz, v);
    } else if (to == kLch && (from == kLab || from == kXYZ)) {
        if (from == kXYZ) Point(PointXyzToLab, v);
        Point(PointLabToLch, v);
    } else if (from == kXYZ && fromXyz(to) != nullptr) {
        Point(fromXyz(to), v);
    } else if (to == kXYZ && toXyz(from) != nullptr) {
        Point(toXyz(from), v);
    } else if (toXyz(from) != nullptr && fromXyz(to) != nullptr) {
        Point(toXyz(from), v);
        Point(fromXyz(to), v);
    } else {
        // An unsupported pair is no error: out keeps what it held, which for an in-place call is
        // the unconverted colour.
        return;
    }
    std::copy(v, v + 3, out);
}

// Limits the channels in place to the range of their space; a space not listed here is left as it
// is.
void ClampToColorSpace(uint32_t space, float* values) {
    using namespace color_space;
    auto clamp = [&](int32_t from, int32_t to, float lo, float hi) {
        for (int32_t k = from; k <= to; ++k)
            values[k] = std::clamp(values[k], lo, hi);
    };
    switch (space) {
    case kGray:
        clamp(0, 0, 0, 100);
        break;
    case kRGB:
    case kCMY:
        clamp(0, 2, 0, 100);
        break;
    case kCMYK:
        clamp(0, 3, 0, 100);
        break;
    case kXYZ:
        clamp(0, 2, 0, 2);
        break;
    case kLab:
    case kLuv:
    case kAtd:
        clamp(0, 0, 0, 100);
        clamp(1, 2, -128, 127);
        break;
    case kHexaChrome:
        // The first two channels are signed, unlike the other device channels.
        clamp(0, 1, -100, 100);
        clamp(2, 3, 0, 100);
        break;
    default:
        break;
    }
}

// The lowest four bits of the code choose the direction and the variant bits the tables around the
// transform. The input buffer is working space: directions that start from a PCS colour overwrite
// it, and the variant step may need its full kColorTagResultFloats. A direction that matches no
// branch leaves out untouched.
void EvaluateColorTag(kroobject* tag, uint32_t code, uint32_t inSpace, float* in, uint32_t outSpace,
                      float* out) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr || in == nullptr || out == nullptr) RaiseError(kKroErrorBadArgument, context);
    // The model path needs the parameter model's variant choice, which profile generation
    // brings.
    if (UsesModel(d)) RaiseError(kColorTagEvaluationMissing, context);
    const uint32_t direction = code & 0xF;
    const bool named = d->signalSpace == color_space::kColorName;
    auto toDevice = [&](float* result) {
        // The order matters: the variant tables and the set expect the colour in the set's own
        // space, so the conversion comes first.
        ConvertPcsColor(inSpace, in, d->pcs2Signal.space, in);
        ApplyVariant(Variant(d->preVariants, code), in, in);
        ApplyTransformSet(tag, &d->pcs2Signal, in, result);
    };
    // From and result may be the same buffer, which the proofing branch relies on.
    auto fromDevice = [&](float* from, float* result) {
        ApplyTransformSet(tag, &d->signal2Pcs, from, result);
        ApplyVariant(Variant(d->postVariants, code), result, result);
        ConvertPcsColor(d->signal2Pcs.space, result, outSpace, result);
    };
    if (direction == direction_code::kSignal2Pcs) {
        fromDevice(in, out);
    } else if (direction == direction_code::kPcs2Signal) {
        toDevice(out);
        // Named colours skip separation and clamping in both branches that go to the device.
        if (!named) {
            SeparateColor(d, context);
            ClampToColorSpace(outSpace, out);
        }
    } else if (direction == direction_code::kPcs2Pcs && d->pcs2Pcs.space != 0) {
        // A tag with its own PCS2Pcs set is evaluated directly, without the trip through the
        // device space.
        ConvertPcsColor(inSpace, in, d->pcs2Pcs.space, in);
        ApplyVariant(Variant(d->preVariants, code), in, in);
        ApplyTransformSet(tag, &d->pcs2Pcs, in, out);
        ApplyVariant(Variant(d->postVariants, code), out, out);
        ConvertPcsColor(d->pcs2Pcs.space, out, outSpace, out);
    } else if (direction == direction_code::kPcs2Pcs) {
        // The proofing round trip through the device.
        float device[kColorTagResultFloats] = {};
        toDevice(device);
        if (!named) {
            SeparateColor(d, context);
            ClampToColorSpace(d->signalSpace, device);
        }
        // The whole block is copied, not just the device channels, so out needs
        // kColorTagResultFloats floats; the way back then runs in place on it.
        std::copy(device, device + kColorTagResultFloats, out);
        fromDevice(out, out);
    }
}

} // namespace kro
