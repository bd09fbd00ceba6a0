// The transforms that run through an evaluator's fast table.
#include "kro311/transform/adjustment_cube.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/curves/curve_kernels.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/selective/hls252.h"

namespace kro {

namespace {

// Used when the saturation setting is not a finite number. It gives an exponent of about 0.994,
// close to the straight line that 127.5 would give exactly.
constexpr float kDefaultSaturation = 128.0f;
// The middle of the gamma and contrast settings: at 50 for both, the exponent is 1 and the
// contrast line is the identity.
constexpr float kNeutral = 50.0f;

float FiniteOr(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}

// Fractions are cut, not rounded, so 254.9 gives 254; a caller that wants rounding adds 0.5 first.
// The clamp does not catch NaN, which is why the settings pass through FiniteOr beforehand.
uint8_t ToByte(double v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

// A negative setting leaves saturation as it is. Otherwise a power curve is bent so that the
// middle input, 127.5, lands on the setting: for 64 the exponent is about 1.994 and entry 128
// becomes 64.
void BuildSaturationTable(float ps, uint8_t a[256]) {
    if (ps < 0) {
        for (int32_t i = 0; i < 256; ++i)
            a[i] = static_cast<uint8_t>(i);
        return;
    }
    // Near the ends the exponent would run to infinity or to zero, so the table is flat instead.
    // The flat 255 table raises entry 0 as well, whereas the curve below keeps both ends fixed.
    if (ps < 0.5f || ps >= 254.5f) {
        std::fill(a, a + 256, ps < 0.5f ? uint8_t{0} : uint8_t{255});
        return;
    }
    const double e = std::log10(ps / 255.0) / std::log10(0.5);
    a[0] = 0;
    a[255] = 255;
    for (int32_t i = 1; i < 255; ++i)
        a[i] = ToByte(255.0 * std::pow(i / 255.0, e));
}

// Starts as the identity, which stays in force when the point count is below 2 or above the array
// size; a count of 1 would also divide by zero in the spacing.
void BuildToneTable(const AdjustmentPart& part, uint8_t t[256]) {
    for (int32_t i = 0; i < 256; ++i)
        t[i] = static_cast<uint8_t>(i);
    const int32_t n = part.pointCount;
    if (n < 2 || n > kAdjustCurveMax) return;
    float x[kAdjustCurveMax], y[kAdjustCurveMax];
    for (int32_t j = 0; j < n; ++j) {
        // The points are spread evenly over 0 to 255: five of them sit at 0, 63.75, 127.5, 191.25
        // and 255. A point that is not finite falls back to its own position, meaning no change
        // there.
        x[j] = static_cast<float>(j * 255.0 / (n - 1));
        y[j] = FiniteOr(part.points[j], x[j]);
    }
    for (int32_t i = 0; i < 256; ++i)
        t[i] = ToByte(std::trunc(LinearValueAt(x, y, n, static_cast<float>(i))));
}

void BuildContrastTable(float pg, float pc, uint8_t b[256]) {
    if (pg < 0) pg = kNeutral;
    if (pc < 0) pc = kNeutral;
    // Settings below 50 darken and those above lighten: 25 gives exponent 2 and takes 128 to 64,
    // 75 gives 0.5 and takes 128 to 181.
    const double g = pg < kNeutral ? kNeutral / pg : pg > kNeutral ? (100.0 - pg) / 50.0 : 1.0;
    const auto curve = [g](double x) {
        const double v = x < 0.0001 ? 0.0 : 255.0 * std::pow(x / 255.0, g);
        return ToByte(v + 0.5);
    };
    // Low contrast is a line turning about 128. At 25 the slope is 0.5 and the offset 64, so the
    // inputs 0 to 255 shrink to 64 to 191.5 before gamma; at 0 everything is 128.
    if (pc <= kNeutral) {
        const double k = pc / 50.0, o = 128.0 - 128.0 * k;
        for (int32_t i = 0; i < 256; ++i)
            b[i] = curve(k * i + o);
        return;
    }
    // High contrast uses three lines that meet at 64 and 192, flat outside and steep between. At
    // 75 the offset is 32, so 64 goes to 32 and 192 to 223; at 100 the outer parts become 0 and
    // 255.
    const double o = 64.0 - (pc - 50.0) * 64.0 / 50.0;
    const double k1 = o / 64.0, k2 = (255.0 - 2.0 * o) / 128.0;
    for (int32_t i = 0; i < 256; ++i)
        b[i] = i < 64    ? curve(k1 * i)
               : i < 192 ? curve((i - 64) * k2 + o)
                         : curve((i - 192) * k1 + 255.0 - o);
}

// The flavor is checked before the part is handed out, so a transform of another kind raises an
// error. The reference leads into the transform's own data.
AdjustmentPart& AdjustmentOf(kroobject* transform) {
    TransformData* d = TransformDataOf(transform);
    if (d == nullptr || d->flavor != kFlavorAdjustment)
        RaiseError(kKroErrorBadArgument, transform->context);
    return d->adjust;
}

Table4dPart& HeldTableOf(kroobject* transform) {
    TransformData* d = TransformDataOf(transform);
    if (d == nullptr || d->flavor != kFlavorTable4d)
        RaiseError(kKroErrorBadArgument, transform->context);
    return d->table4d;
}

} // namespace

AdjustmentTables BuildAdjustmentTables(const AdjustmentPart& part) {
    AdjustmentTables tables{};
    BuildSaturationTable(FiniteOr(part.saturation, kDefaultSaturation), tables.saturation);
    uint8_t b[256];
    BuildContrastTable(FiniteOr(part.gamma, kNeutral), FiniteOr(part.contrast, kNeutral), b);
    BuildToneTable(part, tables.lightness);
    // The tone curve acts first and contrast with gamma act on its result; swapping the two
    // lookups would change the outcome.
    for (uint8_t& t : tables.lightness)
        t = b[t];
    return tables;
}

void AdjustNode(const AdjustmentTables& tables, const int32_t rgb[3], int32_t out[3]) {
    const Hls252 hls = RgbToHls252(rgb[0], rgb[1], rgb[2]);
    const int64_t l = hls.lightness;
    const int64_t lt = tables.lightness[l];
    // Saturation is taken relative to lightness, so that it can follow the new lightness; adding 1
    // avoids a division by zero at black.
    int64_t q = (int64_t{hls.saturation} * 256) / (l + 1);
    // Lightening lowers the relative saturation and darkening raises it, weighted first by the new
    // lightness, then by its distance from 255. With lightness 127 going to 191 and saturation 64,
    // the ratio 128 drops to 100, then 93, and the result is 69 instead of 96. The products are
    // 64-bit and the floor of 0 keeps the table index valid.
    q = std::max<int64_t>(0, q + (-30 * (lt - l) * lt * q) / 1638400);
    q = std::max<int64_t>(0, q + (-30 * (255 - lt) * (lt - l) * q) / 1638400);
    const int64_t s = std::min<int64_t>(255, ((lt + 1) * q) >> 8);
    const Rgb8 c = Hls252ToRgb(hls.hue, tables.saturation[s], static_cast<int32_t>(lt));
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
}

void EnsureAdjustmentCube(kroobject* transform) {
    AdjustmentPart& a = AdjustmentOf(transform);
    LibraryContext* context = transform->context;
    if (a.evaluatorBuilt != 0) {
        if (a.tableValid != 0) return;
        // Cleared first, so that a failed rebuild cannot release it a second time.
        a.evaluatorBuilt = 0;
        ReleaseObject(&a.evaluator, context);
        InitObject(transform, &a.evaluator, 0);
    }
    int32_t levels[33];
    // Integer division gives 0, 7, 15, 23 and so on up to exactly 255, so both ends of the range
    // are grid nodes.
    for (int32_t i = 0; i < 33; ++i)
        levels[i] = i * 255 / 32;
    CorrectionGrid grid;
    grid.levels = levels;
    ReleaseObject(&a.table, context);
    InitObject(transform, &a.table, 0);
    a.building = 1;
    // An error inside the frame comes back as false, which lets the building flag be lowered on
    // either path before the error is raised again.
    const bool built = RunInFrame(context, [&] {
        CreateCorrectionGrid(transform, &a.table, color_space::kRGB, &grid);
        const AdjustmentTables tables = BuildAdjustmentTables(a);
        size_t node = 0;
        int32_t rgb[3], out[3];
        // Red runs fastest and blue slowest, so the node is r + 33 * g + 1089 * b: (1, 2, 3) is
        // node 3334.
        for (int32_t b = 0; b < 33; ++b)
            for (int32_t g = 0; g < 33; ++g)
                for (int32_t r = 0; r < 33; ++r, ++node) {
                    rgb[0] = levels[r];
                    rgb[1] = levels[g];
                    rgb[2] = levels[b];
                    AdjustNode(tables, rgb, out);
                    for (int32_t c = 0; c < 3; ++c)
                        grid.planes[c][node] = static_cast<float>(out[c]);
                }
        WrapCorrectionGrid(transform, &a.table, &a.evaluator);
    });
    a.building = 0;
    // The half-made table is dropped and its handle emptied; evaluatorBuilt is still 0, so the
    // next call builds from the start.
    if (!built) {
        ReleaseObject(&a.table, context);
        InitObject(transform, &a.table, 0);
        RaiseError(ContextErrorCode(context), context);
    }
    a.evaluatorBuilt = 1;
    a.tableValid = 1;
}

void ApplyAdjustmentCubeToImage(kroobject* transform, ImageBufferDescriptor* input,
                                ImageBufferDescriptor* output) {
    EnsureAdjustmentCube(transform);
    RunEvaluatorOnImage(&AdjustmentOf(transform).evaluator, input, output, transform->context);
}

void ApplyAdjustmentCubeToTable4d(kroobject* transform, kroobject* target) {
    EnsureAdjustmentCube(transform);
    RunEvaluatorOnTable4d(&AdjustmentOf(transform).evaluator, target, transform->context);
}

bool EnsureTable4dEvaluator(kroobject* transform) {
    Table4dPart& t = HeldTableOf(transform);
    // This test must come before the one on the table, because an evaluator takes its source over
    // and empties the handle; the table looks absent once the evaluator exists.
    if (t.evaluatorBuilt != 0) return true;
    if (t.tablePresent == 0 || t.table.typeId == 0) return false;
    AttributeArguments keys;
    keys.Word(kEvaluatorTypeId).Pointer(&t.evaluator);
    keys.Word(kEvaluatorSourceKey).Pointer(&t.table);
    AttributeList list = keys.List();
    CreateObjectFromList(transform, &list);
    // Set only after creation has succeeded, so an error raised there leaves the flag at 0.
    t.evaluatorBuilt = 1;
    return true;
}

void ApplyTable4dTransformToImage(kroobject* transform, ImageBufferDescriptor* input,
                                  ImageBufferDescriptor* output) {
    // Without a held table the call ends quietly and the output is not written.
    if (!EnsureTable4dEvaluator(transform)) return;
    RunEvaluatorOnImage(&HeldTableOf(transform).evaluator, input, output, transform->context);
}

void ApplyTable4dTransformToTable4d(kroobject* transform, kroobject* target) {
    if (!EnsureTable4dEvaluator(transform)) return;
    RunEvaluatorOnTable4d(&HeldTableOf(transform).evaluator, target, transform->context);
}

} // namespace kro
