// Entries of the interface over negative tables: loading and editing them in the negatives
// folder, their corrections and links, and the correction values a host shows. Every entry
// that reads a table's record checks its class first.
#include <cstring>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/tables/table.h"
#include "kro311/photofinishing/negatives/negative_correction.h"
#include "kro311/photofinishing/negatives/negative_link.h"
#include "kro311/photofinishing/negatives/negative_table.h"

namespace kro::entry {

namespace {

// Words of the correction-values record; the first eight carry values.
constexpr int32_t kCorrectionValueWords = 48;
// Entries at or below this are taken as absent.
constexpr float kAbsentValue = 0.001F;
constexpr int32_t kDefaultLinkStrength = kNegativeLinkMaxStrength;

// Loads the named table; anything but a Table is released and refused.
void LoadNegative(kroobject* library, const char* name, kroobject* table, LibraryContext* context) {
    if (name == nullptr || table == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
    InitObject(library, table, 0);
    AttributeArguments keys = NegativeFileKeys(library, name);
    AttributeList list = keys.List();
    kro::LoadObjectInto(library, table, &list);
    if (table->typeId != kTableTypeId) {
        ReleaseObject(table, context);
        InitObject(library, table, 0);
        RaiseError(kKroErrorBadArgument, context);
    }
}

void RequireTable(kroobject* negative, LibraryContext* context) {
    if (negative->typeId != kTableTypeId || negative->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
}

} // namespace

int32_t LoadNegativeTable(kroobject* library, const char* name, kroobject* table) {
    return RunEntryOn(
        library, [&](LibraryContext* context) { LoadNegative(library, name, table, context); });
}

int32_t ComputeCorrection(kroobject* negative, NegativeCorrection* correction) {
    return RunEntryOn(negative, [&](LibraryContext* context) {
        ComputeNegativeCorrection(negative, correction, context);
    });
}

int32_t GetCorrectionLink(kroobject* negative, char* linkName, int32_t strength) {
    // Every refusal leaves the caller an empty name, not an earlier call's path: also one on a
    // handle without a context, which the entry does not run for.
    if (linkName != nullptr) linkName[0] = '\0';
    return RunEntryOn(negative, [&](LibraryContext* context) {
        RequireTable(negative, context);
        GetNegativeLink(negative, linkName, strength, context);
    });
}

int32_t GetCorrectionLinkDefault(kroobject* negative, char* linkName) {
    return GetCorrectionLink(negative, linkName, kDefaultLinkStrength);
}

int32_t CheckCorrectionLinkName(kroobject* negative) {
    return RunEntryOn(negative, [&](LibraryContext* context) {
        // A table the naming refused keeps that refusal's code; a unit diagonal names no link.
        if (!CanNameNegativeLink(negative, context)) {
            const int32_t code = ContextErrorCode(context);
            RaiseError(code != 0 ? code : kKroErrorNegativeLinkName, context);
        }
    });
}

int32_t UpdateCorrectionTable(kroobject* library, const char* sourceName,
                              const char* destinationName, const float* curveValues) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (destinationName == nullptr || curveValues == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        // A value outside (0, 5) keeps the table's own, but NaN says nothing to keep or take.
        RequireFiniteArray(curveValues, 4, context);
        kroobject table{};
        LoadNegative(library, sourceName, &table, context);
        const bool saved = RunInFrame(context, [&] {
            SetNegativeCurveValues(&table, curveValues[0], curveValues[1], curveValues[2],
                                   curveValues[3], context);
            AttributeArguments keys = NegativeFileKeys(library, destinationName);
            AttributeList list = keys.List();
            kro::SaveObject(&table, &list);
        });
        ReleaseObject(&table, context);
        if (!saved) RaiseError(ContextErrorCode(context), context);
    });
}

int32_t ReleaseCorrectionTable(kroobject* negative, NegativeCorrection* correction) {
    return RunEntryOn(negative, [&](LibraryContext* context) {
        ReleaseNegativeCorrection(negative, correction, context);
    });
}

int32_t GetCorrectionValues(kroobject* negative, float* values) {
    return RunEntryOn(negative, [&](LibraryContext* context) {
        if (values == nullptr) RaiseError(kKroErrorBadArgument, context);
        // Four arrays a side, each holding entries 0 and 1.
        const NegativeTableView table =
            ViewNegativeArrays(negative, kMeasuredNegativeMinLength, context);
        std::memset(values, 0, sizeof(float) * kCorrectionValueWords);
        if (table.response[0][0] > kAbsentValue)
            for (int c = 0; c < 3; ++c)
                values[c] = table.response[c][0];
        if (table.response[3][0] > kAbsentValue) values[3] = table.response[3][0];
        if (table.stimulus[0][1] > kAbsentValue)
            for (int c = 0; c < 3; ++c)
                values[4 + c] = table.stimulus[c][1];
        if (table.stimulus[3][1] > kAbsentValue) values[7] = table.stimulus[3][1];
    });
}

} // namespace kro::entry
