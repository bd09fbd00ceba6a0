// Negative links: the name of a diagonal sum, films that share a name getting their own link,
// the identity at strength 0, the density formula at full strength, reuse of a saved file
// without a build, and the failures (a unit diagonal, a missing identity link, a cancel, a
// strength out of range).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/photofinishing/negatives/negative_link.h"
#include "kro311/transform/identity_link.h"
#include "tests/photofinishing/negatives/negative_film.h"

namespace kro {
namespace {

using test::Handle;
using test::NegativeFilm;

// Builds links from synthetic films with GetNegativeLink, loads the saved files back and compares
// their nodes with values computed here. Get makes the table and returns the error code or 0, and
// LoadPlanes reads the file whose path Get filled in. A build needs the identity link, so tests
// that expect one call StoreIdentityLink first. g_progressCalls tells a build from a reused file;
// it is shared by the whole process, so it is set to 0 before each count.
int g_progressCalls = 0;
// Registered as a bare function pointer that can capture nothing, hence the global counter.
int32_t CountProgress(void*, int32_t, int32_t) {
    ++g_progressCalls;
    return 0;
}
// A nonzero answer asks the library to stop.
int32_t CancelAlways(void*) {
    return 1;
}

// A film whose density matrix has the diagonal and the off-diagonal value `cross`.
NegativeFilm MatrixFilm(float d0, float d1, float d2, float cross) {
    // Starting from LinearFilm keeps column 0, the slopes in column 4 and the grey row; the loop
    // replaces the 3 x 3 matrix alone.
    NegativeFilm film = test::LinearFilm();
    const float diagonal[3] = {d0, d1, d2};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            film.response[r][k + 1] = r == k ? diagonal[r] : cross;
    return film;
}

class NegativeLinkTest : public test::LibraryTest {
  protected:
    void StoreIdentityLink() {
        Handle flat(kro_.get());
        ASSERT_EQ(LoadOrCreateFlatLink(library_, &flat.object, color_space::kRGB), 0);
    }
    // Runs GetNegativeLink; 0 or the code raised.
    int32_t Get(const NegativeFilm& film, int32_t strength, char* name) {
        // A new table on each call, so what one call can hand to the next is the saved file, not
        // state kept on the table.
        Handle table(kro_.get());
        test::MakeNegative(kro_.get(), &table.object, film);
        return RunEntry(context(),
                        [&] { GetNegativeLink(&table.object, name, strength, context()); }) == 0
                   ? 0
                   : LastErrorOfContext();
    }
    // The saved link's three first planes.
    std::vector<uint8_t> LoadPlanes(const char* path) {
        std::vector<uint8_t> planes = test::LoadNegativeLinkPlanes(kro_.get(), library_, path);
        EXPECT_EQ(planes.size(), 3u * 35937u) << path;
        return planes;
    }
};

TEST_F(NegativeLinkTest, NameOfTheDiagonalSum) {
    Handle table(kro_.get());
    test::MakeNegative(kro_.get(), &table.object, MatrixFilm(1.25F, 1.5F, 0.75F, 0.1F));
    // The last ten characters are overwritten and the folder prefix stays, so the buffer must
    // already have its full length.
    char name[] = "prefix/XXXXXXXX.X";
    bool named = false;
    ASSERT_EQ(RunEntry(context(),
                       [&] { named = MakeNegativeLinkName(&table.object, name, 10, context()); }),
              0);
    EXPECT_TRUE(named);
    // The diagonal sums to 1.25 + 1.5 + 0.75 = 3.5; the suffix is the strength, with a for 10.
    EXPECT_STREQ(name, "prefix/g0000038.a");
    EXPECT_TRUE(CanNameNegativeLink(&table.object, context()));
}

TEST_F(NegativeLinkTest, StrengthZeroIsTheIdentityAndTenTheDensityFormula) {
    StoreIdentityLink();
    const NegativeFilm film = MatrixFilm(1.2F, 0.9F, 1.1F, 0.15F);
    for (const int32_t strength : {0, 10}) {
        char name[kNegativeLinkNameSize] = {};
        ASSERT_EQ(Get(film, strength, name), 0);
        // Index 16 is the last character of the name: 0 to 9 for those strengths, a for 10.
        EXPECT_EQ(name[16], "0123456789a"[strength]);
        const std::vector<uint8_t> planes = LoadPlanes(name);
        int64_t node = 0;
        // Steps of 4 on two axes check 9 x 9 x 33 = 2673 nodes and still reach both ends, 0 and
        // 32.
        for (int i2 = 0; i2 < 33; i2 += 4)
            for (int i1 = 0; i1 < 33; i1 += 4)
                for (int i0 = 0; i0 < 33; ++i0) {
                    // i0 runs fastest: node (1, 4, 8) is 1 + 132 + 8712 = 8845.
                    node = i0 + 33 * i1 + 1089 * i2;
                    const int at[3] = {i0, i1, i2};
                    for (int r = 0; r < 3; ++r) {
                        // At strength 0 a node maps to its own colour, cut to a byte: index 16
                        // gives 127.5, so 127.
                        double expected = std::trunc(at[r] * 255.0 / 32.0);
                        if (strength == 10) {
                            double d = 0.0;
                            // White has v = 255, so every log is 0, d = 0 and the result is 255.
                            // Black in row 0 has d = 1.5 x log10 256, giving 256 / 4096 - 1, about
                            // -0.94, which the clamp lifts to 0.
                            for (int k = 0; k < 3; ++k)
                                d += double(film.response[r][k + 1]) *
                                     std::log10(256.0 / (1.0 + at[k] * 255.0 / 32.0));
                            expected = std::trunc(
                                std::clamp(256.0 * std::pow(10.0, -d) - 1.0, 0.0, 255.0));
                        }
                        // One level of slack, since a value close to a whole number may be
                        // truncated to either side of it.
                        EXPECT_NEAR(planes[size_t(r * 35937 + node)], expected, 1.0)
                            << strength << " node " << node << " channel " << r;
                    }
                }
    }
}

TEST_F(NegativeLinkTest, EqualSumsShareANameButEachGetsItsOwnLink) {
    StoreIdentityLink();
    const NegativeFilm a = MatrixFilm(1.2F, 0.9F, 1.1F, 0.15F);
    // Both diagonals sum to 3.2, which makes the names equal; the matrices still differ, also off
    // the diagonal.
    const NegativeFilm b = MatrixFilm(1.1F, 1.0F, 1.1F, 0.3F);
    char nameA[kNegativeLinkNameSize] = {}, nameB[kNegativeLinkNameSize] = {};
    ASSERT_EQ(Get(a, 10, nameA), 0);
    // Read before the next call, because b's link will take the same path.
    const std::vector<uint8_t> linkA = LoadPlanes(nameA);
    ASSERT_EQ(Get(b, 10, nameB), 0);
    EXPECT_STREQ(nameA, nameB);
    const std::vector<uint8_t> linkB = LoadPlanes(nameB);
    EXPECT_NE(linkA, linkB);
    // The file under this name now holds b's link, so a has to be recognised as different and
    // built again.
    ASSERT_EQ(Get(a, 10, nameA), 0);
    EXPECT_EQ(LoadPlanes(nameA), linkA);
}

TEST_F(NegativeLinkTest, SecondCallReusesTheFile) {
    StoreIdentityLink();
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyProgressCallback, &CountProgress), 0);
    const NegativeFilm film = MatrixFilm(1.2F, 0.9F, 1.1F, 0.15F);
    char first[kNegativeLinkNameSize] = {}, second[kNegativeLinkNameSize] = {};
    g_progressCalls = 0;
    ASSERT_EQ(Get(film, 7, first), 0);
    EXPECT_GT(g_progressCalls, 0); // built
    // Reset again, so that the count below belongs to the second call alone.
    g_progressCalls = 0;
    ASSERT_EQ(Get(film, 7, second), 0);
    EXPECT_EQ(g_progressCalls, 0); // found
    EXPECT_STREQ(first, second);
    KROProgressCallback none = nullptr;
    kro311::SetAttributes(*kro_, nullptr, kKroKeyProgressCallback, none);
}

TEST_F(NegativeLinkTest, Failures) {
    char name[kNegativeLinkNameSize] = {};
    const NegativeFilm film = MatrixFilm(1.2F, 0.9F, 1.1F, 0.15F);
    // Must run before StoreIdentityLink, or the build would succeed.
    EXPECT_EQ(Get(film, 10, name), kKroErrorLutSetLink); // no "flrgb" stored yet
    // Near 1 but not equal to it: the refusal has a tolerance, and the off-diagonal 0.2 does not
    // avert it.
    const NegativeFilm unit = MatrixFilm(1.00005F, 1.00005F, 1.00005F, 0.2F);
    EXPECT_EQ(Get(unit, 10, name), kKroErrorNegativeLinkName);
    Handle table(kro_.get());
    test::MakeNegative(kro_.get(), &table.object, unit);
    EXPECT_FALSE(CanNameNegativeLink(&table.object, context()));
    for (const int32_t strength : {-1, 11})
        EXPECT_EQ(Get(film, strength, name), kKroErrorBadArgument);
    StoreIdentityLink();
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CancelAlways), 0);
    // The identity link exists by now, so this same code comes from the cancel.
    EXPECT_EQ(Get(film, 10, name), kKroErrorLutSetLink);
    KROCancelCallback none = nullptr;
    kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, none);
    // A cancelled build must leave nothing behind that stops the next one.
    EXPECT_EQ(Get(film, 10, name), 0);
}

} // namespace
} // namespace kro
