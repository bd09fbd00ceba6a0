// Target lists and measurement Tables made by hand for the layout, patch-check and chart-image
// tests.
#ifndef KRO311_TESTS_PROFILEGEN_LAYOUTS_TARGET_LAYOUT_FIXTURE_H
#define KRO311_TESTS_PROFILEGEN_LAYOUTS_TARGET_LAYOUT_FIXTURE_H

#include <array>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro::test {

// Turns plain rows of patch data into list and table objects, so that a test states only device
// values, colors and marks. Both makers create the object first, then set the ranges and copy the
// samples through its data pointer, keeping the order of the patches. Run executes a library call
// and returns its code, and Mark reads back through Entry what a check has written. A failed
// ASSERT inside a maker leaves only the maker, and the calling test goes on.
struct ListPatch {
    uint8_t sheet, column, row;
    // Values left out in braces become 0. MakeList reads only the first `channels` of them, so a
    // list can have at most six device channels.
    std::array<float, 6> device;
    std::array<float, 3> color; // Lab, or XYZ for an XYZ list
    // Being last with a default, the mark can be left out of the braces.
    uint32_t mark = kGoodPatch;
};

// Four device values at most; in a table of three channels the fourth is not read.
struct MeasuredPatch {
    std::array<float, 4> device;
    std::array<float, 3> xyz;
};

class TargetLayoutTest : public ProfileGenTest {
  protected:
    // The tests expect 0 for success and 1 for a refusal, with the reason then read through
    // LastError.
    template <class F> int32_t Run(F&& work) { return RunEntry(context(), work); }

    // A list of Location, the device space (`channels`), Lab or XYZ and PatchMark; Location
    // maxima (sheets, columns, rows), device range 0..deviceMaximum.
    void MakeList(kroobject* list, uint32_t space, int32_t channels,
                  const std::vector<ListPatch>& patches, std::array<float, 3> locationMaxima,
                  uint32_t colorSpace = color_space::kLab, float deviceMaximum = 100) {
        VarListData header{};
        header.info.stimulusCodes[kColorInfoSpaceCode] = space;
        header.count = 4;
        // The order matters: the code below fills the arrays by position, with Location at 0,
        // device values at 1, color at 2 and the mark at 3.
        const struct {
            uint32_t code;
            int32_t channels;
            uint32_t type, bits;
        } entries[] = {{kLocationCode, 3, kArrayUInt8, 8},
                       {space, channels, kArrayFloat, 32},
                       {colorSpace, 3, kArrayFloat, 32},
                       {kPatchMarkCode, 1, kArrayUInt32, 32}};
        for (int32_t i = 0; i < 4; ++i) {
            header.keys[i] = entries[i].code;
            header.arrays[i].channels = entries[i].channels;
            header.arrays[i].samples = int32_t(patches.size());
            header.arrays[i].sampleType = entries[i].type;
            header.arrays[i].bits = entries[i].bits;
        }
        ASSERT_EQ(Run([&] { MakeTargetList(library_, list, header); }), 0);
        // The header only describes the entries; ranges and samples are written to the list's own
        // data, which exists only after the call above.
        VarListData* d = VarListDataOf(list);
        for (int32_t c = 0; c < 3; ++c)
            d->arrays[0].maxima[c] = locationMaxima[size_t(c)];
        for (int32_t c = 0; c < channels; ++c)
            d->arrays[1].maxima[c] = deviceMaximum;
        const float colorMinima[3] = {0, -128, -128}, colorMaxima[3] = {100, 127, 127};
        for (int32_t c = 0; c < 3; ++c) {
            // Lab gets its signed a and b range, while any other color space is taken as XYZ from
            // 0 to 1.
            d->arrays[2].minima[c] = colorSpace == color_space::kLab ? colorMinima[c] : 0;
            d->arrays[2].maxima[c] = colorSpace == color_space::kLab ? colorMaxima[c] : 1;
        }
        for (size_t i = 0; i < patches.size(); ++i) {
            const ListPatch& p = patches[i];
            const auto s = int32_t(i);
            // Location channels are sheet, column and row, the same order as in locationMaxima.
            SetListWord(d->arrays[0], 0, s, p.sheet);
            SetListWord(d->arrays[0], 1, s, p.column);
            SetListWord(d->arrays[0], 2, s, p.row);
            for (int32_t c = 0; c < channels; ++c)
                SetListSample(d->arrays[1], c, s, p.device[size_t(c)]);
            for (int32_t c = 0; c < 3; ++c)
                SetListSample(d->arrays[2], c, s, p.color[size_t(c)]);
            SetListWord(d->arrays[3], 0, s, p.mark);
        }
    }

    // A float Table of device percent stimuli and XYZ (0..1) responses.
    void MakeMeasurements(kroobject* table, int32_t channels,
                          const std::vector<MeasuredPatch>& patches, float deviceMaximum = 100) {
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, table, kTableArraylengthKey,
                                 int32_t(patches.size()), kTableStimulusDimensionKey, channels,
                                 kTableResponseDimensionKey, 3),
                  0)
            << LastError();
        TableData& t = *TableDataOf(table);
        t.info.responseCodes[kColorInfoSpaceCode] = color_space::kXYZ;
        // Three channels mean RGB and any other number CMYK, so a caller should pass 3 or 4.
        t.info.stimulusCodes[kColorInfoSpaceCode] =
            channels == 3 ? color_space::kRGB : color_space::kCMYK;
        for (int32_t c = 0; c < channels; ++c) {
            // The ranges are nominal and not taken from the patches; a test that needs others
            // changes them afterwards, as the rescaling test does.
            t.stimulusMinima[c] = 0;
            t.stimulusMaxima[c] = deviceMaximum;
        }
        for (int32_t c = 0; c < 3; ++c) {
            t.responseMinima[c] = 0;
            t.responseMaxima[c] = 1;
        }
        for (size_t i = 0; i < patches.size(); ++i) {
            for (int32_t c = 0; c < channels; ++c)
                t.stimulusArrays[c][i] = patches[i].device[size_t(c)];
            for (int32_t c = 0; c < 3; ++c)
                t.responseArrays[c][i] = patches[i].xyz[size_t(c)];
        }
    }

    // The index found is used directly, so the code must be one of the list's entries. The
    // reference points into the list and must not outlive it.
    static ArrayDescriptor& Entry(kroobject* list, uint32_t code) {
        VarListData* d = VarListDataOf(list);
        return d->arrays[FindVarListEntry(*d, code)];
    }
    static uint32_t Mark(kroobject* list, int32_t patch) {
        return ListWord(Entry(list, kPatchMarkCode), 0, patch);
    }
};

} // namespace kro::test

#endif
