// The measured paper of a printer's measurement Table: the first patch that prints no ink, in
// XYZ (0..1) from XYZ percentages or from CIELAB; no answer for tables without such a patch,
// with a non-finite or black paper, or without float arrays to read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kro311/core/image/color_space.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/printer/measured_paper.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct PaperCase {
    const char* what;
    uint32_t space;
    float ink[2];    // the first patch's cyan, the second's (the second is paper when 0)
    float second[3]; // the second patch's measured values
    bool found;
    float xyz[3];
    bool dropArrays; // the table read back without its float arrays
};

class MeasuredPaperTest : public test::LibraryTest {};

TEST_F(MeasuredPaperTest, FindsTheFirstPatchWithoutInk) {
    const PaperCase cases[] = {
        {"xyz percentages", cs::kXYZ, {50, 0}, {90, 95, 80}, true, {0.90f, 0.95f, 0.80f}, false},
        {"lab white", cs::kLab, {50, 0}, {100, 0, 0}, true, {0.96402f, 1.0f, 0.82436f}, false},
        {"no paper patch", cs::kXYZ, {50, 10}, {90, 95, 80}, false, {}, false},
        {"non-finite paper", cs::kXYZ, {50, 0}, {kNaN, 95, 80}, false, {}, false},
        {"black paper", cs::kXYZ, {50, 0}, {0, 0, 0}, false, {}, false},
        {"rgb response", cs::kRGB, {50, 0}, {90, 95, 80}, false, {}, false},
        {"no float arrays", cs::kXYZ, {50, 0}, {90, 95, 80}, false, {}, true},
    };
    for (const PaperCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::Handle table(kro_.get());
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableStimulusDimensionKey, 4,
                                 kTableResponseDimensionKey, 3, kTableArraylengthKey, 2),
                  0)
            << LastError();
        TableData& data = *TableDataOf(&table.object);
        data.info.responseCodes[kColorInfoSpaceCode] = c.space;
        for (int32_t k = 0; k < 4; ++k)
            data.stimulusArrays[k][0] = data.stimulusArrays[k][1] = 0.0f;
        data.stimulusArrays[0][0] = c.ink[0];
        data.stimulusArrays[0][1] = c.ink[1];
        for (int32_t k = 0; k < 3; ++k) {
            data.responseArrays[k][0] = 50.0f;
            data.responseArrays[k][1] = c.second[k];
        }
        float* kept = data.stimulusArrays[1];
        if (c.dropArrays) data.stimulusArrays[1] = nullptr;
        float xyz[3] = {-1, -1, -1};
        EXPECT_EQ(ReadMeasuredPaperXyz(&table.object, xyz), c.found);
        data.stimulusArrays[1] = kept;
        if (!c.found) continue;
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(xyz[k], c.xyz[k], 1e-4f) << k;
    }
}

} // namespace
} // namespace kro
