// Checking a negative table before anything reads its entries.
#include "kro311/photofinishing/negatives/negative_table.h"

#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

// The model code of a sigmoid table, rounded as the film descriptions store it.
constexpr int64_t kSigmoidModelCode = 1;

int32_t LengthNeededBy(NegativeModel model) {
    switch (model) {
    case NegativeModel::kLinear:
        return kLinearNegativeLength;
    case NegativeModel::kSigmoid:
        return kSigmoidNegativeLength;
    case NegativeModel::kMeasured:
        break;
    }
    return kMeasuredNegativeMinLength;
}

// Only the exact lengths 5 and 8 pick the two parametric models. Every other length counts as
// measured, so 6, 7 and 9 do too.
NegativeModel ModelOfLength(int32_t length) {
    if (length == kLinearNegativeLength) return NegativeModel::kLinear;
    if (length == kSigmoidNegativeLength) return NegativeModel::kSigmoid;
    return NegativeModel::kMeasured;
}

// Adds one half and truncates, so an expected 1 accepts codes from 0.5 up to, but not including,
// 1.5. A NaN code equals nothing and fails.
bool CodeRoundsTo(float code, int64_t expected) {
    const double rounded = std::trunc(double(code) + 0.5);
    return rounded == double(expected);
}

} // namespace

NegativeTableView ViewNegativeArrays(kroobject* negative, int32_t minimumLength,
                                     LibraryContext* context) {
    // The null test has to come first, and the type test before the handle's data is read as a
    // TableData. The view borrows the table's own array pointers, so the caller keeps the table
    // locked for as long as it uses the view.
    if (negative == nullptr || negative->typeId != kTableTypeId ||
        negative->lockedData == nullptr || TableIsPacked(negative->flags))
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
    const TableData& data = *TableDataOf(negative);
    // Settles that indices 0 to 3 exist before the loop uses them. A table with more than four
    // arrays a side passes, and only its first four are viewed.
    if (data.stimulusDimension < 4 || data.responseDimension < 4 ||
        data.arraylength < minimumLength)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNegativeTableShape);
    NegativeTableView view{};
    view.length = data.arraylength;
    view.model = ModelOfLength(view.length);
    for (int c = 0; c < 4; ++c) {
        view.stimulus[c] = data.stimulusArrays[c];
        view.response[c] = data.responseArrays[c];
        if (view.stimulus[c] == nullptr || view.response[c] == nullptr)
            RaiseError(kKroErrorBadArgument, context);
    }
    view.stimulusColorSpace = data.info.stimulusCodes[4];
    return view;
}

NegativeTableView ViewNegativeTable(kroobject* negative, LibraryContext* context) {
    NegativeTableView view = ViewNegativeArrays(negative, kMeasuredNegativeMinLength, context);
    if (view.length < LengthNeededBy(view.model)) RaiseError(kKroErrorBadArgument, context);
    // Length 8 alone chose the sigmoid model, so the first entry must confirm it: a code of 0 is
    // refused here rather than read as measured curves.
    if (view.model == NegativeModel::kSigmoid &&
        !CodeRoundsTo(view.stimulus[0][0], kSigmoidModelCode))
        RaiseError(kKroErrorBadArgument, context);
    return view;
}

// Has a lasting side effect: the library's filter path is changed before the keys are returned.
// The keys carry only name, form and kind, not the folder, so use them before anything else moves
// that path.
AttributeArguments NegativeFileKeys(kroobject* library, const char* name) {
    AttributeArguments folder;
    folder.Word(kFilterPathKey).Text(kNegativeFolder);
    AttributeList folderList = folder.List();
    SetLibraryAttributes(library, &folderList);
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(name).Word(kFileFormKey).Int(kFormBinary);
    keys.Word(kObjectKindKey).Int(kKindFilters);
    return keys;
}

} // namespace kro
