// The scan's input lookup table through the host's colour library: the host's object runs over
// the tone curve through EvaluateFloatBuffer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kro311/kro311.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "platform/scanner_framework/nuvproc/nuv_curve.h"
#include "tests/core/owned_instance.h"
#include "tests/core/temp_folder.h"
#include "tests/nuvdrom/drom_test_support.h"

namespace {

// A one-input Table4d of two nodes whose four outputs scale the input by the given percents.
class InputLutTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        kro_.reset(GetKROInstance(root_.Path().c_str()));
        ASSERT_TRUE(kro_);
        // The creation that brings the classes opens the library anew: it names the root again.
        ASSERT_EQ(kro311::Create(*kro_, kKroKeyRootPath, root_.Path().c_str()), 0);
        ASSERT_EQ(kro311::Create(*kro_, kro::kTable4dTypeId, &lut_,
                                 kro::kTable4dStimulusDimensionKey, 1,
                                 kro::kTable4dResponseDimensionKey, 4,
                                 kro::kTable4dStimuliNumbersKey, 2, 1, 1, 1),
                  0)
            << kro_->GetLastError();
        auto* t = static_cast<kro::Table4dData*>(lut_.lockedData);
        const float top[4] = {100, 50, 100, 25};
        for (int k = 0; k < 4; ++k) {
            t->dataArrays[k][0] = 0;
            t->dataArrays[k][1] = top[k];
        }
    }
    void TearDown() override {
        kro_->DestroyObject(&lut_);
        kro_.reset();
    }
    kro::test::TempFolder root_;
    kro::test::OwnedInstance kro_;
    kroobject lut_{};
};

TEST_P(InputLutTest, CurveChannelsTakeTheirOutputs) {
    for (int channel = 0; channel < 4; ++channel) {
        NUV_Curve curve(12, 12);
        ASSERT_TRUE(NUV_Lut(kro_.get(), &lut_).Apply(curve, 12, channel));
        const double scale[4] = {1, 0.5, 1, 0.25};
        for (int i : {0, 100, 2048, 4095})
            EXPECT_NEAR(curve[size_t(i)], std::lround(i * scale[channel]), 1)
                << channel << " " << i;
    }
    // A channel past the four outputs is refused and leaves the curve.
    NUV_Curve curve(12, 12);
    EXPECT_FALSE(NUV_Lut(kro_.get(), &lut_).Apply(curve, 12, 4));
    EXPECT_EQ(curve[100], 100);
}

// The scan's tone tables with the input table: red goes through output 1 then output 0, so a
// linear red curve halves.
TEST_P(InputLutTest, ScanTablesRunTheInputTable) {
    dromtest::Rig<> rig(GetParam());
    rig.scanner->Connect("usb:1");
    rig.scanner->SetKroInstance(kro_.get());
    NUV_ScanParameters& p = rig.scanner->ScanParameters();
    p.original = "Reflective";
    p.dMin = {0, 0, 0};
    p.dMax = {3.2, 3.2, 3.2};
    p.mode = 1;
    p.bitDepth = 8;
    p.useInputLut = 1;
    p.inputLut = &lut_;
    rig.scanner->SetAction(kNuvActionScan);
    ASSERT_EQ(rig.scanner->FillLookupTables(), 1);
    EXPECT_TRUE(rig.master.errors.empty());
    const uint8_t* b = rig.scanner->GetTableBuffer();
    auto entry = [&](int t, int i) {
        const size_t at = size_t(t) * 4096 + size_t(i);
        return GetParam() ? (b[2 * at] | b[2 * at + 1] << 8) >> 8 : b[at];
    };
    EXPECT_NEAR(entry(0, 4095), 128, 1);
    EXPECT_NEAR(entry(1, 4095), 255, 1); // green: output 2 then output 0
    EXPECT_NEAR(entry(2, 4095), 64, 1);  // blue: output 3
    EXPECT_NEAR(entry(0, 2048), 64, 1);
}

INSTANTIATE_TEST_SUITE_P(Models, InputLutTest, ::testing::Bool());

} // namespace
