// The negative and film-analysis rows of the interface against the library functions they
// forward to, and their edge cases: a loaded object that is no Table, correction values below
// the absent mark, a Gray film order, a missing profile, an order too long.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/photofinishing/negatives/negative_correction.h"
#include "kro311/photofinishing/negatives/negative_link.h"
#include "kro311/photofinishing/negatives/negative_table.h"
#include "kro311/photofinishing/photofinishing_analysis.h"
#include "kro311/transform/identity_link.h"
#include "tests/photofinishing/negatives/negative_film.h"

namespace kro {
namespace {

using test::Handle;

// Calls the negative and film-order rows on kro_ and checks the answers against hand-worked
// numbers or against the library function run directly through RunEntry. Tables are built in
// memory with MakeNegative; the rows that load or edit take a name, so SaveNegative has to store
// the object first. A row returns 0 or 1 and leaves its reason in LastError. As that code outlives
// the call, some tests plant a different one beforehand to prove that the refusal set its own.
class NegativeEntriesTest : public test::LibraryTest {
  protected:
    // Saves the object as a negative table would be kept.
    void SaveNegative(kroobject* object, const char* name) {
        // ASSERT_EQ returns from this helper alone: a failed save is recorded, but the calling
        // test goes on to its next line.
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               AttributeArguments keys = NegativeFileKeys(library_, name);
                               AttributeList list = keys.List();
                               SaveObject(object, &list);
                           }),
                  0);
    }
};

TEST_F(NegativeEntriesTest, TablesLoadEditAndRefuseOtherObjects) {
    Handle film(kro_.get());
    test::MakeNegative(kro_.get(), &film.object, test::LinearFilm());
    SaveNegative(&film.object, "film");
    Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &matrix.object), 0) << LastError();
    // Stored with the same keys as the film, so the refusals below come from the object's type and
    // not from a missing file.
    SaveNegative(&matrix.object, "matrix");

    Handle loaded(kro_.get());
    ASSERT_EQ(kro_->LoadNegativeTable("film", &loaded.object), 0) << LastError();
    EXPECT_EQ(loaded.object.typeId, kTableTypeId);
    Handle other(kro_.get());
    EXPECT_EQ(kro_->LoadNegativeTable("matrix", &other.object), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // The refused object must not stay in the caller's handle; type 0 is the empty state.
    EXPECT_EQ(other.object.typeId, 0U);

    // One value per response array, grey last. The edit reads "film" and writes its result under a
    // second name.
    const float values[4] = {1.5F, 1.6F, 1.7F, 2.5F};
    ASSERT_EQ(kro_->UpdateCorrectionTable("film", "edited", values), 0) << LastError();
    EXPECT_EQ(kro_->UpdateCorrectionTable("matrix", "edited2", values), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    Handle edited(kro_.get());
    ASSERT_EQ(kro_->LoadNegativeTable("edited", &edited.object), 0);
    float shown[48];
    // All bits set make each float a NaN, which equals nothing, so a slot the call leaves
    // unwritten fails the comparisons below.
    std::memset(shown, 0xff, sizeof shown);
    ASSERT_EQ(kro_->GetCorrectionValues(&edited.object, shown), 0);
    // Slots 0 to 3 are the base densities of LinearFilm (response[c][0]), slots 4 to 7 the values
    // just stored by the edit.
    const float expected[8] = {0.3F, 0.5F, 0.7F, 0.4F, 1.5F, 1.6F, 1.7F, 2.5F};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(shown[i], expected[i]) << i;
    // The other 40 slots must be written as zeros, not left alone.
    for (int i = 8; i < 48; ++i)
        EXPECT_EQ(shown[i], 0.0F) << i;
}

TEST_F(NegativeEntriesTest, CorrectionValuesBelowTheMarkStayZero) {
    test::NegativeFilm film = test::LinearFilm();
    // One low value in the first array blanks all three colours: slots 1 and 2 read 0 although
    // their bases are 0.5 and 0.7. Grey keeps its 0.4.
    film.response[0][0] = 0.0005F;
    Handle table(kro_.get());
    test::MakeNegative(kro_.get(), &table.object, film);
    float shown[48];
    ASSERT_EQ(kro_->GetCorrectionValues(&table.object, shown), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(shown[i], 0.0F);
    EXPECT_EQ(shown[3], 0.4F);
    Handle analysis(kro_.get());
    ASSERT_EQ(kro_->CreatePhotofinishingAnalysis(&analysis.object), 0);
    EXPECT_EQ(analysis.object.typeId, kPhotofinishingAnalysisTypeId);
    // A valid object of another type, to show that the row checks the type and not merely that an
    // object is there.
    EXPECT_EQ(kro_->GetCorrectionValues(&analysis.object, shown), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// A negative whose density matrix has a unit diagonal names no link: 1 with the code that says
// so, not 1 with no code.
TEST_F(NegativeEntriesTest, ANegativeThatNamesNoLinkSaysWhy) {
    test::NegativeFilm film = test::LinearFilm();
    // Sets columns 1 to 3 of the colour rows, the density matrix; column 0 keeps the base
    // densities.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            film.response[r][k + 1] = r == k ? 1.0F : 0.05F;
    Handle table(kro_.get());
    test::MakeNegative(kro_.get(), &table.object, film);
    // Planted so that the check below passes only if the refusal sets the code itself.
    SetContextErrorCode(context(), 7777);
    EXPECT_EQ(kro_->CheckCorrectionLinkName(&table.object), 1);
    EXPECT_EQ(LastError(), kKroErrorNegativeLinkName);
    Handle other(kro_.get());
    ASSERT_EQ(kro_->CreatePhotofinishingAnalysis(&other.object), 0);
    EXPECT_EQ(kro_->CheckCorrectionLinkName(&other.object), 1);
    // The call above left exactly this code, so a different nonzero one proves that this refusal
    // replaced it.
    EXPECT_NE(LastError(), kKroErrorNegativeLinkName);
    EXPECT_NE(LastError(), 0);
}

TEST_F(NegativeEntriesTest, CorrectionAndLinkRowsForwardToTheLibrary) {
    Handle flat(kro_.get());
    // GetNegativeLink builds from the stored identity link and fails without it, so this has to
    // come before the link rows.
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &flat.object, color_space::kRGB), 0);
    test::NegativeFilm film = test::LinearFilm();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            film.response[r][k + 1] = r == k ? 1.1F + 0.1F * r : 0.05F;
    Handle table(kro_.get());
    test::MakeNegative(kro_.get(), &table.object, film);
    auto viaRow = std::make_unique<NegativeCorrection>();
    auto direct = std::make_unique<NegativeCorrection>();
    // Clears the whole record, so both calls start from the same input in the fields that the loop
    // does not set.
    std::memset(viaRow.get(), 0, sizeof *viaRow);
    for (int c = 0; c < 3; ++c) {
        viaRow->gradation[c] = 1.0F;
        viaRow->lowDensity[c] = 0.5F + 0.2F * c;
        viaRow->highDensity[c] = 1.4F + 0.2F * c;
    }
    *direct = *viaRow;
    ASSERT_EQ(kro_->ComputeCorrection(&table.object, viaRow.get()), 0) << LastError();
    ASSERT_EQ(RunEntry(context(),
                       [&] { ComputeNegativeCorrection(&table.object, direct.get(), context()); }),
              0);
    // A comparison of raw bytes: the two results must agree bit for bit, in fields this test never
    // names as well.
    EXPECT_EQ(std::memcmp(viaRow.get(), direct.get(), sizeof *direct), 0);

    EXPECT_EQ(kro_->CheckCorrectionLinkName(&table.object), 0);
    char byRow[kNegativeLinkNameSize] = {}, byDefault[kNegativeLinkNameSize] = {};
    char byLibrary[kNegativeLinkNameSize] = {};
    ASSERT_EQ(kro_->GetCorrectionLink(&table.object, byRow, 10), 0) << LastError();
    // This row takes no strength; its name must equal the one the library gives for strength 10.
    ASSERT_EQ(kro_->GetCorrectionLinkDefault(&table.object, byDefault), 0);
    ASSERT_EQ(
        RunEntry(context(), [&] { GetNegativeLink(&table.object, byLibrary, 10, context()); }), 0);
    EXPECT_STREQ(byRow, byLibrary);
    EXPECT_STREQ(byDefault, byLibrary);
    // A refused strength leaves an empty name, not the path of the call before.
    for (const int32_t strength : {11, -1}) {
        // Fills the name again on each round, so that the empty string below can only come from
        // the refusal.
        ASSERT_EQ(kro_->GetCorrectionLink(&table.object, byRow, 10), 0) << LastError();
        ASSERT_NE(byRow[0], '\0');
        EXPECT_EQ(kro_->GetCorrectionLink(&table.object, byRow, strength), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_STREQ(byRow, "") << strength;
    }
    EXPECT_EQ(kro_->CheckCorrectionLinkName(nullptr), 1);

    // Release: the record's tables (none here) and the table itself.
    EXPECT_EQ(kro_->ReleaseCorrectionTable(&table.object, viaRow.get()), 0);
    EXPECT_EQ(table.object.typeId, 0U);
}

TEST_F(NegativeEntriesTest, FilmOrderRows) {
    Handle analysis(kro_.get());
    ASSERT_EQ(kro_->CreatePhotofinishingAnalysis(&analysis.object), 0);
    std::vector<int16_t> frames(2 * 496);
    for (int i = 0; i < 496; ++i) {
        // Profile samples are densities times 1000. Frame 0 averages (1000 + 2000) / 2 = 1500, so
        // 1.5; frame 1 averages (-500 + 0) / 2 = -250, so -0.25. The second frame also covers
        // negative samples.
        frames[size_t(i)] = int16_t(i % 2 == 0 ? 1000 : 2000);
        frames[size_t(496 + i)] = int16_t(i % 2 == 0 ? -500 : 0);
    }
    // Start values that neither frame can average to, so an unwritten result shows.
    float results[2] = {9.0F, 9.0F};
    ASSERT_EQ(kro_->AnalyzeFilmOrder(&analysis.object, 2, frames.data(), nullptr, nullptr, results,
                                     nullptr, nullptr),
              0);
    EXPECT_FLOAT_EQ(results[0], 1.5F);
    EXPECT_FLOAT_EQ(results[1], -0.25F);
    // Both buffers hold all nine frames, which leaves the count as the reason for the refusal.
    std::vector<int16_t> nine(9 * 496);
    std::vector<float> nineResults(9);
    EXPECT_EQ(kro_->AnalyzeFilmOrder(&analysis.object, 9, nine.data(), nullptr, nullptr,
                                     nineResults.data(), nullptr, nullptr),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);

    // An RGB image without its third profile: 1 and nothing written.
    auto sampling = std::make_unique<NegativeCorrection>();
    std::memset(sampling.get(), 0, sizeof *sampling);
    ImageBufferDescriptor image{};
    image.colorSpace = color_space::kRGB;
    // The 7 is a marker: a profile that is still 7 after a refusal was not written.
    std::vector<int16_t> p1(496, 7), p2(496, 7);
    EXPECT_EQ(kro_->ComputeFrameProfiles(sampling.get(), &image, p1.data(), p2.data(), nullptr), 1);
    EXPECT_EQ(p1[0], 7);
    // Each refusal sets its code, whatever an earlier call left.
    const struct {
        const char* name;
        const NegativeCorrection* sampling;
        ImageBufferDescriptor* image;
        int16_t *first, *third;
    } refused[] = {{"no third profile", sampling.get(), &image, p1.data(), nullptr},
                   {"no sampling", nullptr, &image, p1.data(), p2.data()},
                   {"no image", sampling.get(), nullptr, p1.data(), p2.data()},
                   {"no first profile", sampling.get(), &image, nullptr, p2.data()}};
    for (const auto& c : refused) {
        // Without this the bad-argument code of the call before would still stand and satisfy the
        // check.
        SetContextErrorCode(context(), kKroErrorNoMemory);
        EXPECT_EQ(kro_->ComputeFrameProfiles(c.sampling, c.image, c.first, p2.data(), c.third), 1)
            << c.name;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.name;
        EXPECT_EQ(p1[0], 7) << c.name;
    }
}

} // namespace
} // namespace kro
