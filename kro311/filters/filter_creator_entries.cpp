// Entries of the interface that make Filter objects from a few host parameters: each turns its
// parameters into the creation keys of one kind (kro311/filters/filter_kind_table.h), with the
// kernels and curve Tables it makes on the spot.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/engine/filter_engine.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/sharpen/unsharp_tables.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro::entry {
namespace {

// Turns plain host parameters into Filter objects, one entry for each ready-made filter. An entry
// runs its work inside Construct, directly or by way of another entry; the work checks the
// parameters, makes a kernel, a curve Table or member filters where needed, and hands a list of
// FilterKey values to CreateFilterOfKind. That step puts the kind in front, writes the keys in
// order and creates the object in the caller's handle. Intermediate objects live in a MadeObjects
// that lasts for one call. Checks come before the objects and arrays that depend on them, so sizes
// are bounded before memory is filled.
constexpr uint32_t kUsmNoiseKey = 0xf1c0a1;
constexpr uint32_t kUsmSmoothingKey = 0xf1b0a1;
constexpr uint32_t kUsmKeepRatiosKey = 0xf1d0a1;
constexpr uint32_t kUsmScreenKey = 0xf1e0a1;
constexpr uint32_t kCfaPhaseKey = 0xf2c071;
constexpr uint32_t kCfaLogarithmicKey = 0xf2d071;
constexpr uint32_t kCfaPassesKey = 0xf2e071;

// The ordered-dither thresholds; a kernel of size N takes the top left N x N corner.
constexpr uint8_t kDitherTable[16][16] = {
    {2, 236, 60, 220, 16, 232, 56, 216, 3, 233, 57, 217, 13, 229, 53, 213},
    {130, 66, 188, 124, 144, 80, 184, 120, 131, 67, 185, 121, 141, 77, 181, 117},
    {34, 194, 18, 252, 48, 208, 32, 248, 35, 195, 19, 249, 45, 205, 29, 245},
    {162, 98, 146, 82, 176, 112, 160, 96, 163, 99, 147, 83, 173, 109, 157, 93},
    {10, 226, 50, 210, 6, 240, 64, 224, 11, 227, 50, 211, 7, 237, 61, 221},
    {138, 74, 178, 114, 134, 70, 192, 128, 139, 75, 179, 115, 135, 71, 189, 125},
    {42, 202, 26, 242, 38, 198, 22, 0, 43, 203, 27, 243, 39, 199, 23, 253},
    {170, 106, 154, 90, 166, 102, 150, 86, 171, 107, 155, 91, 167, 103, 151, 87},
    {4, 234, 58, 218, 14, 230, 54, 214, 1, 235, 59, 219, 15, 231, 55, 215},
    {132, 68, 186, 122, 142, 78, 182, 118, 129, 65, 187, 123, 143, 79, 183, 119},
    {36, 196, 20, 250, 46, 206, 30, 246, 33, 193, 17, 251, 47, 207, 31, 247},
    {164, 100, 148, 84, 174, 110, 158, 94, 161, 97, 145, 81, 175, 111, 159, 95},
    {12, 228, 52, 212, 8, 238, 62, 222, 9, 225, 49, 209, 5, 239, 63, 223},
    {140, 76, 180, 116, 136, 72, 190, 126, 137, 73, 177, 113, 133, 69, 191, 127},
    {44, 204, 28, 244, 40, 200, 24, 254, 41, 201, 25, 241, 37, 197, 21, 255},
    {172, 108, 156, 92, 168, 104, 152, 88, 169, 105, 153, 89, 165, 101, 149, 85},
};

// A creator's size, angle, mode or point outside the range its kind takes.
[[noreturn]] void RefuseRange(LibraryContext* context) {
    // Raised without a Refusal detail, unlike the resolution and sigma checks below, so the caller
    // gets only the out-of-range code.
    RaiseError(kKroErrorOutOfRange, context);
}

// Resolutions in dots per inch: a scale needs both ends above 0.
void RequirePositiveResolutions(std::initializer_list<float> resolutions, LibraryContext* context) {
    // The test is written as a negated "greater than" so that a NaN is refused too, as it fails
    // every comparison. The first bad value ends the loop by raising.
    for (const float resolution : resolutions)
        if (!(resolution > 0.0f))
            RaiseError(kKroErrorOutOfRange, context, Refusal::kFilterResolutionNotPositive);
}

// Gaussian and distance sigmas: 0 is a single tap (no blur, no distance); below it nothing.
void RequireSigmas(std::initializer_list<float> sigmas, LibraryContext* context) {
    // Negated for the same reason as above: a NaN does not pass. Zero and negative zero both
    // compare as >= 0 and are let through.
    for (const float sigma : sigmas)
        if (!(sigma >= 0.0f))
            RaiseError(kKroErrorOutOfRange, context, Refusal::kFilterSigmaNegative);
}

// Objects made on the spot for one creation: released when the creation fails; the filter
// empties the handles it takes over.
struct MadeObjects {
    // Must stay the first member: Construct initialises the struct with the context alone, and the
    // four handles then start empty.
    LibraryContext* context;
    // The Gaussian, dither, loaded or caller-supplied kernel. Its address goes into the key list,
    // so the struct has to outlive the filter's creation.
    kroobject kernel{};
    // The 256-entry curve Table of an unsharp mask; the other creators leave it empty.
    kroobject curve{};
    // First and second member filters of a two-step chain, used only by CreateSmoothResampleFilter
    // when its output resolution differs from the intermediate one.
    kroobject first{};
    kroobject second{};
    // Runs on success as well as on failure. A handle the new filter took over is empty by then,
    // so what gets released here is only what nobody took. Creators that make nothing pass four
    // empty handles through the same calls.
    ~MadeObjects() {
        ReleaseObject(&kernel, context);
        ReleaseObject(&curve, context);
        ReleaseObject(&first, context);
        ReleaseObject(&second, context);
    }
};

// Clears the out handle and runs the creation; on a failure the out handle is left empty.
template <class Make> int32_t Construct(kroobject* library, kroobject* filter, Make&& make) {
    // Done before the library is entered, so the caller's handle is already empty if RunEntryOn
    // itself fails. A null out pointer is skipped here and refused inside, where there is a
    // context to raise the error with.
    if (filter != nullptr) *filter = kroobject{};
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (filter == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
        // Declared outside RunWithCleanup, so the made objects are still alive while the cleanup
        // runs and are released only when this block is left.
        MadeObjects made{context};
        RunWithCleanup(
            context, [&] { make(context, made); },
            [&] {
                // A half-made filter may hold no data, so it is released only when it has data of
                // a positive size. DiscardFailedObject runs in both cases, which is what leaves
                // the out handle empty.
                if (filter->data != nullptr && filter->dataSize > 0) ReleaseObject(filter, context);
                DiscardFailedObject(filter);
            });
    });
}

// Last step for every filter, whether it goes to the caller's handle or to a member handle in
// MadeObjects. The list is a named variable because CreateObject takes its address.
void CreateFilterFrom(kroobject* library, kroobject* filter, const AttributeArguments& keys) {
    AttributeList list = keys.List();
    CreateObject(library, kFilterTypeId, filter, &list);
}

// One key of a creator's list: an integer, a float passed as a double, an address, or an
// address with the count that goes in front of it.
struct FilterKey {
    // Tells which of the fields below hold the value: Int reads number, Real reads real, Address
    // reads address, and Counted reads number and then address. The form must match what the key's
    // reader expects, since the list carries no other sign of a value's type.
    enum class Form { Int, Real, Address, Counted };
    uint32_t key;
    Form form;
    int32_t number = 0; // the integer, or the count before the address
    double real = 0.0;
    // Borrowed, not owned. Creators point it at local arrays, parameters and MadeObjects handles,
    // all of which must stay in place until CreateFilterOfKind returns.
    const void* address = nullptr;
};
// Narrower arguments such as uint8_t and int16_t widen to int32_t here, so an integer value has
// the same width in the list whatever the entry's parameter type was.
FilterKey IntKey(uint32_t key, int32_t value) {
    return {key, FilterKey::Form::Int, value};
}
// Float arguments widen to double here without loss, as the Real form is written with Double.
FilterKey RealKey(uint32_t key, double value) {
    return {key, FilterKey::Form::Real, 0, value};
}
FilterKey AddressKey(uint32_t key, const void* address) {
    return {key, FilterKey::Form::Address, 0, 0.0, address};
}
// The count is in elements, not bytes: four resolutions go in as 4 followed by the address of the
// first.
FilterKey CountedKey(uint32_t key, int32_t count, const void* address) {
    return {key, FilterKey::Form::Counted, count, 0.0, address};
}

// The one build-the-keys-then-create step of every creator: a Filter of `kind` with `keys`,
// in their order.
void CreateFilterOfKind(kroobject* library, kroobject* filter, int32_t kind,
                        std::initializer_list<FilterKey> keys) {
    // Holds the words while the list is built and used, so it has to live until CreateFilterFrom
    // returns.
    AttributeArguments arguments;
    // The kind goes first, ahead of the caller's keys. A width of 5 for a box filter thus becomes:
    // type key, box kind, width key, 5, height key, 5.
    arguments.Word(kFilterTypeKey).Int(kind);
    for (const FilterKey& k : keys) {
        arguments.Word(k.key);
        // There is no default branch: a new Form needs a case here, or its key would be written
        // without a value and the words after it would be read out of step.
        switch (k.form) {
        case FilterKey::Form::Int:
            arguments.Int(k.number);
            break;
        case FilterKey::Form::Real:
            arguments.Double(k.real);
            break;
        case FilterKey::Form::Address:
            arguments.Pointer(k.address);
            break;
        case FilterKey::Form::Counted:
            // Two values follow one key, the count and then the address; swapping them would break
            // the reader's order.
            arguments.Int(k.number).Pointer(k.address);
            break;
        }
    }
    CreateFilterFrom(library, filter, arguments);
}

// The elements are width x height floats, row after row. The product is taken in int32, so callers
// bound both sizes first: at most 16 on a side, or a total of at most kConvMaxElements for a
// kernel given to CreateQuantizationFilter.
void CreateKernel(kroobject* library, kroobject* kernel, int32_t width, int32_t height,
                  const float* elements, int32_t normalize) {
    AttributeArguments keys;
    keys.Word(kConvWidthKey).Int(width);
    keys.Word(kConvHeightKey).Int(height);
    keys.Word(kConvElementsKey).Int(width * height).Pointer(elements);
    keys.Word(kConvNormalizeKey).Int(normalize);
    keys.Word(kConvSpecialKey).Int(0);
    AttributeList list = keys.List();
    CreateObject(library, kConvolutionTypeId, kernel, &list);
}

// A width x height Gaussian kernel; a one-line kernel is centred on width / 2.
void CreateGaussianKernel(kroobject* library, kroobject* kernel, int32_t width, int32_t height,
                          float sigma) {
    // Sizes are widened to size_t before the product. Callers pass widths of at least 2, so there
    // is at least one element to point at.
    std::vector<float> elements(size_t(width) * size_t(height));
    for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i)
            elements[size_t(j) * size_t(width) + size_t(i)] =
                height == 1 ? GaussianWeight(float(i - width / 2), 0.0f, sigma)
                            : GaussianWeightAt(i, j, width, sigma);
    // The normalize flag is 1, so the weights above need not add up to 1 themselves. With a width
    // of 5 the one-line offsets run from -2 to 2; with 4 they run from -2 to 1, giving one more
    // tap on the left.
    CreateKernel(library, kernel, width, height, elements.data(), 1);
}

// The size must not exceed 16, the side of the threshold table. The only caller passes 2, 4, 8 or
// 16.
void CreateDitherKernel(kroobject* library, kroobject* kernel, int32_t size) {
    std::vector<float> elements(size_t(size) * size_t(size));
    // Dividing by 255 maps the bytes to 0..1. For size 2 the elements are 2, 236, 130 and 66 over
    // 255, or about 0.008, 0.925, 0.510 and 0.259.
    for (int32_t r = 0; r < size; ++r)
        for (int32_t c = 0; c < size; ++c)
            elements[size_t(r) * size_t(size) + size_t(c)] = float(kDitherTable[r][c]) / 255.0f;
    // The normalize flag is 0 because these are thresholds to compare with, not weights to be
    // scaled to a sum.
    CreateKernel(library, kernel, size, size, elements.data(), 0);
}

// Allows 0.001 of slack at both ends, so 1.0005 passes and 1.002 does not. The value is not
// clamped, so a caller can still be holding a number slightly outside 0..1. A NaN gives false.
bool InUnitRange(float value) {
    return value >= -0.001f && value <= 1.001f;
}

// The size code's width and sigma for a Gaussian kernel: N = -code holds the width in its two
// lowest digits and sigma x 10 above them.
struct UsmShape {
    // Plain or blurring unsharp mask, chosen by the sign of the size code. It decides whether a
    // kernel is made at all.
    int32_t kind;
    int32_t width;
    // Meaningful only for the blurring kind; the plain kind leaves it at 0.
    float sigma;
};
UsmShape DecodeUsmSize(int32_t sizeCode) {
    // Zero and positive codes are the width itself and ask for the plain kind. The width is not
    // checked here; MakeUnsharpMask does that.
    if (sizeCode >= 0) return {kKroFilterUnsharpMask, sizeCode, 0.0f};
    // Negated in 64 bits, as the lowest int32 has no positive counterpart in 32 bits.
    const int64_t n = -int64_t(sizeCode);
    // Code -1507 gives n = 1507: width 1507 % 100 = 7 and sigma 15 / 10 = 1.5.
    UsmShape shape{kKroFilterUnsharpMaskBlur, int32_t(n % 100), float(n / 100) / 10.0f};
    // True only when the digits above the width are 0, since the smallest sigma a code can hold is
    // 0.1. Sigma then follows from the width: code -5 gives width 5 and sigma 5 / 3, about 1.67.
    if (shape.sigma < 0.01f) {
        if (shape.width == 0) shape.width = 3;
        shape.sigma = float(shape.width) / 3.0f;
    }
    // Only a sigma was given, so the width follows from it and is made odd to have a centre tap.
    // Code -1500 has sigma 1.5: 1.5 x 3.001 cuts to 4, which becomes 5. The clamp holds the result
    // between 3 and 7, so a large sigma does not widen the kernel further.
    if (shape.width == 0) {
        shape.width = int32_t(shape.sigma * 3.001f);
        if (shape.width % 2 == 0) shape.width += 1;
        shape.width = std::clamp(shape.width, 3, 7);
    }
    return shape;
}

// Radii from 8 up all give the widest kernel; the cap keeps the conversion defined.
int32_t OddWidthOfRadius(float radius) {
    // Same rule as in DecodeUsmSize for a code without a width. Radius 1.4 gives 4.2, cut to 4 and
    // raised to 5; radius 0.5 gives 1, which the clamp lifts to 3; radius 2 gives 6 and so 7.
    int32_t w = int32_t(std::min(radius, 8.0f) * 3.001f);
    if (w % 2 == 0) w += 1;
    return std::clamp(w, 3, 7);
}

// The size code (integer part of tenths) x 100 - width, in 64 bits: a radius or width too large
// for any size code gives a value outside int32 rather than an undefined conversion.
int64_t SizeCodeOf(float tenths, int32_t width) {
    constexpr float kLargestTenths = 3.0e7f; // x 100 is past int32 already
    // The negated comparison also catches an infinity, which a huge but finite radius becomes when
    // multiplied by -10. The value returned is one below the int32 range, which the caller's range
    // check refuses.
    if (!(std::fabs(tenths) < kLargestTenths)) return int64_t{INT32_MIN} - 1;
    // Packs what DecodeUsmSize takes apart. Radius 1.5 with width 5 arrives as tenths = -15 and
    // gives -1500 - 5 = -1505, read back as sigma 1.5 and width 5. The cast drops anything finer
    // than a tenth, so -16.67 counts as -16.
    return int64_t(tenths) * 100 - width;
}

void MakeUnsharpMask(kroobject* library, kroobject* filter, MadeObjects& made, int32_t sizeCode,
                     float strength, int32_t component, int32_t pointCount, const float* points,
                     float threshold1, float threshold2) {
    LibraryContext* context = library->context;
    RequireFinite({strength, threshold1, threshold2}, context);
    // From here on only the decoded shape counts. Both unsharp entries meet at this point, one
    // with the host's own code and one with a code packed from a radius.
    UsmShape shape = DecodeUsmSize(sizeCode);
    // Widths 0 and 1 are raised to 3 rather than refused, so size code 0 is a valid request for
    // the smallest usual mask. Widths from 17 up are refused on the next line.
    if (shape.width < 2) shape.width = 3;
    if (shape.width >= 17) RefuseRange(context);
    // A null array is fine as long as the count is 0, which means a curve without points of its
    // own.
    if (pointCount < 0 || (pointCount > 0 && points == nullptr))
        RaiseError(kKroErrorBadArgument, context);
    // Each point is a pair of floats, so three points are six values. The count is doubled in 64
    // bits, and the values are proved finite before the range loop looks at them.
    RequireFiniteArray(points, 2 * int64_t{pointCount}, context);
    for (int32_t i = 0; i < 2 * pointCount; ++i)
        if (!InUnitRange(points[i])) RefuseRange(context);
    // Thresholds outside the range are replaced, not refused: a first threshold of 1.5 becomes 0,
    // and a second one below -0.001 becomes 0.001. The second has no upper limit here.
    if (!InUnitRange(threshold1)) threshold1 = 0.0f;
    if (threshold2 < -0.001f) threshold2 = 0.001f;
    // Only the blurring kind needs a kernel, one row of shape.width taps. For the plain kind
    // made.kernel stays empty and its key is left out of the list below.
    if (shape.kind == kKroFilterUnsharpMaskBlur)
        CreateGaussianKernel(library, &made.kernel, shape.width, 1, shape.sigma);
    {
        AttributeArguments keys;
        // One input, one output and 256 entries: the size FillCurveTable256 writes. The Table has
        // to exist first, because the curve is written straight into its own array.
        keys.Word(kTableArraylengthKey).Int(256);
        keys.Word(kTableResponseDimensionKey).Int(1);
        keys.Word(kTableStimulusDimensionKey).Int(1);
        AttributeList list = keys.List();
        CreateObject(library, kTableTypeId, &made.curve, &list);
    }
    // The strength is passed on times 100, so 1.2 arrives as 120.
    FillCurveTable256(pointCount, points, TableDataOf(&made.curve)->stimulusArrays[0],
                      strength * 100.0f);
    // A local array, read through its address in the threshold key, so it must stay in scope until
    // the filter is created.
    const float thresholds[2] = {threshold1, threshold2};
    // The keys both kinds share, with one width for both sides. The blurring kind puts its kernel
    // between these and the threshold.
    const FilterKey size[] = {
        IntKey(kFilterWidthKey, shape.width), IntKey(kFilterHeightKey, shape.width),
        IntKey(kFilterUsmComponentKey, component), AddressKey(kFilterCurveKey, &made.curve)};
    const FilterKey threshold = CountedKey(kFilterUsmThresholdKey, 2, thresholds);
    if (shape.kind == kKroFilterUnsharpMaskBlur)
        CreateFilterOfKind(library, filter, shape.kind,
                           {size[0], size[1], size[2], size[3],
                            AddressKey(kFilterConvolutionKey, &made.kernel), threshold});
    else
        CreateFilterOfKind(library, filter, shape.kind,
                           {size[0], size[1], size[2], size[3], threshold});
}

void MakeBilevelResample(kroobject* library, kroobject* filter, float x1, float y1, float x2,
                         float y2, float threshold) {
    // Equal resolutions need no resampling: a plain threshold.
    const float resolutions[4] = {x1, y1, x2, y2};
    // Exact comparison on both axes. Going from 600 x 600 to 600 x 600 gives the same keys as
    // CreateThresholdFilter; a difference on one axis alone is enough to take the resampling
    // branch, which carries the threshold along with the four resolutions.
    if (x1 == x2 && y1 == y2)
        CreateFilterOfKind(
            library, filter, kKroFilterQuantize,
            {IntKey(kFilterQuantTypeKey, 1), RealKey(kFilterQuantThresholdKey, threshold)});
    else
        CreateFilterOfKind(library, filter, kKroFilterResample,
                           {IntKey(kFilterSampleTypeKey, 5),
                            CountedKey(kFilterSampleResolutionsKey, 4, resolutions),
                            RealKey(kFilterQuantThresholdKey, threshold)});
}

} // namespace

int32_t CreateBoxFilter(kroobject* library, kroobject* filter, int32_t size) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        // Both ends are allowed, so sizes 2 to 16 pass. The box is square: the one size serves as
        // width and height.
        if (size < 2 || size > 16) RefuseRange(context);
        CreateFilterOfKind(library, filter, kKroFilterBox,
                           {IntKey(kFilterWidthKey, size), IntKey(kFilterHeightKey, size)});
    });
}

int32_t CreateUnsharpMaskFilter(kroobject* library, kroobject* filter, int32_t sizeCode,
                                float strength, int32_t component, int32_t pointCount,
                                const float* points, float threshold1, float threshold2) {
    return Construct(library, filter, [&](LibraryContext*, MadeObjects& made) {
        MakeUnsharpMask(library, filter, made, sizeCode, strength, component, pointCount, points,
                        threshold1, threshold2);
    });
}

int32_t CreateUnsharpMaskFilterRadius(kroobject* library, kroobject* filter, int32_t width,
                                      float strength, int32_t component, float radius,
                                      int32_t pointCount, const float* points, float threshold1,
                                      float threshold2) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects& made) {
        RequireFinite({radius}, context);
        // Three cases pick the size code. A radius above 0 is used as the sigma. One from 0 down
        // to just above -10 asks for a sigma worked out from the width. One of -10 or less asks
        // for the plain kind, without a blur kernel.
        int64_t sizeCode = 0;
        if (radius > 0.0f) {
            // A width the caller did not give is chosen from the radius; a given one is kept.
            // Radius 1.4 alone gives width 5.
            if (width < 1) width = OddWidthOfRadius(radius);
            sizeCode = SizeCodeOf(radius * -10.0f, width);
        } else if (radius > -10.0f) {
            // A third of the width, or 1 when there is no width, which then becomes 3. Width 5
            // gives sigma 1.67, packed in whole tenths as -1605; no width gives -1003.
            const float sigma = width <= 0 ? 1.0f : float(width) / 3.0f;
            if (width <= 0) width = 3;
            sizeCode = SizeCodeOf(sigma * -10.0f, width);
        } else {
            // A positive code, which DecodeUsmSize reads as the plain kind with this width.
            sizeCode = width < 1 ? 3 : width;
        }
        // Must come before the cast to int32 below: it catches both the out-of-range marker of
        // SizeCodeOf and codes that are simply too large.
        if (sizeCode < INT32_MIN || sizeCode > INT32_MAX) RefuseRange(context);
        MakeUnsharpMask(library, filter, made, int32_t(sizeCode), strength, component, pointCount,
                        points, threshold1, threshold2);
    });
}

int32_t CreateAverageFilter(kroobject* library, kroobject* filter, int32_t width,
                            int32_t averageSize, float strength, float sigma1, float sigma2,
                            float sigma3, float cutOff1, float cutOff2) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        RequireFinite({strength, sigma1, sigma2, sigma3, cutOff1, cutOff2}, context);
        // There is no lower limit on averageSize here because small and negative values have a
        // meaning of their own, handled below.
        if (width < 2 || width > 16 || averageSize > 16) RefuseRange(context);
        RequireSigmas({sigma1, sigma2, sigma3}, context);
        // Anything under 2, negative values included, becomes 0 for both the average width and
        // height.
        if (averageSize < 2) averageSize = 0;
        const float sigma[3] = {sigma1, sigma2, sigma3};
        // A cut-off outside 0..1 is replaced by 1 rather than refused, each on its own: 0.4 and 7
        // become 0.4 and 1.
        const float cutOff[2] = {InUnitRange(cutOff1) ? cutOff1 : 1.0f,
                                 InUnitRange(cutOff2) ? cutOff2 : 1.0f};
        CreateFilterOfKind(
            library, filter, kKroFilterAdaptiveAverage,
            {IntKey(kFilterWidthKey, width), IntKey(kFilterHeightKey, width),
             IntKey(kFilterAverageWidthKey, averageSize),
             IntKey(kFilterAverageHeightKey, averageSize), CountedKey(kFilterSigmaKey, 3, sigma),
             RealKey(kFilterStrengthKey, strength), CountedKey(kFilterAdaptCutOffKey, 2, cutOff)});
    });
}

int32_t CreateConvolutionFilter(kroobject* library, kroobject* filter, int32_t width,
                                int32_t height, const float* elements, uint8_t normalize) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects& made) {
        // Checked before the finite test, which reads the array. The sizes are bounded in between,
        // so no more than 15 x 15 = 225 elements are read.
        if (elements == nullptr) RaiseError(kKroErrorBadArgument, context);
        if (width < 2 || width > 15 || height < 2 || height > 15) RefuseRange(context);
        RequireFiniteArray(elements, int64_t{width} * height, context);
        // The kernel object is made first because the filter's only key besides its kind is the
        // address of this handle. The caller's normalize byte is passed on as it is.
        CreateKernel(library, &made.kernel, width, height, elements, normalize);
        CreateFilterOfKind(library, filter, kKroFilterConvolution,
                           {AddressKey(kFilterConvolutionKey, &made.kernel)});
    });
}

int32_t CreateConvolutionFilter1D(kroobject* library, kroobject* filter, int32_t width,
                                  float sigma) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects& made) {
        RequireFinite({sigma}, context);
        if (width < 2 || width > 15) RefuseRange(context);
        RequireSigmas({sigma}, context);
        // A height of 1 makes a single row of taps for the separable kind, unlike
        // CreateGaussianResampleFilter, which builds a square.
        CreateGaussianKernel(library, &made.kernel, width, 1, sigma);
        CreateFilterOfKind(library, filter, kKroFilterSeparableConvolution,
                           {AddressKey(kFilterConvolutionKey, &made.kernel)});
    });
}

int32_t CreateResampleFilter(kroobject* library, kroobject* filter, int32_t sampleType,
                             float inputXResolution, float inputYResolution,
                             float outputXResolution, float outputYResolution) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        RequireFinite({inputXResolution, inputYResolution, outputXResolution, outputYResolution},
                      context);
        RequirePositiveResolutions(
            {inputXResolution, inputYResolution, outputXResolution, outputYResolution}, context);
        // The order is input x, input y, output x, output y. The resampling and rotating creators
        // all fill their four resolutions this way.
        const float resolutions[4] = {inputXResolution, inputYResolution, outputXResolution,
                                      outputYResolution};
        // The sample type goes into the list as the host gave it; the checks above cover the
        // resolutions only.
        CreateFilterOfKind(library, filter, kKroFilterResample,
                           {IntKey(kFilterSampleTypeKey, sampleType),
                            CountedKey(kFilterSampleResolutionsKey, 4, resolutions)});
    });
}

int32_t CreateRotateFilter(kroobject* library, kroobject* filter, float angleDegrees,
                           int32_t rotateType, float inputXResolution, float inputYResolution,
                           float outputXResolution, float outputYResolution, float sourceX,
                           float sourceY, float sourceWidth, float sourceHeight) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        RequireFinite({angleDegrees, inputXResolution, inputYResolution, outputXResolution,
                       outputYResolution, sourceX, sourceY, sourceWidth, sourceHeight},
                      context);
        // Both limits are allowed, so exactly 45 degrees passes in either direction.
        if (!(angleDegrees >= -45.0f && angleDegrees <= 45.0f)) RefuseRange(context);
        // Nearest (1) and bilinear (2) are the rotations there are: no image would serve another.
        if (rotateType != 1 && rotateType != 2) RefuseRange(context);
        RequirePositiveResolutions(
            {inputXResolution, inputYResolution, outputXResolution, outputYResolution}, context);
        const float resolutions[4] = {inputXResolution, inputYResolution, outputXResolution,
                                      outputYResolution};
        // Origin first, then size. The four values are checked for being finite and nothing more,
        // so a negative origin or size gets past this point.
        const float source[4] = {sourceX, sourceY, sourceWidth, sourceHeight};
        // The angle is turned from degrees into radians, keeping its sign: 45 degrees becomes
        // about 0.785.
        CreateFilterOfKind(library, filter, kKroFilterRotate,
                           {IntKey(kFilterRotateTypeKey, rotateType),
                            CountedKey(kFilterRotateResolutionsKey, 4, resolutions),
                            CountedKey(kFilterRotateSourceKey, 4, source),
                            RealKey(kFilterRotateAngleKey, 6.2831855f * angleDegrees / 360.0f)});
    });
}

int32_t CreateThresholdFilter(kroobject* library, kroobject* filter, float threshold) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        RequireFinite({threshold}, context);
        // Quantize type 1 compares with one threshold. The same kind serves several creators here,
        // told apart by this type number, so the type key goes into each of their lists.
        CreateFilterOfKind(
            library, filter, kKroFilterQuantize,
            {IntKey(kFilterQuantTypeKey, 1), RealKey(kFilterQuantThresholdKey, threshold)});
    });
}

int32_t CreateQuantizationFilter(kroobject* library, int32_t count, std::va_list* arguments) {
    // The out handle is itself the first variable argument and is read before Construct, which has
    // to clear it. With a count of 0 or less nothing is read, and the null pointer makes Construct
    // refuse the call.
    kroobject* filter = count > 0 ? va_arg(*arguments, kroobject*) : nullptr;
    // The number of arguments after the handle. Every later va_arg must have a call to next in
    // front of it, since reading past the arguments passed is undefined. A caller-supplied matrix
    // needs a count of 5: handle, kind, width, height and elements.
    int32_t left = count - 1;
    auto next = [&](LibraryContext* context) {
        if (left-- <= 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kQuantizationTooFewArguments);
    };
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects& made) {
        next(context);
        const int32_t kind = va_arg(*arguments, int32_t);
        // Every form dithers by a matrix kernel (type 4) but the diffusing subtypes (type 5).
        bool diffusion = false;
        switch (kind) {
        case 1: {
            next(context);
            // Arguments are read one per statement, so they are taken in the order the host passed
            // them.
            const int32_t subtype = va_arg(*arguments, int32_t);
            if (subtype >= 0 && subtype <= 3) {
                // The shift gives the matrix side: subtypes 0, 1, 2 and 3 make 2, 4, 8 and 16, the
                // last being the whole threshold table.
                CreateDitherKernel(library, &made.kernel, 2 << subtype);
            } else if (subtype == 4 || subtype == 5) {
                // No kernel is made for these two, and both lead to the same keys below.
                diffusion = true;
            } else {
                RefuseRange(context);
            }
            break;
        }
        case 2: {
            next(context);
            const int32_t width = va_arg(*arguments, int32_t);
            next(context);
            const int32_t height = va_arg(*arguments, int32_t);
            next(context);
            const auto* elements = va_arg(*arguments, const float*);
            // The product is taken in 64 bits so that two large sizes cannot wrap round to a small
            // total. A single row or column is allowed, unlike in CreateConvolutionFilter.
            if (width < 1 || height < 1 || int64_t(width) * height > kConvMaxElements)
                RaiseError(kKroErrorBadArgument, context, Refusal::kQuantizationKernelSize);
            if (elements == nullptr)
                RaiseError(kKroErrorBadArgument, context, Refusal::kQuantizationNoKernel);
            RequireFiniteArray(elements, int64_t{width} * height, context,
                               Refusal::kQuantizationKernelNotFinite);
            // The elements are kept as given, with the normalize flag at 0, as for the built-in
            // dither matrices.
            CreateKernel(library, &made.kernel, width, height, elements, 0);
            break;
        }
        case 3: {
            next(context);
            const auto* name = va_arg(*arguments, const char*);
            if (name == nullptr)
                RaiseError(kKroErrorBadArgument, context, Refusal::kQuantizationNoKernelName);
            // Loads a stored object by name into the kernel handle, in place of making one.
            AttributeArguments load;
            load.Word(kKroKeyObjectName).Text(name);
            load.Word(kKroKeyObjectKind).Int(kKroKindFilters);
            load.Word(kKroKeyFileForm).Int(kKroFormBinary);
            AttributeList list = load.List();
            LoadObjectInto(library, &made.kernel, &list);
            // A name alone does not tell the class of what was loaded. If it is not a Convolution
            // the error leaves through Construct, and the object just loaded is released with the
            // other made ones.
            if (made.kernel.typeId != kConvolutionTypeId) RaiseError(kKroErrorWrongClass, context);
            break;
        }
        default:
            RaiseError(kKroErrorBadArgument, context, Refusal::kQuantizationKindUnknown);
        }
        // The matrix forms have filled made.kernel by now; the diffusing form has not, so its list
        // must not name the kernel.
        if (diffusion)

            CreateFilterOfKind(library, filter, kKroFilterQuantize,
                               {IntKey(kFilterQuantTypeKey, 5), IntKey(kFilterQuantSubtypeKey, 1)});
        else
            CreateFilterOfKind(
                library, filter, kKroFilterQuantize,
                {IntKey(kFilterQuantTypeKey, 4), AddressKey(kFilterConvolutionKey, &made.kernel)});
    });
}

int32_t CreateFilterChain(kroobject* library, kroobject* filter, int32_t filterCount,
                          kroobject* const* filters) {
    return Construct(library, filter, [&](LibraryContext*, MadeObjects&) {
        // The count is written twice, once under its own key and once in front of the array, and
        // the two must agree. The array holds addresses of Filter handles, not the handles
        // themselves.
        CreateFilterOfKind(library, filter, kKroFilterChain,
                           {IntKey(kFilterChainCountKey, filterCount),
                            CountedKey(kFilterChainFiltersKey, filterCount, filters)});
    });
}

int32_t CreateGaussianResampleFilter(kroobject* library, kroobject* filter, int32_t width,
                                     float sigma, float inputResolution, float outputResolution) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects& made) {
        RequireFinite({sigma, inputResolution, outputResolution}, context);
        if (width < 2 || width > 15) RefuseRange(context);
        RequireSigmas({sigma}, context);
        RequirePositiveResolutions({inputResolution, outputResolution}, context);
        // Width times width, so the kernel covers both directions at once.
        CreateGaussianKernel(library, &made.kernel, width, width, sigma);
        // One resolution per side is repeated for x and y, as the key takes four values.
        const float resolutions[4] = {inputResolution, inputResolution, outputResolution,
                                      outputResolution};
        // Sample type 4 is the one given a kernel in this code; CreateSmoothResampleFilter uses it
        // for its first step too.
        CreateFilterOfKind(library, filter, kKroFilterResample,
                           {IntKey(kFilterSampleTypeKey, 4),
                            AddressKey(kFilterConvolutionKey, &made.kernel),
                            CountedKey(kFilterSampleResolutionsKey, 4, resolutions)});
    });
}

int32_t CreateSmoothResampleFilter(kroobject* library, kroobject* filter, float inputResolution,
                                   float intermediateResolution, float outputResolution) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects& made) {
        RequireFinite({inputResolution, intermediateResolution, outputResolution}, context);
        RequirePositiveResolutions({inputResolution, intermediateResolution, outputResolution},
                                   context);
        // From 600 to an intermediate 200 the sigma is 600 / 400 = 1.5, so the span below is 4 and
        // the kernel is 4 x 4.
        const float sigma = inputResolution / (2.0f * intermediateResolution);
        // The kernel's size, compared before it is converted: a sigma past any kernel (an
        // intermediate resolution of 0) has none.
        const float span = 1.0f + 2.0f * sigma;
        // A span under 2 means sigma is under 0.5, that is, an intermediate resolution above the
        // input one: 300 to 400 gives a span of 1.75 and is refused. Equal resolutions give
        // exactly 2 and pass.
        if (!(span >= 2.0f) || !std::isfinite(sigma)) RefuseRange(context);
        // The size is capped at 7, reached when the input is at least six times the intermediate
        // resolution. The sigma is not capped with it.
        const int32_t n = span >= 7.0f ? 7 : int32_t(span);
        CreateGaussianKernel(library, &made.kernel, n, n, sigma);
        const float first[4] = {inputResolution, inputResolution, intermediateResolution,
                                intermediateResolution};
        // When the intermediate resolution is already the wanted one, the first step is the whole
        // filter and goes straight into the caller's handle. Otherwise it goes into a made handle,
        // to become a chain member.
        const bool single = intermediateResolution == outputResolution;
        CreateFilterOfKind(library, single ? filter : &made.first, kKroFilterResample,
                           {IntKey(kFilterSampleTypeKey, 4),
                            AddressKey(kFilterConvolutionKey, &made.kernel),
                            CountedKey(kFilterSampleResolutionsKey, 4, first)});
        if (single) return;
        const float second[4] = {intermediateResolution, intermediateResolution, outputResolution,
                                 outputResolution};
        // The second step has no kernel; it goes from the intermediate resolution to the output
        // one with sample type 2.
        CreateFilterOfKind(
            library, &made.second, kKroFilterResample,
            {IntKey(kFilterSampleTypeKey, 2), CountedKey(kFilterSampleResolutionsKey, 4, second)});
        // The order matters: the smoothing step comes first, and its output resolution is the
        // second step's input. Both members must exist before the chain is created.
        kroobject* members[2] = {&made.first, &made.second};
        CreateFilterOfKind(
            library, filter, kKroFilterChain,
            {IntKey(kFilterChainCountKey, 2), CountedKey(kFilterChainFiltersKey, 2, members)});
    });
}

int32_t CreateBilevelResampleFilterSquare(kroobject* library, kroobject* filter,
                                          float inputResolution, float outputResolution,
                                          float threshold) {
    // Not wrapped in Construct, as the entry called here does that along with all the checks.
    return CreateBilevelResampleFilter(library, filter, inputResolution, inputResolution,
                                       outputResolution, outputResolution, threshold);
}

int32_t CreateBilevelResampleFilter(kroobject* library, kroobject* filter, float inputXResolution,
                                    float inputYResolution, float outputXResolution,
                                    float outputYResolution, float threshold) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        RequireFinite(
            {inputXResolution, inputYResolution, outputXResolution, outputYResolution, threshold},
            context);
        RequirePositiveResolutions(
            {inputXResolution, inputYResolution, outputXResolution, outputYResolution}, context);
        // The checks above come first because the helper tests nothing itself; it only chooses
        // between a plain threshold and resampling.
        MakeBilevelResample(library, filter, inputXResolution, inputYResolution, outputXResolution,
                            outputYResolution, threshold);
    });
}

int32_t CreateChannelMixFilter(kroobject* library, kroobject* filter, const float* weights) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        // Exactly three weights are read, so the host's array must hold at least that many.
        if (weights == nullptr) RaiseError(kKroErrorBadArgument, context);
        RequireFiniteArray(weights, 3, context);
        CreateFilterOfKind(
            library, filter, kKroFilterQuantize,
            {IntKey(kFilterQuantTypeKey, 2), CountedKey(kFilterQuantWeightsKey, 3, weights)});
    });
}

int32_t CreateDepthReductionFilter(kroobject* library, kroobject* filter, float depthValue) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        RequireFinite({depthValue}, context);
        // Quantize type 3 takes its value under the parameter key, not the threshold key used by
        // type 1.
        CreateFilterOfKind(
            library, filter, kKroFilterQuantize,
            {IntKey(kFilterQuantTypeKey, 3), RealKey(kFilterQuantParameterKey, depthValue)});
    });
}

int32_t CreateUsmDescreenFilter(kroobject* library, kroobject* filter, int32_t size, float strength,
                                int32_t noiseLevel, int32_t smoothing, int32_t component,
                                int32_t screenRuling, int32_t keepRatios, const float* toneWeights,
                                const float* channelWeights, const float* channelAmounts) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        RequireFinite({strength}, context);
        // The three arrays go in as bare addresses with no count in front, so the list does not
        // say how long they are. Only the strength is checked here; size, levels and ruling are
        // passed on as given.
        CreateFilterOfKind(
            library, filter, kKroFilterUsmDescreen,
            {IntKey(kFilterWidthKey, size), IntKey(kFilterHeightKey, size),
             RealKey(kFilterStrengthKey, strength), IntKey(kUsmNoiseKey, noiseLevel),
             IntKey(kUsmSmoothingKey, smoothing), IntKey(kUsmKeepRatiosKey, keepRatios),
             IntKey(kFilterUsmComponentKey, component), IntKey(kUsmScreenKey, screenRuling),
             AddressKey(kFilterUsmTonesKey, toneWeights),
             AddressKey(kFilterUsmRowBKey, channelWeights),
             AddressKey(kFilterUsmRowAKey, channelAmounts)});
    });
}

int32_t CreateOrientationFilter(kroobject* library, kroobject* filter, int32_t mode,
                                int32_t mirrorX, int32_t mirrorY, int32_t tiling, int32_t budget) {
    return Construct(library, filter, [&](LibraryContext* context, MadeObjects&) {
        // Four modes pass: -1, 0, 1 and 2.
        if (mode < -1 || mode > 2) RefuseRange(context);
        // The five orientation keys follow one another 0x1000 apart.
        auto nth = [](uint32_t i) { return kFilterOrientation1Key + 0x1000 * i; };
        CreateFilterOfKind(library, filter, kKroFilterOrientation,
                           {IntKey(nth(0), mode), IntKey(nth(1), mirrorX), IntKey(nth(2), mirrorY),
                            IntKey(nth(3), tiling), IntKey(nth(4), budget)});
    });
}

int32_t CreateLut16Filter(kroobject* library, kroobject* filter, uint8_t depth) {
    return Construct(library, filter, [&](LibraryContext*, MadeObjects&) {
        // Quantize type 6, with the byte widened to an integer.
        CreateFilterOfKind(library, filter, kKroFilterQuantize,
                           {IntKey(kFilterQuantTypeKey, 6), IntKey(kFilterQuantByteKey, depth)});
    });
}

int32_t CreateChannelSelectFilter(kroobject* library, kroobject* filter, int32_t count,
                                  const int32_t* channels, const int32_t* invert) {
    return Construct(library, filter, [&](LibraryContext*, MadeObjects&) {
        // One count serves both arrays, so invert needs an entry for each entry of channels.
        // Quantize type 7 reads them under two separate list keys.
        CreateFilterOfKind(library, filter, kKroFilterQuantize,
                           {IntKey(kFilterQuantTypeKey, 7),
                            CountedKey(kFilterQuantListAKey, count, channels),
                            CountedKey(kFilterQuantListBKey, count, invert)});
    });
}

int32_t CreateDeblockingFilter(kroobject* library, kroobject* filter) {
    return Construct(library, filter, [&](LibraryContext*, MadeObjects&) {
        // There is nothing to set, so the list holds only the kind that CreateFilterOfKind writes
        // itself.
        CreateFilterOfKind(library, filter, kKroFilterDeblocking, {});
    });
}

int32_t CreateAdaptiveFilter(kroobject* library, kroobject* filter, int16_t logarithmic,
                             int16_t phase, int16_t passes) {
    return Construct(library, filter, [&](LibraryContext*, MadeObjects&) {
        // The keys go in with the phase first, while the parameters start with logarithmic. All
        // three have the same type, so the compiler would not notice a swap.
        CreateFilterOfKind(library, filter, kKroFilterCfaInterpolation,
                           {IntKey(kCfaPhaseKey, phase), IntKey(kCfaLogarithmicKey, logarithmic),
                            IntKey(kCfaPassesKey, passes)});
    });
}

int32_t CreateNoiseReductionFilter(kroobject* library, kroobject* filter, int32_t flags) {
    return Construct(library, filter, [&](LibraryContext*, MadeObjects&) {
        // The width is fixed at 3, and the caller's flags travel under the edge width key.
        CreateFilterOfKind(library, filter, kKroFilterNoiseReduction,
                           {IntKey(kFilterWidthKey, 3), IntKey(kFilterEdgeWidthKey, flags)});
    });
}

int32_t CreateHueSmoothingFilter(kroobject* library, kroobject* filter, int32_t value) {
    return Construct(library, filter, [&](LibraryContext*, MadeObjects&) {
        // The width is fixed at 5; the caller's value goes under the smoothing width key and is
        // not checked here.
        CreateFilterOfKind(library, filter, kKroFilterHueSmoothing,
                           {IntKey(kFilterWidthKey, 5), IntKey(kFilterSmoothWidthKey, value)});
    });
}

} // namespace kro::entry
