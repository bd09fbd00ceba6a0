// Polynom in object files: binary form only. The shape records come first and size the block
// that the coefficient record is read into.
#include <span>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/declared_values.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/polynomials/polynom.h"

namespace kro {

void WritePolynom(kroobject* polynom, ObjectIo* io) {
    if (!IsBinaryForm(io)) RaiseError(kKroErrorNotSupported, polynom->context);
    PolynomData* d = PolynomDataOf(polynom);
    int32_t degrees[kPolynomMaxInputs];
    for (int k = 0; k < kPolynomMaxInputs; ++k)
        degrees[k] = d->termCounts[k] - 1;
    // The record's key names four arrays; it holds one per output.
    ConstArray arrays[kPolynomMaxOutputs] = {};
    for (int o = 0; o < d->dimension; ++o)
        arrays[o] = ConstArray{d->terms, d->coefficients[o]};
    RecordValue coefficients = RecordValue::Arrays(
        kPolynomCoefficients4Key, std::span<const ConstArray>(arrays, size_t(d->dimension)));
    coefficients.arraysAsGiven = true;
    const RecordValue records[] = {
        RecordValue::Info(&d->info), RecordValue::Plain(kPolynomDegreesKey, degrees),
        RecordValue::Plain(kPolynomDimensionKey, &d->dimension),
        RecordValue::Plain(kPolynomTermFunctionKey, &d->termFunction), coefficients};
    WriteObjectRecords(io, records, polynom->context);
}

void ReadPolynom(kroobject* polynom, ObjectIo* io) {
    LibraryContext* context = polynom->context;
    if (!IsBinaryForm(io)) RaiseError(kKroErrorNotSupported, context);
    ColorInfo info{};
    int32_t degrees[kPolynomMaxInputs] = {1, 1, 1, 1};
    int32_t dimension = 1;
    int32_t termFunction = 0;
    RecordRoom header[] = {RecordRoom::Info(&info),
                           RecordRoom::Plain(kPolynomDegreesKey, degrees, 4),
                           RecordRoom::Plain(kPolynomDegree1Key, &degrees[0], 1),
                           RecordRoom::Plain(kPolynomDegree1Key + 0x1000, &degrees[1], 1),
                           RecordRoom::Plain(kPolynomDegree1Key + 0x2000, &degrees[2], 1),
                           RecordRoom::Plain(kPolynomDegree1Key + 0x3000, &degrees[3], 1),
                           RecordRoom::Plain(kPolynomDimensionKey, &dimension, 1),
                           RecordRoom::Plain(kPolynomTermFunctionKey, &termFunction, 1)};
    BinaryObjectReader reader(io, context);
    const int64_t start = reader.Tell();
    reader.ReadObject(header);
    // A Dimension outside 1..4, a negative degree or too many terms is a corrupted file
    // (refused by the allocation); a shape whose coefficients the file cannot hold is refused
    // before it.
    const int64_t terms = PolynomTermCount(degrees);
    if (terms > 0 && dimension > 0)
        RequireValuesInFile(io, {{int64_t{dimension} * terms, kPolynomCoefficientsKey}}, context);
    AllocatePolynomBlock(polynom, degrees, dimension, termFunction, info);
    PolynomData* d = PolynomDataOf(polynom);
    ArrayRoom four[kPolynomMaxOutputs] = {};
    for (int o = 0; o < kPolynomMaxOutputs; ++o)
        four[o] = o < d->dimension ? ArrayRoom{d->terms, 0, d->coefficients[o]}
                                   : ArrayRoom{0, 0, nullptr};
    ArrayRoom one[1] = {{d->terms, 0, d->coefficients[0]}};
    RecordRoom coefficients[] = {RecordRoom::Arrays(kPolynomCoefficients4Key, four),
                                 RecordRoom::Arrays(kPolynomCoefficientsKey, one)};
    coefficients[0].arraysMayEnd = true;
    reader.Seek(start);
    reader.ReadObject(coefficients);
    // Every array present holds one value per term.
    if (coefficients[0].found)
        for (int o = 0; o < d->dimension; ++o)
            if (four[o].count != d->terms) RaiseError(kKroErrorBadArgument, context);
    if (coefficients[1].found && one[0].count != d->terms)
        RaiseError(kKroErrorBadArgument, context);
}

} // namespace kro
