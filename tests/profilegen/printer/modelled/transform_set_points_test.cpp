// A built printer tag's transform sets applied through their prepared many-point form (a float
// grid between curves): the Lab grid's set and the device side's give ApplyTransformSet's colours
// to the bit, for colours inside and beyond the sets' ranges, repeated ones (the curves' memo)
// and ones off the numbers; a set it cannot prepare raises as ApplyTransformSet does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/transform_set_points.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"

namespace kro::test {
namespace {

namespace cs = color_space;

class TransformSetPointsTest : public PrinterTablesTest {
  protected:
    // The set as the variants' grid print reads it: locked, with the channel counts and input
    // ranges the prepared tag gives it.
    TransformSet LockedView(TransformSet& set, int32_t in, int32_t out, uint32_t inSpace) {
        for (kroobject* part : {&set.inputCurves, &set.matrix, &set.grid, &set.outputCurves})
            if (part->typeId != 0) locks_.push_back(std::make_unique<ScopedObjectLock>(part));
        TransformSet view = set;
        view.inChannels = in;
        view.outChannels = out;
        ColorTagRangesOfSpace(inSpace, view.inMinima, view.inMaxima);
        if (view.grid.typeId == kTable4dTypeId) GridMaximaOfTable4d(&view.grid, view.gridMaxima);
        return view;
    }
    std::vector<std::unique_ptr<ScopedObjectLock>> locks_;
};

// Colours over and past a space's range, each value twice in a row, and ones off the numbers.
std::vector<std::array<float, 4>> Colours(float low, float high, int32_t channels) {
    std::vector<std::array<float, 4>> colours;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float steps[] = {-0.2f, 0.0f, 0.13f, 0.5f, 0.77f, 1.0f, 1.3f};
    for (float x : steps)
        for (float y : steps)
            for (float z : steps) {
                std::array<float, 4> c = {low + (high - low) * x, low + (high - low) * y,
                                          low + (high - low) * z, low + (high - low) * (1 - x)};
                if (channels == 3) c[3] = 0.0f;
                colours.push_back(c);
                colours.push_back(c);
            }
    colours.push_back({nan, 0.0f, 0.0f, 0.0f});
    colours.push_back({50.0f, std::numeric_limits<float>::infinity(), 0.0f, 0.0f});
    return colours;
}

TEST_F(TransformSetPointsTest, EachSetAtManyPointsIsApplyTransformSetToTheBit) {
    PrinterCodes codes;
    codes.quality = kLowQuality;
    MakePrinterTag(ChartOf(It873Chart(), AnalyticPrinter(4)), cs::kCMYK, codes);
    TableDataOf(&Tag().measurements[0])->info.useCodes[0] = kTablesToGenerate;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, 3), 0) << LastError();
    struct Side {
        TransformSet* set;
        int32_t in, out;
        uint32_t space;
        float low, high;
        bool prepared;
    };
    const Side sides[] = {{&Tag().pcs2Signal, 3, 4, cs::kLab, -128.0f, 128.0f, true},
                          {&Tag().signal2Pcs, 4, 3, cs::kCMYK, 0.0f, 100.0f, true}};
    for (const Side& side : sides) {
        SCOPED_TRACE(side.in);
        ASSERT_NE(side.set->grid.typeId, 0u);
        TransformSet view = LockedView(*side.set, side.in, side.out, side.space);
        TransformSet plain = view;
        int32_t code = Run([&] {
            TransformSetPoints points(&tag_, &view);
            EXPECT_EQ(points.Prepared(), side.prepared);
            for (const auto& colour : Colours(side.low, side.high, side.in)) {
                float a[kColorTagResultFloats] = {colour[0], colour[1], colour[2], colour[3]};
                float b[kColorTagResultFloats] = {colour[0], colour[1], colour[2], colour[3]};
                float fast[kColorTagResultFloats] = {}, slow[kColorTagResultFloats] = {};
                points.Apply(a, fast);
                ApplyTransformSet(&tag_, &plain, b, slow);
                EXPECT_EQ(std::memcmp(fast, slow, sizeof fast), 0)
                    << colour[0] << " " << colour[1] << " " << colour[2] << " " << colour[3] << ": "
                    << fast[0] << " " << fast[1] << " " << fast[2] << " " << fast[3] << " against "
                    << slow[0] << " " << slow[1] << " " << slow[2] << " " << slow[3];
            }
        });
        EXPECT_EQ(code, 0) << LastError();
        locks_.clear();
    }
    // A set the prepared form leaves to ApplyTransformSet (an input without a range) raises as
    // that does, at the point.
    TransformSet view = LockedView(Tag().pcs2Signal, 3, 4, cs::kLab);
    view.inMaxima[1] = view.inMinima[1];
    float in[kColorTagResultFloats] = {50.0f, 10.0f, 10.0f}, out[kColorTagResultFloats] = {};
    bool prepared = true;
    EXPECT_EQ(Run([&] {
                  TransformSetPoints points(&tag_, &view);
                  prepared = points.Prepared();
                  points.Apply(in, out);
              }),
              1);
    EXPECT_EQ(LastErrorOfContext(), kKroErrorLayoutUnsupported);
    EXPECT_FALSE(prepared);
    EXPECT_EQ(Run([&] { ApplyTransformSet(&tag_, &view, in, out); }), 1);
    EXPECT_EQ(LastErrorOfContext(), kKroErrorLayoutUnsupported);
    locks_.clear();
}

} // namespace
} // namespace kro::test
