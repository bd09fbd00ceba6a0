// The Convolution class: its keys, the product tables, and the create, prepare, set and get
// slots.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/filters/convolution.h"

namespace kro {

namespace {

// A factor beyond this would overflow a table entry (255 x q).
constexpr int64_t kConvFactorLimit = INT32_MAX / 255;

// NaN is answered first because std::clamp hands it straight back and converting it to an integer
// is undefined. Infinities end at the limit, and the fraction is cut towards zero, so callers add
// their own rounding.
int32_t ClampFactor(double value) {
    if (std::isnan(value)) return 0;
    const double bounded = std::clamp(value, double(-kConvFactorLimit), double(kConvFactorLimit));
    return static_cast<int32_t>(std::trunc(bounded));
}

// Holds the attribute values until the block can be sized. The initialisers are the values of keys
// the caller leaves out, so an empty list gives a 16 x 16 kernel.
struct ConvolutionCreation {
    int32_t width = 16;
    int32_t height = 16;
    CountedArray elements;
    int32_t special = 0;
    int32_t normalize = 0;
};

// get: the element count, then the address of the weights.
bool ConvElementsHook(KeyCall& call) {
    if (call.phase != KeyPhase::Get) return TakeKeyDefault(call);
    auto* data = static_cast<ConvolutionData*>(call.record);
    AnswerValue(call.list, ConvolutionElements(*data));
    AnswerValue(call.list, static_cast<float*>(data->weights));
    return true;
}

// set: to 1 drops the tables; to anything else builds them, which a block made special has no
// room for.
bool ConvSpecialHook(KeyCall& call) {
    if (call.phase != KeyPhase::Set) return TakeKeyDefault(call);
    auto* data = static_cast<ConvolutionData*>(call.record);
    const auto special = static_cast<uint32_t>(call.list->TakeInt());
    if (special == 1) {
        data->special = 1;
        // The weights and the block's size stay as they are, so a later set to another value can
        // build the tables again.
        std::memset(data->tableOffsets, 0, sizeof data->tableOffsets);
        return true;
    }
    // Tested before anything is written, so a refused set leaves the kernel as it was.
    if (call.object->dataSize < ConvolutionDataSize(false, ConvolutionElements(*data)))
        return false;
    data->special = special;
    BuildConvolutionTables(data);
    return true;
}

// The made offsets point into ConvolutionCreation and the held offsets into ConvolutionData. Of
// these keys only special can be set after creation: the sizes, weights and normalize flag
// determine the tables, and no hook here would rebuild them.
constexpr KeyRow kConvolutionRows[] = {
    {.key = kConvWidthKey,
     .value = KeyValue::Int,
     .places = kOnCreate | kOnGet,
     .made = offsetof(ConvolutionCreation, width),
     .held = offsetof(ConvolutionData, width)},
    {.key = kConvHeightKey,
     .value = KeyValue::Int,
     .places = kOnCreate | kOnGet,
     .made = offsetof(ConvolutionCreation, height),
     .held = offsetof(ConvolutionData, height)},
    {.key = kConvElementsKey,
     .value = KeyValue::Counted,
     .places = kOnCreate | kOnGet,
     .made = offsetof(ConvolutionCreation, elements),
     .hook = ConvElementsHook},
    {.key = kConvSpecialKey,
     .value = KeyValue::Int,
     .places = kOnCreateSetGet,
     .made = offsetof(ConvolutionCreation, special),
     .held = offsetof(ConvolutionData, special),
     .hook = ConvSpecialHook},
    {.key = kConvNormalizeKey,
     .value = KeyValue::Int,
     .places = kOnCreate | kOnGet,
     .made = offsetof(ConvolutionCreation, normalize),
     .held = offsetof(ConvolutionData, normalize)},
};

constexpr KeyTable kConvolutionKeys{.rows = kConvolutionRows};

int32_t ConvolutionCreateSlot(kroobject* kernel, AttributeList* list) {
    ConvolutionCreation creation;
    CreateWithKeys(kConvolutionKeys, kernel, &creation, list);
    ConvolutionShape shape;
    shape.width = creation.width;
    shape.height = creation.height;
    shape.special = creation.special;
    shape.normalize = creation.normalize;
    // Has to come before the product and the copy below: it bounds width x height by
    // kConvMaxElements, so the multiplication cannot overflow.
    CheckConvolutionShape(shape, kernel->context);
    // Count 0 with no address means no weights were given, and the identity pattern is used. Any
    // other pair must be complete, and the copy below relies on RaiseError not returning.
    if (creation.elements.count != 0 || creation.elements.elements != nullptr) {
        // The count must match the kernel: a short array would be read past its end.
        if (creation.elements.elements == nullptr ||
            creation.elements.count != shape.width * shape.height)
            RaiseError(kKroErrorBadArgument, kernel->context);
        std::memcpy(shape.weights, creation.elements.elements,
                    sizeof(float) * static_cast<size_t>(creation.elements.count));
        shape.weightsGiven = true;
    }
    AllocateConvolutionBlock(kernel, shape, kernel->context);
    return 0;
}

void ConvolutionPrepareSlot(kroobject* kernel) {
    // The table slots are offsets: nothing moves with the block.
    (void)kernel;
}

int64_t ConvolutionStoredSize(const kroobject* kernel) {
    return kernel->dataSize;
}

} // namespace

// Turns the weights into integer factors where 256 stands for 1.0. With normalize set they are
// divided by their sum, and what rounding loses goes to the centre. Nine weights of 1 in a 3 x 3
// kernel give 256 / 9 = 28.44, so 28 each and 252 in total; the centre takes the remaining 4 and
// becomes 32.
void ConvolutionFactors(const ConvolutionData& data, int32_t* factors) {
    const int32_t n = ConvolutionElements(data);
    double sum = 1.0;
    if (data.normalize != 0) {
        sum = 0.0;
        for (int32_t i = 0; i < n; ++i)
            sum += data.weights[i];
        // Edge kernels sum to about zero and cannot be divided by it. Four weights of -1 around a
        // 4 give factors of -256 and 1024, total 0, so the remainder of 256 raises the centre to
        // 1280.
        if (sum > -0.001 && sum < 0.001) sum = 1.0;
    }
    // 64 bits, since 256 factors at the limit add up to 2155905024, more than an int32_t holds.
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Rounded by magnitude: a negative weight rounded towards +inf would add to every
        // kernel's gain, so that a sharpening kernel would brighten a flat image.
        const double scaled = 256.0 * double(data.weights[i]) / sum;
        // With 0.49 instead of 0.5 an exact half goes towards zero: 1.5 becomes 1 and -1.5 becomes
        // -1, while 1.6 becomes 2.
        factors[i] = ClampFactor(scaled < 0.0 ? scaled - 0.49 : scaled + 0.49);
        total += factors[i];
    }
    const int64_t remainder = data.normalize != 0 ? 256 - total : 0;
    const int32_t centre = int32_t(data.height / 2 * data.width + data.width / 2);
    // Clamped again because the remainder can push the centre past the limit; in that case the
    // total is no longer 256.
    factors[centre] = ClampFactor(double(factors[centre]) + double(remainder));
}

// Needs the sizes, normalize and weights in place, and a block allocated with room for the tables.
// Table i holds the multiples of factor i: with a factor of 28, entry 10 is 280.
void BuildConvolutionTables(ConvolutionData* data) {
    const int32_t n = ConvolutionElements(*data);
    int32_t factors[kConvMaxElements];
    ConvolutionFactors(*data, factors);
    auto* base = reinterpret_cast<uint8_t*>(data);
    std::memset(data->tableOffsets, 0, sizeof data->tableOffsets);
    for (int32_t i = 0; i < n; ++i) {
        // Counted from the start of the block, not an address, so it stays valid when the block
        // moves or is copied.
        const uint32_t offset = uint32_t(kConvolutionHeaderSize + kConvTableBytes * i);
        data->tableOffsets[i] = offset;
        auto* table = reinterpret_cast<int32_t*>(base + offset);
        for (int32_t j = 0; j < kConvTableLength; ++j)
            table[j] = j * factors[i];
    }
}

// The product is taken in 64 bits, as 70000 x 70000 would overflow 32. Each side is tested too,
// because -4 x -4 would pass as 16 elements.
void CheckConvolutionShape(const ConvolutionShape& shape, LibraryContext* context) {
    const int64_t elements = int64_t{shape.width} * shape.height;
    if (shape.width < 1 || shape.height < 1 || elements > kConvMaxElements)
        RaiseError(kKroErrorBadArgument, context);
}

void AllocateConvolutionBlock(kroobject* kernel, const ConvolutionShape& shape,
                              LibraryContext* context) {
    CheckConvolutionShape(shape, context);
    const int32_t n = shape.width * shape.height;
    const bool special = shape.special == 1;
    // AllocObjectData is passed no size, so dataSize must be set before the call.
    kernel->dataSize = static_cast<int32_t>(ConvolutionDataSize(special, n));
    AllocObjectData(kernel, context);
    auto* data = ConvolutionDataOf(kernel);
    std::memset(data, 0, static_cast<size_t>(kernel->dataSize));
    data->width = static_cast<uint32_t>(shape.width);
    data->height = static_cast<uint32_t>(shape.height);
    data->special = static_cast<uint32_t>(shape.special);
    data->normalize = static_cast<uint32_t>(shape.normalize);
    // Weights given along with special are dropped here; the table offsets stay zero from the
    // memset.
    if (special) return;
    if (shape.weightsGiven) {
        std::memcpy(data->weights, shape.weights, sizeof(float) * static_cast<size_t>(n));
    } else {
        // The first n entries of a 16 x 16 identity, in row order.
        for (int32_t i = 0; i < n; ++i)
            data->weights[i] = i % 17 == 0 ? 1.0f : 0.0f;
    }
    // Last, because the tables are computed from the fields and weights stored above.
    BuildConvolutionTables(data);
}

void InitConvolutionClass(kroobject* kernel) {
    kernel->create = ConvolutionCreateSlot;
    kernel->prepare = ConvolutionPrepareSlot;
    kernel->set = SetWithKeysSlot<kConvolutionKeys>;
    kernel->get = GetWithKeysSlot<kConvolutionKeys>;
    kernel->read = ReadConvolutionFile;
    kernel->write = WriteConvolutionFile;
}

// The block owns nothing outside itself and its table slots are offsets: a byte copy is a
// valid copy.
void RegisterConvolutionClass(kroobject* library) {
    // The size is asked of each object because it depends on the element count and on whether the
    // block was made special.
    RegisterObjectClass(library, kConvolutionTypeId, InitConvolutionClass, kClassDataIsFlat,
                        nullptr, ConvolutionStoredSize);
}

} // namespace kro
