// Writes "setup.311" entry by entry through the library's own save, each entry appended to the
// file the first one starts.
#include "tools/setup_file/setup_file_writer.h"

#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/setup/setup_file.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/exports/postscript_resources.h"

namespace kro::setup_file {

namespace {

// Both the declared array length and the fill loop in SaveLimitTable use this number, so the loop
// covers exactly the entries the table was created with.
constexpr int32_t kLimitEntries = 264;

// Index values 0, step, ..., with 255 as the last when the steps do not end on it.
std::vector<int32_t> AxisOf(int32_t step) {
    // The loop stops before 255 and the last value is pushed apart, so 255 appears exactly once
    // whether or not the steps reach it. Step 15 gives 0, 15, ..., 240, 255 (18 values); step 16
    // gives 17 values, the last interval being 15 wide. The step must be positive, or the loop
    // would not advance.
    std::vector<int32_t> axis;
    for (int32_t v = 0; v < 255; v += step)
        axis.push_back(v);
    axis.push_back(255);
    return axis;
}

// The keys of a float grid of `axes` equal axes and `outputs` outputs.
void GridKeys(AttributeArguments& keys, const std::vector<int32_t>& axis, int32_t axes,
              int32_t outputs) {
    const int32_t n = int32_t(axis.size());
    keys.Word(kTable4dStimulusDimensionKey).Int(axes);
    keys.Word(kTable4dResponseDimensionKey).Int(outputs);
    keys.Word(kTable4dStimuliNumbersKey);
    // Four sizes are written whatever the number of axes, and an unused axis counts as one node:
    // three axes of 18 values give 18, 18, 18, 1.
    for (int32_t k = 0; k < 4; ++k)
        keys.Int(k < axes ? n : 1);
    keys.Word(ArraysKey(kTable4dIndexArrays1Key, axes));
    // Each axis gets its count and a pointer to the same values. The pointers lead into the
    // caller's vector, which therefore has to stay alive until SaveEntry has created the object.
    for (int32_t k = 0; k < axes; ++k)
        keys.Int(n).Pointer(axis.data());
    keys.Word(kTable4dArrayLengthKey).Int(-1);
}

void Codes(AttributeArguments& keys, uint32_t infoCode, uint32_t stimulusClass,
           uint32_t stimulusSpace, uint32_t responseSpace) {
    // Both code lists are written with all five slots, because a slot's position gives its
    // meaning: the class goes first and the space last.
    keys.Word(kInfoCodeKey).Int(int32_t(infoCode));
    keys.Word(kStimulusCodesKey).Word(stimulusClass).Word(0).Word(0).Word(0).Word(stimulusSpace);
    keys.Word(kResponseCodesKey).Word(0).Word(0).Word(0).Word(0).Word(responseSpace);
}

// Creates the object the keys describe into the handle (the keys start with the type id and the
// handle), lets `fill` write its data
// and appends it to the file (the first entry starts the file).
template <class Fill>
int32_t SaveEntry(kroobject* library, kroobject* handle, const AttributeArguments& keys,
                  bool append, Fill&& fill) {
    // Creating, filling and saving share one RunEntry call, whose result is what the callers test
    // before they go on to the next entry.
    LibraryContext* context = library->context;
    const int32_t result = RunEntry(context, [&] {
        AttributeList list = keys.List();
        // The handle reaches the creation only through the keys, so the keys must point to the
        // same handle that is passed to this function; fill and the save work on that one.
        CreateObjectFromList(library, &list);
        fill(handle);
        // The leading 9 counts the arguments after it, the handle and four pairs of key and value.
        // Adding or dropping a pair means changing it.
        SaveObjectKeys(9, handle, kObjectNameKey, kSetupFileName, kFileFormKey,
                       int32_t{kFormBinary}, kObjectKindKey, int32_t{kKindSetup}, kAppendToFileKey,
                       int32_t{append ? 1 : 0});
    });
    // Reached after success and failure alike, since the handle is a local of the calling function
    // and the object is of no use once it is saved.
    ReleaseObject(handle, context);
    return result;
}

// The ColorBook grid's CMYK nodes: a plain grey-component formula from the node's L*, a*, b*
// (the index reads them; the values are for completeness only).
void FillColorBookNodes(kroobject* grid) {
    Table4dData& t = *Table4dDataOf(grid);
    for (int32_t k = 0; k < t.stimuliNumbers[2]; ++k)
        for (int32_t j = 0; j < t.stimuliNumbers[1]; ++j)
            for (int32_t i = 0; i < t.stimuliNumbers[0]; ++i) {
                const int32_t at[4] = {i, j, k, 0};
                // The node's place comes from the library, so the loops need not follow the
                // storage order. The fourth index stays 0 because a grid of three axes has size 1
                // there.
                const int64_t node = Table4dNodeIndex(t, at);
                // Index values of 0 to 255 become L* of 0 to 100, and a* and b* of -128 to 127.
                // The node at 0, 128, 128 has L* 0 and neutral a* and b*, which gives 100, 100,
                // 100 and 50.
                const float l = float(t.indexArrays[0][i]) / 2.55f;
                const float a = float(t.indexArrays[1][j] - 128);
                const float b = float(t.indexArrays[2][k] - 128);
                const float grey = 100.0f - l;
                t.dataArrays[0][node] = grey - a / 4;
                t.dataArrays[1][node] = grey + a / 4;
                t.dataArrays[2][node] = grey + b / 4;
                t.dataArrays[3][node] = grey / 2;
            }
}

// The input polynomials' terms to fit: every term of total degree up to the polynomial's
// degree, marked 1.0 in every output (the fit takes the marked terms and shares them).
void FillFitTerms(kroobject* polynom, int32_t polynomDegree) {
    PolynomData& p = *PolynomDataOf(polynom);
    const int32_t side = polynomDegree + 1;
    for (int32_t t = 0; t < p.terms; ++t) {
        // The term number is read as three digits in base side, one exponent per input. With
        // degree 3 the side is 4: term 6 is 2 + 1 * 4, total degree 3, and is marked; term 27 is 3
        // + 2 * 4 + 1 * 16, total degree 6, and gets 0.
        const int32_t degree = t % side + (t / side) % side + t / (side * side);
        for (int32_t c = 0; c < 3; ++c)
            p.coefficients[c][t] = degree <= polynomDegree ? 1.0f : 0.0f;
    }
}

int32_t SavePolynom(kroobject* library, uint32_t infoCode, uint32_t deviceClass, int32_t degree,
                    bool append) {
    kroobject polynom{};
    AttributeArguments keys;
    keys.Word(kPolynomTypeId).Pointer(&polynom);
    keys.Word(kPolynomDimensionKey).Int(3);
    // The fourth degree is 0 because the polynomial has three inputs.
    keys.Word(kPolynomDegreesKey).Int(degree).Int(degree).Int(degree).Int(0);
    Codes(keys, infoCode, deviceClass, color_space::kRGB, color_space::kXYZ);
    // The fill needs the very degree given in the keys, as it splits the term numbers by it.
    return SaveEntry(library, &polynom, keys, append,
                     [degree](kroobject* handle) { FillFitTerms(handle, degree); });
}

// There is no append parameter: a device grid always joins a file that an earlier entry has begun.
// The fill is empty, so the entry supplies its axes and codes and no node values.
int32_t SaveDeviceGrid(kroobject* library, uint32_t infoCode, int32_t step) {
    kroobject grid{};
    const std::vector<int32_t> axis = AxisOf(step);
    AttributeArguments keys;
    keys.Word(kTable4dTypeId).Pointer(&grid);
    GridKeys(keys, axis, 3, 3);
    Codes(keys, infoCode, 0, color_space::kRGB, color_space::kXYZ);
    return SaveEntry(library, &grid, keys, true, [](kroobject*) {});
}

int32_t SaveLimitTable(kroobject* library, uint32_t infoCode, float limit) {
    kroobject table{};
    AttributeArguments keys;
    keys.Word(kTableTypeId).Pointer(&table);
    // With no stimulus dimension the table is three plain response arrays, each holding the same
    // limit in every entry.
    keys.Word(kTableStimulusDimensionKey).Int(0);
    keys.Word(kTableResponseDimensionKey).Int(3);
    keys.Word(kTableArraylengthKey).Int(kLimitEntries);
    Codes(keys, infoCode, 0, 0, color_space::kRGB);
    return SaveEntry(library, &table, keys, true, [limit](kroobject* handle) {
        TableData& t = *TableDataOf(handle);
        for (int32_t c = 0; c < 3; ++c) {
            t.responseMinima[c] = 0.0f;
            t.responseMaxima[c] = 255.0f;
            for (int32_t i = 0; i < kLimitEntries; ++i)
                t.responseArrays[c][i] = limit;
        }
    });
}

} // namespace

// The node count grows with the power of the axes: step 15 on three axes makes 18^3 = 5832 nodes,
// step 17 on four axes 16^4 = 65536, each with five outputs. No node values are filled in.
int32_t SaveSpaceGrid(kroobject* library, uint32_t space, int32_t axes, int32_t step, bool append) {
    kroobject grid{};
    const std::vector<int32_t> axis = AxisOf(step);
    AttributeArguments keys;
    keys.Word(kTable4dTypeId).Pointer(&grid);
    GridKeys(keys, axis, axes, 5);
    Codes(keys, kPostScriptGridInfoCode, 0, space, space);
    return SaveEntry(library, &grid, keys, append, [](kroobject*) {});
}

int32_t SaveColorBookGrid(kroobject* library, int32_t step, bool append) {
    kroobject grid{};
    const std::vector<int32_t> axis = AxisOf(step);
    AttributeArguments keys;
    keys.Word(kTable4dTypeId).Pointer(&grid);
    GridKeys(keys, axis, 3, 4);
    Codes(keys, setup_entry::kColorBookGrid, 0, color_space::kLab, color_space::kCMYK);
    return SaveEntry(library, &grid, keys, append, FillColorBookNodes);
}

int32_t WritePostScriptGrids(kroobject* library) {
    // Passing false here is what starts the file afresh; the CMYK grid must follow with true or it
    // would replace the RGB one.
    const int32_t failed = SaveSpaceGrid(library, color_space::kRGB, 3, 15, false);
    return failed != 0 ? failed : SaveSpaceGrid(library, color_space::kCMYK, 4, 17, true);
}

int32_t SaveInputDeviceEntries(kroobject* library, const InputDeviceEntries& input, bool append) {
    const struct {
        uint32_t infoCode;
        uint32_t deviceClass;
        int32_t degree;
    } polynoms[] = {
        {setup_entry::kReflectivePolynom, device_class::kScanner, input.scannerDegree},
        {setup_entry::kReflectivePolynom, device_class::kCamera, input.cameraDegree},
        {setup_entry::kTransparentPolynom, device_class::kScanner, input.transparentDegree}};
    int32_t failed = 0;
    for (const auto& p : polynoms) {
        if (failed == 0) failed = SavePolynom(library, p.infoCode, p.deviceClass, p.degree, append);
        // The caller's choice holds for the first polynomial alone. From then on entries are
        // appended, otherwise each would wipe out those before it.
        append = true;
    }
    const struct {
        uint32_t infoCode;
        int32_t step;
    } grids[] = {{setup_entry::kReflectiveGrid, input.reflectiveGridStep},
                 {setup_entry::kTransparentGrid, input.transparentGridStep}};
    for (const auto& g : grids)
        if (failed == 0) failed = SaveDeviceGrid(library, g.infoCode, g.step);
    // Relies on the four InfoCodes being consecutive and on input.limits having the same order.
    // The loop ends at the first failure, and that code is answered.
    for (uint32_t k = 0; k < 4 && failed == 0; ++k)
        failed = SaveLimitTable(library, setup_entry::kTransparentLowerLimits + k, input.limits[k]);
    return failed;
}

int32_t WriteSetupFile(kroobject* library) {
    // The grids must come first because they begin the file; the later calls all append. A
    // complete run saves twelve entries: two grids, the ColorBook grid, three polynomials, two
    // device grids and four limit tables.
    int32_t failed = WritePostScriptGrids(library);
    if (failed == 0) failed = SaveColorBookGrid(library, 16, true);
    return failed != 0 ? failed : SaveInputDeviceEntries(library, InputDeviceEntries{}, true);
}

} // namespace kro::setup_file
