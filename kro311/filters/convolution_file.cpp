// Convolution in object files: the four words and, unless special, the weights. Both readers
// gather every record first and allocate once the kernel is known to be sound.
#include <cstdio>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/filters/convolution.h"
#include "kro311/objects/data_file.h"

namespace kro {

namespace {

// The rooms hold pointers into shape and weights of the same object, so shape must be declared
// first and the object passed by reference: a copy's rooms would still fill the original. The
// weights room is rooms[4], an index ReadConvolutionFile relies on.
struct ConvolutionRooms {
    ConvolutionShape shape;
    ArrayRoom weights{kConvMaxElements, 0, shape.weights};
    RecordRoom rooms[5] = {
        RecordRoom::Plain(kConvWidthKey, &shape.width, 1),
        RecordRoom::Plain(kConvHeightKey, &shape.height, 1),
        RecordRoom::Plain(kConvSpecialKey, &shape.special, 1),
        RecordRoom::Plain(kConvNormalizeKey, &shape.normalize, 1),
        RecordRoom::Arrays(kConvElementsKey, std::span(&weights, 1)),
    };
};

// The words come ready as records, but the weights are laid out by hand, one kernel row per line.
// Six decimals are kept, so a weight of 0.0000001 reads back as 0.
void WriteConvolutionText(const ConvolutionData& data, ObjectIo* io, LibraryContext* context,
                          std::span<const RecordValue> words) {
    WriteRecordsText(io, kConvolutionTypeId, words, context);
    if (data.special == 1) return;
    TextObjectWriter writer(io->stream, context, LibraryKeywords());
    writer.WriteKey(kConvElementsKey, true);
    writer.WriteRaw("\t\n");
    // The longest float in this format takes 48 characters with sign, point and tab, so nothing is
    // cut.
    char number[64];
    for (uint32_t row = 0; row < data.height; ++row) {
        for (uint32_t column = 0; column < data.width; ++column) {
            std::snprintf(number, sizeof number, "%.6f\t",
                          double(data.weights[row * data.width + column]));
            writer.WriteRaw(number);
        }
        writer.WriteRaw("\n");
    }
}

// Key lines up to End; the weights line reads as many values as the sizes read before it
// give, so it must follow them.
void ReadConvolutionText(ConvolutionRooms& read, ObjectIo* io, LibraryContext* context) {
    TextObjectReader reader(io->stream, context, LibraryKeywords());
    for (;;) {
        const uint32_t key = reader.ReadKey();
        if (key == kEndKey) return;
        RecordRoom* room = nullptr;
        for (RecordRoom& candidate : read.rooms)
            if (candidate.key == key) room = &candidate;
        // An unknown key and a key that appears twice are both syntax errors.
        if (room == nullptr || room->found) RaiseError(kKroErrorSyntax, context);
        if (key == kConvElementsKey) {
            // Bounds the count by the room's capacity before any value is read. If a size line
            // follows the weights and changes the product, the count test in ReadConvolutionFile
            // raises the error.
            CheckConvolutionShape(read.shape, context);
            read.weights.count = read.shape.width * read.shape.height;
        }
        reader.ReadValues(key, *room);
    }
}

} // namespace

void WriteConvolutionFile(kroobject* kernel, ObjectIo* io) {
    const ConvolutionData& data = *ConvolutionDataOf(kernel);
    const ConstArray weights{ConvolutionElements(data), data.weights};
    const RecordValue records[] = {RecordValue::Plain(kConvWidthKey, &data.width),
                                   RecordValue::Plain(kConvHeightKey, &data.height),
                                   RecordValue::Plain(kConvSpecialKey, &data.special),
                                   RecordValue::Plain(kConvNormalizeKey, &data.normalize),
                                   RecordValue::Arrays(kConvElementsKey, std::span(&weights, 1))};
    // The weights are the last record, so a count of 4 leaves them out for a special kernel. The
    // text form takes the four words here and adds the weights itself.
    const size_t count = data.special == 1 ? 4 : 5;
    if (IsBinaryForm(io))
        WriteObjectRecords(io, std::span(records, count), kernel->context);
    else if (IsTextForm(io))
        WriteConvolutionText(data, io, kernel->context, std::span(records, 4));
}

void ReadConvolutionFile(kroobject* kernel, ObjectIo* io) {
    LibraryContext* context = kernel->context;
    ConvolutionRooms read;
    if (IsBinaryForm(io))
        ReadObjectRecords(io, read.rooms, context);
    else if (IsTextForm(io))
        ReadConvolutionText(read, io, context);
    else
        return;
    // Repeated here because the binary form, and a text without a weights line, have not been
    // checked yet; it also keeps the product below from overflowing.
    CheckConvolutionShape(read.shape, context);
    // A special kernel needs no weights record, and one that is present is ignored by the
    // allocation.
    if (read.shape.special != 1) {
        // Weights of another count than the sizes give are a corrupted kernel.
        if (!read.rooms[4].found || read.weights.count != read.shape.width * read.shape.height)
            RaiseError(kKroErrorBadArgument, context);
        // Without this the allocation would replace the weights just read with the identity
        // pattern.
        read.shape.weightsGiven = true;
    }
    AllocateConvolutionBlock(kernel, read.shape, context);
}

} // namespace kro
