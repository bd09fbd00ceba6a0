// A printer tag whose table build did not finish (created deferred, its rebuild cancelled at a
// sample of steps): every link, evaluation and profile save answers the code of a direction the
// tag cannot evaluate, and the next whole rebuild makes the tag usable.
#include <gtest/gtest.h>

#include <string>

#include "kro311/core/runtime/errors/refusal.h"
#include "tests/profilegen/printer/printer_rebuild_fixture.h"

namespace kro::test {
namespace {

constexpr const char* kSrgbProfile = "/usr/share/color/icc/sRGB.icc";

class UnfinishedPrinterBuildTest : public PrinterRebuildTest {
  protected:
    // The rebuild, cancelled after report k (0: run whole); answers its code.
    int32_t Rebuild(int64_t k) {
        polls_ = Polls{0, k};
        const int32_t answer = kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, 3);
        polls_.cancelAfter = 0;
        return answer == 0 ? 0 : kro_->GetLastError();
    }
    // The codes of a link from sRGB, an evaluation and a profile save of the tag.
    struct Uses {
        int32_t link = -1, evaluation = -1, save = -1;
        uint8_t white[4] = {}, black[4] = {};
    };
    Uses Use() {
        Uses u;
        const char* sources[2] = {kSrgbProfile, reinterpret_cast<const char*>(&tag_)};
        const int32_t kinds[2] = {7, 8};
        Handle link(kro_.get());
        u.link =
            kro_->GetCachedLink(2, sources, kinds, &link.object) == 0 ? 0 : kro_->GetLastError();
        if (u.link == 0) {
            const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
            kro_->ConvertColor8(&link.object, white, u.white);
            kro_->ConvertColor8(&link.object, black, u.black);
        }
        Handle single(kro_.get());
        u.evaluation =
            kro_->GetCachedLinkSingle(&tag_, &single.object) == 0 ? 0 : kro_->GetLastError();
        const std::string path = root_.Path() + "printer.icc";
        u.save = kro_->SaveObjectAs(&tag_, 3, path.c_str()) == 0 ? 0 : kro_->GetLastError();
        std::remove(path.c_str());
        return u;
    }
};

// Never built, or rebuilt and cancelled after the first report, around the middle, at the two
// reports where a save's failure used to change and at the last: refused with the missing-direction
// code everywhere; the whole rebuild after it gives the finished tag's colours.
TEST_F(UnfinishedPrinterBuildTest, AnUnfinishedTagIsRefusedUntilAWholeRebuild) {
    MakeTag();
    ASSERT_EQ(Rebuild(0), 0) << LastError();
    const int64_t reports = polls_.reports;
    ASSERT_GT(reports, 4);
    const Uses finished = Use();
    ASSERT_EQ(finished.link, 0);
    ASSERT_EQ(finished.evaluation, 0);
    ASSERT_EQ(finished.save, 0);
    // sRGB white is paper, black the darkest the printer makes.
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(finished.white[c], 0) << c;
        EXPECT_GT(finished.black[c], 128) << c;
    }
    // Where the chart changed its failure (88 and 89 of 144 reports), scaled to this one.
    const int64_t steps[] = {-1,         1, reports / 2, reports * 88 / 144, reports * 89 / 144 + 1,
                             reports - 1};
    for (int64_t k : steps) {
        SCOPED_TRACE(k < 0 ? std::string("never built")
                           : "cancel after report " + std::to_string(k) + " of " +
                                 std::to_string(reports));
        MakeTag();
        if (k > 0) {
            ASSERT_EQ(Rebuild(k), kKroErrorCancelled);
        }
        const Uses refused = Use();
        EXPECT_EQ(refused.link, kKroErrorNotEvaluable);
        EXPECT_EQ(refused.evaluation, kKroErrorNotEvaluable);
        EXPECT_EQ(refused.save, kKroErrorNotEvaluable);
        ASSERT_EQ(Rebuild(0), 0) << LastError();
        const Uses whole = Use();
        EXPECT_EQ(whole.link, 0);
        EXPECT_EQ(whole.evaluation, 0);
        EXPECT_EQ(whole.save, 0);
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(whole.white[c], finished.white[c]) << c;
            EXPECT_EQ(whole.black[c], finished.black[c]) << c;
        }
    }
}

// A target list that names no model a builder takes (here none at all) builds no table: the
// rebuild is refused with its cause and the tag still asks for its tables, instead of passing
// for built with nothing to convert through.
TEST_F(UnfinishedPrinterBuildTest, ARebuildThatBuildsNoTableIsRefusedAndStaysUnfinished) {
    MakeTag();
    ReleaseObject(&Tag().parameterList, context());
    EXPECT_EQ(Rebuild(0), kKroErrorNotSuitable);
    EXPECT_EQ(LastRefusal(context()), Refusal::kPrinterModelUnknown)
        << RefusalName(LastRefusal(context()));
    EXPECT_TRUE(ColorTagTablesPending(&Tag()));
    EXPECT_EQ(Use().link, kKroErrorNotEvaluable);
}

} // namespace
} // namespace kro::test
