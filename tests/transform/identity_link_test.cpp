// Identity links: built once and kept in the setup folder, rebuilt from files that are not
// theirs, and exact through an evaluator's fast table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/identity_link.h"
#include "tests/objects/library_fixture.h"
#include "tests/transform/fasttables/fast_table3_fixture.h"

namespace kro {
namespace {

namespace fs = std::filesystem;
using namespace color_space;

// What a link must look like: its file name under csetup, its colour space, and the inputs and
// nodes per input axis that ExpectIdentity checks.
struct LinkCase {
    const char* name;
    ColorSpaceCode space;
    int32_t inputs;
    int32_t nodes;
};

// The order matters: DamageCase::link and the failed-save test pick entries by index. The grids
// hold 33^3 = 35937 nodes for three inputs and 17^4 = 83521 for four.
constexpr LinkCase kLinks[] = {
    {"flrgb", kRGB, 3, 33},
    {"flcmyk", kCMYK, 4, 17},
    {"fllab", kLab, 3, 33},
};

// Points the library at the test's root folder and offers the checks that the tests share.
// ExpectIdentity judges a link by its contents, so it serves built and loaded links alike.
class IdentityLinkTest : public test::LibraryTest {
  protected:
    // The base class must run first, since kro_ and root_ are used right after. With the root path
    // set, links are stored under root_, where File() looks for them.
    void SetUp() override {
        test::LibraryTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    std::string File(const char* name) { return root_ / ("csetup/" + std::string(name)); }

    // The identity link of the space taken over by an evaluator: its fast table, or null.
    FastTable* EvaluateLink(test::Handle& evaluator, ColorSpaceCode space) {
        // This handle ends with the function while the fast table is still in use, so callers
        // reach the table through the evaluator and must keep that handle alive as long as they
        // use the pointer.
        test::Handle link(kro_.get());
        if (LoadOrCreateFlatLink(library_, &link.object, space) != 0) return nullptr;
        if (kro311::Create(*kro_, kEvaluatorTypeId, &evaluator.object, kEvaluatorSourceKey,
                           &link.object) != 0)
            return nullptr;
        return FastTableOfEvaluator(&evaluator.object);
    }

    // TransformInputBits and TransformOutputBits.
    std::pair<uint32_t, uint32_t> Bits(test::Handle& evaluator) {
        // 99 is no depth that a test expects, so an attribute left unwritten can't pass for 0, 8,
        // 12 or 16.
        std::pair<uint32_t, uint32_t> bits{99, 99};
        EXPECT_EQ(kro311::GetAttributes(*kro_, &evaluator.object, kTransformInputBitsKey,
                                        &bits.first, kTransformOutputBitsKey, &bits.second),
                  0);
        return bits;
    }

    // Checks the link against the identity of its case: shape, header, and every node.
    void ExpectIdentity(kroobject* link, const LinkCase& c) {
        // The type is asserted before the data is read as a Table4d. The dimensions are asserted
        // too, because the node loop below indexes by them.
        ASSERT_EQ(link->typeId, kTable4dTypeId);
        EXPECT_EQ(link->flags, kTable4dBytes);
        const Table4dData& data = *Table4dDataOf(link);
        ASSERT_EQ(data.stimulusDimension, c.inputs);
        ASSERT_EQ(data.responseDimension, 5);
        int32_t nodes = 1;
        // Axes beyond the inputs must have one node, which keeps the product right for both
        // shapes: 33 x 33 x 33 x 1 or 17 x 17 x 17 x 17.
        for (int axis = 0; axis < 4; ++axis) {
            ASSERT_EQ(data.stimuliNumbers[axis], axis < c.inputs ? c.nodes : 1);
            nodes *= data.stimuliNumbers[axis];
        }
        ASSERT_EQ(data.arrayLength, nodes);
        EXPECT_STREQ(data.info.objectVersion, "2.0");
        EXPECT_STREQ(data.info.creator, "Kelm KRO");
        EXPECT_EQ(data.info.stimulusCodes[0], 0xc00081u);
        // Stimulus and response carry the same space code in the fifth slot, as an identity leads
        // from a space to itself.
        EXPECT_EQ(data.info.stimulusCodes[4], c.space);
        EXPECT_EQ(data.info.responseCodes[0], 0xc00081u);
        EXPECT_EQ(data.info.responseCodes[4], c.space);
        EXPECT_GT(data.info.dateCode, 0);
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(data.responseMinima[r], 0.0f);
            EXPECT_EQ(data.responseMaxima[r], 255.0f);
        }
        // Mismatches are counted and checked once; a wrong CMYK link could otherwise print up to 5
        // x 83521 failures.
        int bad = 0;
        for (int32_t node = 0; node < nodes; ++node) {
            // The node index is read as digits in base c.nodes, the first input changing fastest.
            // With 33 nodes, index 3334 = 1 + 33 x 2 + 1089 x 3 gives the digits 1, 2 and 3.
            int32_t rest = node;
            // All five planes are checked. Those past the inputs have no axis to repeat and must
            // hold 0, so a three-input link has two zero planes.
            for (int r = 0; r < 5; ++r) {
                const int32_t expected =
                    r < c.inputs ? IdentityNodeLevel(rest % c.nodes, c.nodes - 1) : 0;
                if (r < c.inputs) rest /= c.nodes;
                // The data is planar: plane r starts at r x nodes, and the node index is the same
                // in every plane.
                bad += data.packedData[size_t(r) * size_t(nodes) + size_t(node)] != expected;
            }
        }
        EXPECT_EQ(bad, 0);
    }
};

// The middle node lies exactly on a half: 16 x 255 / 32 = 127.5, and 8 x 255 / 16 is the same.
// Both must give 127, not 128, while 255 / 32 = 7.97 still rounds up to 8.
TEST_F(IdentityLinkTest, NodeLevelsRoundOneCodeBelowTheHalves) {
    const std::vector<int32_t> of33 = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,
                                       88,  96,  104, 112, 120, 127, 135, 143, 151, 159, 167,
                                       175, 183, 191, 199, 207, 215, 223, 231, 239, 247, 255};
    const std::vector<int32_t> of17 = {0,   16,  32,  48,  64,  80,  96,  112, 127,
                                       143, 159, 175, 191, 207, 223, 239, 255};
    // The second argument is the index of the last node, 32 or 16, not the number of nodes.
    for (const auto& levels : {of33, of17})
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_EQ(IdentityNodeLevel(int32_t(i), int32_t(levels.size() - 1)), levels[i]) << i;
}

TEST_F(IdentityLinkTest, FirstCallBuildsAndStoresTheSecondLoads) {
    for (const LinkCase& c : kLinks) {
        SCOPED_TRACE(c.name);
        const std::string path = File(c.name);
        // The file must be absent at first, or the first call would load it and the build would go
        // untested.
        ASSERT_FALSE(fs::exists(path));
        test::Handle link(kro_.get());
        ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, c.space), 0) << LastError();
        ExpectIdentity(&link.object, c);
        ASSERT_TRUE(fs::exists(path));
        // A missing file is no failure of the operation.
        EXPECT_EQ(LastError(), 0);

        // Marked old: a rewrite would give the file a new inode and a new time.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
        fs::last_write_time(path, old);
        // The inode is read with stat because std::filesystem does not offer it.
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        // A fresh handle, so that nothing of the first link can stand in for the loaded one.
        test::Handle again(kro_.get());
        ASSERT_EQ(LoadOrCreateFlatLink(library_, &again.object, c.space), 0) << LastError();
        ExpectIdentity(&again.object, c);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        // The two checks complement each other: replacing the file changes the inode, while
        // writing into it in place keeps the inode but moves the time.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(fs::last_write_time(path), old);
        // The date code is set when a link is built, so the loaded link must carry the one from
        // the first call.
        EXPECT_EQ(Table4dDataOf(&again.object)->info.dateCode,
                  Table4dDataOf(&link.object)->info.dateCode);
    }
}

TEST_F(IdentityLinkTest, TheRgbNodeAnswersItsOwnLevels) {
    test::Handle link(kro_.get());
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, kRGB), 0);
    const Table4dData& data = *Table4dDataOf(&link.object);
    // The three indices differ, so a swapped axis order would show: reading the axes in reverse
    // would give 24, 16, 8.
    const size_t node = 1 + 33 * 2 + 33 * 33 * 3; // levels (8, 16, 24)
    std::array<int, 5> responses{};
    for (size_t r = 0; r < 5; ++r)
        responses[r] = data.packedData[r * 35937 + node];
    EXPECT_EQ(responses, (std::array<int, 5>{8, 16, 24, 0, 0}));
}

// Files under a link's name that are not that link: the load is treated as failed, and the link
// is built and written again.
enum class Damage { Truncated, OtherClass, OtherGrid };

// One way to spoil a stored link. The name becomes part of the test's name, so it has to be unique
// and made of letters, digits and underscores.
struct DamageCase {
    const char* name;
    int link; // into kLinks
    Damage damage;
};

// Runs the identity checks once for each DamageCase, with the same root folder setup as the plain
// tests.
class DamagedLink : public IdentityLinkTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedLink, IsRebuiltAndRewritten) {
    const DamageCase& d = GetParam();
    const LinkCase& c = kLinks[d.link];
    const std::string path = File(c.name);
    // The size of a good file, taken from a first build. It serves twice: to prove that the damage
    // took effect and that the file was restored.
    uintmax_t fullSize = 0;
    {
        test::Handle link(kro_.get());
        ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, c.space), 0);
        fullSize = fs::file_size(path);
    }
    // Stays empty for the truncated case. Its typeId of 0 then skips the save below, which would
    // replace the shortened file.
    test::Handle other(kro_.get());
    switch (d.damage) {
    case Damage::Truncated:
        fs::resize_file(path, fullSize / 2);
        break;
    case Damage::OtherClass:
        ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &other.object), 0);
        break;
    case Damage::OtherGrid:
        // The right dimensions and codes, 17 nodes where 33 belong.
        ASSERT_EQ(kro311::Create(*kro_, kKroClassTable4d, &other.object,
                                 kTable4dStimulusDimensionKey, 3, kTable4dResponseDimensionKey, 5,
                                 kTable4dStimuliNumbersKey, 17, 17, 17, 1, kStimulusCodesKey, 0, 0,
                                 0, 0, c.space, kResponseCodesKey, 0, 0, 0, 0, c.space,
                                 kByteEntriesKey, 1),
                  0);
        break;
    }
    if (other.object.typeId != 0) {
        // The foreign object is valid in itself and saved under the link's own name, so reading it
        // succeeds and only a check of its class or shape can reject it.
        ASSERT_EQ(kro311::SaveObject(*kro_, &other.object, kKroKeyObjectName, c.name,
                                     kKroKeyObjectKind, 2, kKroKeyFileForm, kKroFormBinary),
                  0);
    }
    const uintmax_t damagedSize = fs::file_size(path);
    // Guards the test itself: had the save gone to another path, the good file would still be
    // there and the rest would pass without a rebuild.
    ASSERT_NE(damagedSize, fullSize);

    test::Handle link(kro_.get());
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, c.space), 0) << LastError();
    ExpectIdentity(&link.object, c);
    // The full size shows that the rebuilt link was also written back, not just returned to the
    // caller.
    EXPECT_EQ(fs::file_size(path), fullSize);
    EXPECT_EQ(LastError(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedLink,
                         ::testing::Values(DamageCase{"truncated_cmyk", 1, Damage::Truncated},
                                           DamageCase{"truncated_rgb", 0, Damage::Truncated},
                                           DamageCase{"matrix_as_rgb", 0, Damage::OtherClass},
                                           DamageCase{"grid17_as_lab", 2, Damage::OtherGrid}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdentityLinkTest, OtherSpacesAreBuiltWithoutAFile) {
    test::Handle link(kro_.get());
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, kXYZ), 0);
    // The case is made up on the spot; ExpectIdentity doesn't read its name, and XYZ gets the same
    // 33-node grid as the other three-input spaces.
    ExpectIdentity(&link.object, LinkCase{"", kXYZ, 3, 33});
    EXPECT_FALSE(fs::exists(root_ / "csetup"));
}

TEST_F(IdentityLinkTest, AFailedSaveIsIgnored) {
    // A plain file where the setup folder belongs: nothing can be loaded or stored.
    std::ofstream(root_ / "csetup") << "in the way";
    test::Handle link(kro_.get());
    ASSERT_EQ(LoadOrCreateFlatLink(library_, &link.object, kCMYK), 0);
    ExpectIdentity(&link.object, kLinks[1]);
    // Neither the failed load nor the failed save may leave an error behind, and the depth of 0
    // shows that every error frame opened on the way was closed again.
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(ErrorFrameDepth(context()), 0);
}

// Every 8-bit RGB input through the identity link's fast table lands within one code of itself,
// and exactly on itself at the node levels.
TEST_F(IdentityLinkTest, RgbLinkThroughAnEvaluatorIsTheIdentity) {
    test::Handle evaluator(kro_.get());
    FastTable* fast = EvaluateLink(evaluator, kRGB);
    ASSERT_NE(fast, nullptr);
    // Marks the 33 of 256 codes that are node levels, for a quick lookup per channel in the pixel
    // loop.
    std::array<bool, 256> level{};
    for (int i = 0; i <= 32; ++i)
        level[size_t(IdentityNodeLevel(i, 32))] = true;

    constexpr int kWidth = 4096, kLines = 256; // 2^20 pixels a block, 16 blocks
    // One block's buffers are used again for all 16 blocks, which keeps each at 3 MiB instead of
    // the 48 MiB that all 2^24 colours would take.
    std::vector<uint8_t> in(size_t(3) * kWidth * kLines), out(in.size());
    int far = 0, offNode = 0;
    for (uint32_t block = 0; block < 16; ++block) {
        for (uint32_t p = 0; p < uint32_t(kWidth * kLines); ++p) {
            // The block number fills the top four bits and the pixel number the lower 20, so the
            // blocks together produce each 24-bit colour once.
            const uint32_t rgb = block << 20 | p;
            in[3 * p] = uint8_t(rgb);
            in[3 * p + 1] = uint8_t(rgb >> 8);
            in[3 * p + 2] = uint8_t(rgb >> 16);
        }
        auto input = test::Interleaved(in.data(), kWidth, kLines, 3, 3, 3 * kWidth, kRGB);
        auto output = test::Interleaved(out.data(), kWidth, kLines, 3, 3, 3 * kWidth, kRGB);
        ASSERT_EQ(ApplyFastTableToImage(fast, context(), &input, &output), 0);
        for (size_t p = 0; p < size_t(kWidth) * kLines; ++p) {
            const uint8_t* a = &in[3 * p];
            const uint8_t* b = &out[3 * p];
            bool exact = true;
            for (int k = 0; k < 3; ++k) {
                // Counts channels that are off by more than one code; a difference of one is
                // allowed between nodes.
                far += std::abs(int(a[k]) - int(b[k])) > 1;
                exact = exact && a[k] == b[k];
            }
            // Adds one only when all three inputs are node levels and some channel came out
            // different. This applies to 33^3 = 35937 of the pixels.
            offNode += level[a[0]] && level[a[1]] && level[a[2]] && !exact;
        }
    }
    EXPECT_EQ(far, 0);
    EXPECT_EQ(offNode, 0);
}

TEST_F(IdentityLinkTest, CmykLinkThroughAnEvaluatorIsTheIdentity) {
    test::Handle evaluator(kro_.get());
    FastTable* fast = EvaluateLink(evaluator, kCMYK);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->kind, 4);
    // Before the first image has run the evaluator reports no depths; the same query after the run
    // must give 8 and 8.
    EXPECT_EQ(Bits(evaluator), (std::pair<uint32_t, uint32_t>{0, 0}));

    // Every combination of node levels, then a random sample of other inputs.
    constexpr int kNodeInputs = 17 * 17 * 17 * 17;
    constexpr int kRandomInputs = 1 << 18;
    std::vector<uint8_t> in(size_t(4) * (kNodeInputs + kRandomInputs));
    // Writes n in base 17, one digit per channel with the first changing fastest, so the 83521
    // pixels cover each combination of levels once.
    for (int n = 0; n < kNodeInputs; ++n)
        for (int k = 0, rest = n; k < 4; ++k, rest /= 17)
            in[4 * size_t(n) + k] = uint8_t(IdentityNodeLevel(rest % 17, 16));
    // The fixed seed makes the sample the same on every run, so a failure can be repeated.
    std::mt19937 random(311);
    for (size_t i = size_t(4) * kNodeInputs; i < in.size(); ++i)
        in[i] = uint8_t(random());
    std::vector<uint8_t> out(in.size());
    // All pixels go through as a single line, 83521 + 262144 = 345665 pixels wide.
    const int width = kNodeInputs + kRandomInputs;
    auto input = test::Interleaved(in.data(), width, 1, 4, 4, 4 * width, kCMYK);
    auto output = test::Interleaved(out.data(), width, 1, 4, 4, 4 * width, kCMYK);
    ASSERT_EQ(ApplyFastTableToImage(fast, context(), &input, &output), 0);
    EXPECT_EQ(Bits(evaluator), (std::pair<uint32_t, uint32_t>{8, 8}));
    // Every node level, the top level 255 included (the last cell at full weight), gives its
    // own node back.
    int offNode = 0, far = 0;
    // The index counts channel bytes, four a pixel. The node inputs come first and must match
    // exactly; the random ones may be off by one.
    for (size_t i = 0; i < in.size(); ++i) {
        if (i >= size_t(4) * kNodeInputs)
            far += std::abs(int(in[i]) - int(out[i])) > 1;
        else
            offNode += in[i] != out[i];
    }
    EXPECT_EQ(offNode, 0);
    EXPECT_EQ(far, 0);

    // The four-input kinds keep their built fields apart: the wide path reports its depths too.
    std::vector<uint16_t> in12(4 * 64, 0x7ff), out16(4 * 64);
    input = test::Interleaved(reinterpret_cast<uint8_t*>(in12.data()), 64, 1, 4, 8, 512, kCMYK, 12);
    output =
        test::Interleaved(reinterpret_cast<uint8_t*>(out16.data()), 64, 1, 4, 8, 512, kCMYK, 16);
    ASSERT_EQ(ApplyFastTableToImage(fast, context(), &input, &output), 0);
    EXPECT_EQ(Bits(evaluator), (std::pair<uint32_t, uint32_t>{12, 16}));
}

} // namespace
} // namespace kro
