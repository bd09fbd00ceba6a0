// One colour through a ColorTag: device to PCS, PCS to device, or PCS to PCS, with the
// rendering variant the direction code names, the PCS converted on the way in and out and
// device colours clamped to their space.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_EVALUATE_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_EVALUATE_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Direction codes: bits 0-3 the direction, bits 12-19 the variant.
namespace direction_code {
constexpr uint32_t kSignal2Pcs = 2;
constexpr uint32_t kPcs2Signal = 3;
constexpr uint32_t kPcs2Pcs = 4;
constexpr uint32_t kPhotoGraphic = 0x1000;
constexpr uint32_t kRelative = 0x2000;
constexpr uint32_t kSaturation = 0x3000;
constexpr uint32_t kColoriMetric = 0x4000;
} // namespace direction_code

// Room every result array must have: a grid may deliver two extra channels. A named colour's
// text result is cut to this many floats' bytes.
constexpr int32_t kColorTagResultFloats = 6;

// What the direction code and the tag's model choose: whether the tag evaluates through a model,
// the method flag F, the variants of the PCS side before (pre) and after (post) the sets, and
// the selector value (the model's parameter plus 8; 0 without a model).
struct VariantChoice {
    bool usesModel = false;
    uint32_t model = 0;
    int32_t methodFlag = 0;
    uint32_t preVariant = 0;
    uint32_t postVariant = 0;
    int32_t selector = 0;
};
VariantChoice ChooseColorTagVariant(ColorTagData* data, uint32_t code);
// The tag's variant table of a variant code (PreVariants or PostVariants), or null when the
// code names no variant or the table is absent.
kroobject* ColorTagVariantTable(kroobject* tables, uint32_t code);

// Separation through profile generation's hooks: one device colour, or every sample of an
// array. A tag that asks for no separation is left alone.
void SeparateTagColor(kroobject* tag, float* values);
void SeparateTagColorArray(ArrayDescriptor* samples, kroobject* tag);

// The grid-node decoder of the sampling grids: index values (0..255 scale) of a space into
// signal values, the fifth always 0.
void DecodeSignalValues(int32_t i0, int32_t i1, int32_t i2, int32_t i3, float* out, uint32_t space);
// The same as a Table4d walk function (WalkTable4dGrid) whose user data points to the space.
void DecodeSignalNode(int32_t i1, int32_t i2, int32_t i3, int32_t i4, float* o1, float* o2,
                      float* o3, float* o4, float* o5, void* space);

// The device colours of a coarse grid over `channels` channels (4 at the most): each channel at
// 0, 50 and 100, 3^channels colours with the first channel changing fastest; `visit` takes each
// as four floats, the channels past `channels` 0.
template <class Visit> void VisitCoarseDeviceGrid(int32_t channels, Visit&& visit) {
    int32_t n = 1;
    for (int32_t c = 0; c < channels; ++c)
        n *= 3;
    for (int32_t i = 0; i < n; ++i) {
        float values[4] = {};
        for (int32_t c = 0, k = i; c < channels; ++c, k /= 3)
            values[c] = 50.0f * float(k % 3);
        visit(values);
    }
}

// `in` is working storage (it holds the converted PCS colour afterwards on the PCS side).
void EvaluateColorTag(kroobject* tag, uint32_t code, uint32_t inSpace, float* in, uint32_t outSpace,
                      float* out);
void ApplyTransformSet(kroobject* tag, TransformSet* set, float* in, float* out);
// Whether the set holds anything to evaluate with, and whether the tag can evaluate the
// direction the code names (EvaluateColorTag raises kKroErrorNotEvaluable where it cannot).
bool HasTransformSet(const TransformSet& set);
bool ColorTagEvaluates(ColorTagData* data, uint32_t code);
// A printer's first measurement table asks for its tables (UseCodes[0]) from its creation until
// a whole build has made them: a deferred creation, or a build that stopped part way, leaves a
// tag whose tables no caller can use. Links, evaluations by callers and profile saves refuse
// such a tag with kKroErrorNotEvaluable; the build itself reads the tag through the same paths
// and is not refused.
constexpr uint32_t kColorTagTablesToGenerate = 3;
bool ColorTagTablesPending(ColorTagData* data);
void RequireColorTagTables(kroobject* tag);
// Equal spaces copy three values; pairs without a conversion leave out unchanged.
void ConvertPcsColor(uint32_t from, const float* in, uint32_t to, float* out);
void ClampToColorSpace(uint32_t space, float* values);

} // namespace kro

#endif
