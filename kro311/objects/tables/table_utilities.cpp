// Small operations over Table objects that measurement, profile and generation code calls, and the
// lookup of a named colour's channel bytes in a NamedColors object.
#include "kro311/objects/tables/table_utilities.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro {

namespace {

// Applies, merges and filters Tables, and turns a colour's name into channel bytes. The operations
// that touch entries directly first require a locked float Table, since a packed one has no float
// arrays to index. Merging builds or reuses a destination and fills it through CopyTableSides;
// filtering compacts the samples in place before it lowers the length. The colour lookup goes
// through FindNamedColor, which also validates the object, and then converts the values by colour
// space. Failures are raised in the context, except in DropInvalidSamples, which returns a code.
void RequireFloatTable(kroobject* table, LibraryContext* context) {
    if (table == nullptr || table->typeId != kTableTypeId || table->lockedData == nullptr ||
        TableIsPacked(table->flags))
        RaiseError(kKroErrorBadArgument, context);
}

// Makes the handle an empty float Table of the shape.
void CreateTableOfShape(kroobject* handle, const TableShape& shape, LibraryContext* context) {
    AttributeArguments keys;
    keys.Word(kTableStimulusDimensionKey)
        .Int(shape.stimulusDimension)
        .Word(kTableResponseDimensionKey)
        .Int(shape.responseDimension)
        .Word(kTableArraylengthKey)
        .Int(shape.arraylength);
    AttributeList list = keys.List();
    // Serves only to bring the context to CreateObject.
    kroobject parent{};
    parent.context = context;
    CreateObject(&parent, kTableTypeId, handle, &list);
}

NamedColorsData* LockedNamedColors(kroobject* object, LibraryContext* context) {
    if (object == nullptr || object->typeId != kNamedColorsClassId || object->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    return NamedColorsDataOf(object);
}

} // namespace

// Both descriptors are taken from target, so the curve reads from and writes to the same table.
// Bit 0 of sides selects the input side and bit 1 the output side; when the bits are equal, both
// descriptors cover the same side.
void ApplyTableToTable(kroobject* curve, kroobject* target, int32_t sides, int32_t kind,
                       int32_t inverse) {
    LibraryContext* context = target->context;
    ObjectArrays input;
    ObjectArrays output;
    GetTableArrays(target, &input, (sides & 1) == 0);
    GetTableArrays(target, &output, (sides & 2) == 0);
    if (curve == nullptr) RaiseError(kKroErrorBadArgument, context);
    // The slot is called through a pointer below, so it is required first.
    RequireObjectSlot(curve, ObjectSlot::EvaluateBuffers, context);
    // Bit 4 asks for the inverse and the low bits give the kind. Masking keeps stray bits of kind
    // out of the inverse flag.
    curve->evaluateBuffers(curve, ((inverse != 0 ? 1 : 0) << 4) | (kind & kTableKindMask),
                           &input.descriptor, &output.descriptor);
}

// Takes the stimulus side of one table and the response side of the other, row by row, so both
// need the same length. The destination must be a third handle, because it may be released while
// the sources are still to be read.
void MergeMeasurementTables(kroobject* stimuli, kroobject* responses, kroobject* destination) {
    LibraryContext* context = stimuli != nullptr ? stimuli->context : nullptr;
    RequireFloatTable(stimuli, context);
    RequireFloatTable(responses, context);
    const TableData& a = *TableDataOf(stimuli);
    const TableData& b = *TableDataOf(responses);
    if (a.arraylength != b.arraylength || destination == nullptr || destination == stimuli ||
        destination == responses)
        RaiseError(kKroErrorBadArgument, context);
    // Stimuli of 3 + 0 channels and responses of 0 + 3, with 100 rows each, give a 3 + 3 table of
    // 100 rows.
    const TableShape shape{a.stimulusDimension, b.responseDimension, a.arraylength};
    // A type of 0 marks a handle that holds no object yet. A filled one must be a float Table, and
    // is kept when its shape already fits.
    if (destination->typeId != 0) {
        RequireFloatTable(destination, context);
        const TableShape held = ShapeOf(*TableDataOf(destination));
        if (held.stimulusDimension != shape.stimulusDimension ||
            held.responseDimension != shape.responseDimension ||
            held.arraylength != shape.arraylength) {
            ReleaseObject(destination, context);
            CreateTableOfShape(destination, shape, context);
        }
    } else {
        CreateTableOfShape(destination, shape, context);
    }
    // Fetched only now, since the block may have just been replaced.
    TableData& d = *TableDataOf(destination);
    std::memcpy(d.info.stimulusName, a.info.stimulusName, sizeof d.info.stimulusName);
    std::memcpy(d.info.responseName, b.info.responseName, sizeof d.info.responseName);
    std::copy_n(a.info.stimulusCodes, kColorInfoCodeCount, d.info.stimulusCodes);
    std::copy_n(b.info.responseCodes, kColorInfoCodeCount, d.info.responseCodes);
    // The date is that of the merge, not of either source.
    d.info.dateCode = ToDateCode(std::time(nullptr));
    CopyTableSides(a, b, shape.arraylength, &d);
}

// All three tables must be float tables, and the target needs at least these channels and entries.
// Ranges are copied as they are, not recomputed from the entries.
void CopyTableSides(const TableData& a, const TableData& b, int64_t length, TableData* to) {
    // A negative length counts as 0, so only the ranges are copied.
    const size_t n = size_t(std::max<int64_t>(length, 0));
    for (int32_t c = 0; c < a.stimulusDimension; ++c) {
        to->stimulusMinima[c] = a.stimulusMinima[c];
        to->stimulusMaxima[c] = a.stimulusMaxima[c];
        std::copy_n(a.stimulusArrays[c], n, to->stimulusArrays[c]);
    }
    for (int32_t c = 0; c < b.responseDimension; ++c) {
        to->responseMinima[c] = b.responseMinima[c];
        to->responseMaxima[c] = b.responseMaxima[c];
        std::copy_n(b.responseArrays[c], n, to->responseArrays[c]);
    }
}

int32_t DropInvalidSamples(kroobject* table) {
    LibraryContext* context = table != nullptr ? table->context : nullptr;
    if (context == nullptr) return kKroErrorBadArgument;
    // Errors raised inside the frame end it, and are returned below as the context's code.
    if (RunInFrame(context, [&] {
            RequireFloatTable(table, context);
            TableData& d = *TableDataOf(table);
            // With no stimulus channel there is nothing to judge by; the table stays as it is and
            // the result is 0.
            if (d.stimulusDimension == 0) return;
            int32_t kept = 0;
            for (int32_t i = 0; i < d.arraylength; ++i) {
                // Only the first stimulus channel decides. Values down to -0.01 pass, so -0.005
                // stays and -1 goes; the negated comparison drops NaN as well.
                if (!(d.stimulusArrays[0][i] >= -0.01f)) continue;
                for (int32_t c = 0; c < d.stimulusDimension; ++c)
                    d.stimulusArrays[c][kept] = d.stimulusArrays[c][i];
                for (int32_t c = 0; c < d.responseDimension; ++c)
                    d.responseArrays[c][kept] = d.responseArrays[c][i];
                // kept never runs ahead of i, so no sample is overwritten before it is read.
                // First-channel values 10, -1, 20 become 10, 20 with kept = 2.
                ++kept;
            }
            AttributeArguments keys;
            keys.Word(kTableArraylengthKey).Int(kept);
            AttributeList list = keys.List();
            // The length is lowered only after compaction, when the samples to keep lie at the
            // front of each channel.
            SetObjectAttributes(table, &list);
        }))
        return 0;
    return ContextErrorCode(context);
}

// Strips prefix and suffix, each with one separator, and looks up what is left. With prefix AB and
// suffix C, the name "AB 123 C" gives begin 3 and end 6, so "123" is looked up. An unknown colour
// raises an error, so a returned index is never negative.
int32_t FindNamedColor(kroobject* namedColors, const char* name) {
    LibraryContext* context = namedColors != nullptr ? namedColors->context : nullptr;
    const NamedColorsData& d = *LockedNamedColors(namedColors, context);
    constexpr size_t kWorkSize = 128;
    if (name == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNamedColorNoName);
    // The scan stops at 128 characters, so the longest accepted name has 127 and leaves room for
    // the terminator in text.
    const size_t length = strnlen(name, kWorkSize);
    if (length >= kWorkSize)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNamedColorNameTooLong);
    // The count is bounded by the field size, so an affix that fills its field needs no
    // terminator.
    const size_t prefix = strnlen(d.prefix, kNamedColorAffixSize);
    const size_t suffix = strnlen(d.suffix, kNamedColorAffixSize);
    size_t begin = 0;
    size_t end = length;
    if (prefix > 0) {
        // The prefix, then one separator: a name no longer than the prefix has no colour part.
        if (length <= prefix || std::memcmp(name, d.prefix, prefix) != 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kNamedColorNotThePrefix);
        // The separator is skipped without being compared, so any character may stand there.
        begin = prefix + 1;
    }
    if (suffix > 0) {
        // A separator, then the suffix, after the colour part.
        if (end < begin + suffix + 1 || std::memcmp(name + end - suffix, d.suffix, suffix) != 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kNamedColorNotTheSuffix);
        end -= suffix + 1;
    }
    // Zero-filled, so the copied part is always terminated.
    char text[kWorkSize] = {};
    std::memcpy(text, name + begin, end - begin);
    const int32_t index = NamedColorIndexOf(d, text);
    if (index < 0) RaiseError(kKroErrorBadArgument, context, Refusal::kNamedColorUnknown);
    return index;
}

// The output needs six bytes for the kHexaChrome space, otherwise one per channel, three or four.
void LookupNamedColor(kroobject* namedColors, const char* name, uint8_t* out) {
    LibraryContext* context = namedColors != nullptr ? namedColors->context : nullptr;
    // This call also checks the object, so it must come before the data is read below.
    const int32_t index = FindNamedColor(namedColors, name);
    const NamedColorsData& d = *NamedColorsDataOf(namedColors);
    if (out == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNamedColorNoOutput);
    const ArrayDescriptor& v = d.values;
    const uint32_t space = d.info.responseCodes[kColorInfoSpaceCode];
    using namespace color_space;
    if (space == kHexaChrome) {
        // Bit 8 is used as a flag here, so the samples must be 16 bits wide.
        if (v.sampleType != kArrayUInt16 || v.channels < 4)
            RaiseError(kKroErrorBadArgument, context, Refusal::kNamedColorValuesNotTheSpace);
        uint16_t w[4];
        for (int32_t c = 0; c < 4; ++c)
            w[c] = *reinterpret_cast<const uint16_t*>(detail::ArraySampleAddress(v, c, index));
        // Bit 8 of the first two values says which of a pair of inks the low byte drives.
        for (int32_t c = 0; c < 2; ++c) {
            const auto low = static_cast<uint8_t>(w[c] & 255);
            const bool first = (w[c] & 0x100) != 0;
            // A value of 0x140 has the bit set and gives 64 in out[c] and 0 in out[c + 4]. A value
            // of 0x040 gives 0 and 255 - 64 = 191.
            out[c] = first ? low : 0;
            out[c + 4] = first ? 0 : static_cast<uint8_t>(255 - low);
        }
        // Halving brings 0..511 into a byte: 510 becomes 255 and 200 becomes 100.
        out[2] = static_cast<uint8_t>(w[2] >> 1);
        out[3] = static_cast<uint8_t>(w[3] >> 1);
        return;
    }
    int32_t n = 0;
    if (space == kRGB || space == kCMY || space == kLab) n = 3;
    if (space == kCMYK) n = 4;
    // Any space not listed above leaves n at 0 and is refused before out is written.
    if (n == 0) RaiseError(kKroErrorBadArgument, context, Refusal::kNamedColorSpaceUnknown);
    if (v.sampleType != kArrayUInt8 || v.channels < n)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNamedColorValuesNotTheSpace);

    // Stored bytes are passed on unscaled, in channel order.
    for (int32_t c = 0; c < n; ++c)
        out[c] = *detail::ArraySampleAddress(v, c, index);
}

} // namespace kro
