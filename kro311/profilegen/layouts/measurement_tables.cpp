// Rescaling, white adaptation and identity ramps of measurement Tables.
#include "kro311/profilegen/layouts/measurement_tables.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "kro311/transform/formulas/white_adaptation.h"

namespace kro {

namespace {

// A channel whose range is this small keeps its samples.
constexpr float kSmallestRescaledRange = 0.001f;
// Device values that count as no ink (subtractive) or full signal (RGB) for the paper.
constexpr float kNoInkAtMost = 0.001f;
constexpr float kFullSignalAtLeast = 1.0f;
constexpr int32_t kRampEntries = 256;
// XYZ responses are fractions of the perfect diffuser's.
constexpr double kPerfectWhiteY = 1.0;

TableData& FloatTableOf(kroobject* table) {
    if (table == nullptr || table->typeId != kTableTypeId || TableIsPacked(table->flags) ||
        table->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, table != nullptr ? table->context : nullptr);
    return *TableDataOf(table);
}

void RescaleSide(int32_t channels, int32_t length, float* const* arrays, float* minima,
                 float* maxima, const float (&target)[4]) {
    for (int32_t c = 0; c < channels && c < kTableMaxChannels; ++c) {
        const float minimum = minima[c];
        const float range = maxima[c] - minimum;
        if (range > kSmallestRescaledRange) {
            const float factor = (target[c] - minimum) / range;
            for (int32_t i = 0; i < length; ++i)
                arrays[c][i] = (arrays[c][i] - minimum) * factor + minimum;
        }
        maxima[c] = target[c];
    }
}

bool IsPaper(const TableData& t, int32_t entry, bool additive) {
    for (int32_t c = 0; c < t.stimulusDimension; ++c) {
        const float v = t.stimulusArrays[c][entry];
        if (additive ? !(v >= kFullSignalAtLeast) : !(v <= kNoInkAtMost)) return false;
    }
    return true;
}

// Device values repeat within this share of each stimulus channel's full scale.
constexpr double kRepeatTolerance = 1e-6;

bool SameStimuli(const TableData& t, int32_t i, int32_t j) {
    for (int32_t c = 0; c < t.stimulusDimension; ++c) {
        const double scale = std::fabs(double(t.stimulusMaxima[c]) - t.stimulusMinima[c]);
        const double tolerance = kRepeatTolerance * (scale > 0 ? scale : 1.0);
        if (!(std::fabs(double(t.stimulusArrays[c][i]) - t.stimulusArrays[c][j]) <= tolerance))
            return false;
    }
    return true;
}

} // namespace

void MergeRepeatedTableRows(kroobject* table, uint32_t responseSpace) {
    ScopedObjectLock lock(table);
    TableData& t = FloatTableOf(table);
    const uint32_t space =
        responseSpace != 0 ? responseSpace : t.info.responseCodes[kColorInfoSpaceCode];
    const bool lab = space == color_space::kLab;
    if ((!lab && space != color_space::kXYZ) || t.responseDimension < 3) return;
    const int32_t n = std::max(t.arraylength, 0);
    std::vector<bool> merged(size_t(n), false);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (merged[size_t(i)]) continue;
        RepeatedColorMean mean;
        for (int32_t j = i; j < n; ++j) {
            if (j > i && (merged[size_t(j)] || !SameStimuli(t, i, j))) continue;
            merged[size_t(j)] = true;
            const double color[3] = {t.responseArrays[0][j], t.responseArrays[1][j],
                                     t.responseArrays[2][j]};
            if (lab)
                mean.AddD50Lab(color);
            else
                mean.AddXyz(color);
        }
        // The first row of the value takes the next place, with the mean of its rows (a single
        // row as it is).
        for (int32_t c = 0; c < t.stimulusDimension; ++c)
            t.stimulusArrays[c][kept] = t.stimulusArrays[c][i];
        double color[3] = {t.responseArrays[0][i], t.responseArrays[1][i], t.responseArrays[2][i]};
        if (mean.count > 1) {
            if (lab)
                mean.MeanD50Lab(color);
            else
                mean.MeanXyz(color);
        }
        for (int32_t c = 0; c < t.responseDimension; ++c)
            t.responseArrays[c][kept] = c < 3 ? float(color[c]) : t.responseArrays[c][i];
        ++kept;
    }
    if (kept < n) ShrinkTable(table, {t.stimulusDimension, t.responseDimension, kept});
}

void RescaleStimulusMaxima(kroobject* table, const float (&maxima)[4]) {
    ScopedObjectLock lock(table);
    TableData& t = FloatTableOf(table);
    RescaleSide(t.stimulusDimension, t.arraylength, t.stimulusArrays, t.stimulusMinima,
                t.stimulusMaxima, maxima);
}

void RescaleResponseMaxima(kroobject* table, const float (&maxima)[4]) {
    ScopedObjectLock lock(table);
    TableData& t = FloatTableOf(table);
    RescaleSide(t.responseDimension, t.arraylength, t.responseArrays, t.responseMinima,
                t.responseMaxima, maxima);
}

void AdaptMeasurements(kroobject* table, uint32_t deviceSpace) {
    ScopedObjectLock lock(table);
    TableData& t = FloatTableOf(table);
    if (t.responseDimension < 3) RaiseError(kKroErrorBadArgument, table->context);
    const bool additive = deviceSpace == color_space::kRGB;
    int32_t paper = -1;
    float paperY = 0;
    for (int32_t i = t.arraylength - 1; i >= 0; --i) {
        if (!IsPaper(t, i, additive) || !(t.responseArrays[1][i] > paperY)) continue;
        paper = i;
        paperY = t.responseArrays[1][i];
    }
    // Without a paper patch the source white would be (0, 0, 0).
    if (paper < 0) RaiseError(kKroErrorBadArgument, table->context, Refusal::kMeasurementNoPaper);
    // Media-relative, as ICC defines it: every channel scaled by D50 over the paper, so that the
    // paper becomes D50 at the perfect white's Y. A reader undoes the tag's media white by the same
    // scaling, so the relative tables and the written white agree; a cone adaptation at the paper's
    // own Y, stretched to white by L* alone afterwards, does not invert that way.
    double gains[3];
    for (int32_t c = 0; c < 3; ++c) {
        const double measured = t.responseArrays[c][paper];
        if (!(measured > 0.0) || !std::isfinite(measured))
            RaiseError(kKroErrorBadArgument, table->context);
        gains[c] = kD50White[c] * kPerfectWhiteY / measured;
    }
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t i = 0; i < t.arraylength; ++i)
            t.responseArrays[c][i] = float(t.responseArrays[c][i] * gains[c]);
}

void BuildIdentityRampTable(kroobject* owner, kroobject* table) {
    int32_t channels = 0;
    ColorInfo info{};
    {
        ScopedObjectLock lock(table);
        channels = FloatTableOf(table).stimulusDimension;
        info = TableDataOf(table)->info;
    }
    if (channels < 1 || channels > kTableMaxChannels)
        RaiseError(kKroErrorBadArgument, owner->context);
    // The table is made again in the ramp's shape; it keeps its description.
    ReleaseObject(table, owner->context);
    CreateObjectKeys(9, owner, kTableTypeId, table, kTableStimulusDimensionKey, channels,
                     kTableResponseDimensionKey, channels, kTableArraylengthKey, kRampEntries);
    ScopedObjectLock lock(table);
    TableData& t = FloatTableOf(table);
    t.info = info;
    for (int32_t c = 0; c < channels; ++c) {
        t.stimulusMinima[c] = t.responseMinima[c] = 0;
        t.stimulusMaxima[c] = t.responseMaxima[c] = 1;
        for (int32_t i = 0; i < kRampEntries; ++i)
            t.stimulusArrays[c][i] = t.responseArrays[c][i] = float(i) / float(kRampEntries - 1);
    }
}

} // namespace kro
