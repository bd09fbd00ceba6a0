// The colour tag operations of the interface: loading by kind with the object-file fallback,
// link files, chains of tags, and float buffers through an object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/colortag/hexachrome_tag.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

using test::GammaDisplay;
using test::Sig;
namespace cs = color_space;

// The three handles are members rather than locals because a failed ASSERT leaves the test body at
// once; TearDown still runs then and releases whatever the test had filled.
class ColorTagEntriesTest : public test::LibraryTest {
  protected:
    // The handles go before the base fixture is torn down, because ReleaseObject needs the context
    // that comes from it.
    void TearDown() override {
        for (kroobject* h : {&tag_, &other_, &third_})
            ReleaseObject(h, context());
        test::LibraryTest::TearDown();
    }
    // The stream is a temporary, so it is flushed and closed at the end of that statement, and the
    // library can open the file as soon as the path is returned.
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = root_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // Zeroed handles stand for "empty". TearDown passes all three to ReleaseObject, even after
    // tests that filled none of them, so they must start out this way.
    kroobject tag_{};
    kroobject other_{};
    kroobject third_{};
};

TEST_F(ColorTagEntriesTest, LoadsProfilesAndFallsBackToObjectFiles) {
    const std::string profile = WriteFile("display.icc", GammaDisplay());
    ASSERT_EQ(kro_->LoadColorTag(3, profile.c_str(), &tag_), 0) << LastError();
    EXPECT_EQ(ColorTagDataOf(&tag_)->signalSpace, cs::kRGB);
    // The tag saved as the library's object file loads through kind 3's fallback after 15 (its
    // profile stays behind: the object file carries the members).
    ReleaseObject(&ColorTagDataOf(&tag_)->profile, context());
    const std::string saved = root_ / "display.tag";
    ASSERT_EQ(kro311::SaveObject(*kro_, &tag_, kFileNameKey, saved.c_str(), kFileFormKey,
                                 kFormBinary, kObjectKindKey, kKindFileName),
              0)
        << LastError();
    ASSERT_EQ(kro_->LoadColorTag(3, saved.c_str(), &other_), 0) << LastError();
    EXPECT_EQ(ColorTagDataOf(&other_)->signalSpace, cs::kRGB);
    // Each evaluation gets its own input array with the same colour, so the comparison does not
    // depend on the first call leaving its input untouched.
    float in[kColorTagResultFloats] = {50, 50, 50};
    float a[kColorTagResultFloats] = {}, b[kColorTagResultFloats] = {};
    float copy[kColorTagResultFloats] = {50, 50, 50};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           EvaluateColorTag(&tag_, 0x1002, cs::kRGB, in, cs::kXYZ, a);
                           EvaluateColorTag(&other_, 0x1002, cs::kRGB, copy, cs::kXYZ, b);
                       }),
              0);
    // EXPECT_FLOAT_EQ allows four units in the last place, so the reloaded tag has to reproduce
    // the colour almost bit for bit.
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(a[k], b[k]);
    // Kind 7: a profile in a stream object.
    std::vector<uint8_t> bytes = GammaDisplay();
    kroobject stream{};
    // The stream is built on the memory of `bytes`, which stays in scope until after the stream is
    // released below.
    ASSERT_EQ(kro311::Create(*kro_, kStreamObjectTypeId, &stream, kBufferStreamKey, bytes.data(),
                             int32_t(bytes.size())),
              0)
        << LastError();
    // For kind 7 the source argument is not text: it carries the address of the stream's handle,
    // hence the cast.
    ASSERT_EQ(kro_->LoadColorTag(7, reinterpret_cast<const char*>(&stream), &third_), 0)
        << LastError();
    EXPECT_EQ(ColorTagDataOf(&third_)->signalSpace, cs::kRGB);
    // The stream is a local handle that TearDown does not know of, so the test releases it itself.
    ReleaseObject(&stream, context());
}

TEST_F(ColorTagEntriesTest, FailedLoadsLeaveTheHandleEmpty) {
    const std::string junk = WriteFile("junk.icc", std::vector<uint8_t>(300, 7));
    struct Case {
        int32_t kind;
        std::string source;
    };
    // One file that exists but is neither a profile nor an object file, one path with no file, and
    // one unknown name for kind 0.
    const Case cases[] = {{3, junk}, {3, root_ / "missing.icc"}, {0, "missing"}};
    for (const Case& c : cases) {
        EXPECT_EQ(kro_->LoadColorTag(c.kind, c.source.c_str(), &tag_), 1) << c.source;
        EXPECT_NE(LastError(), 0);
        // The same handle serves every case, so a failed load that left something in it would also
        // spoil the next pass.
        EXPECT_EQ(tag_.typeId, 0u);
        EXPECT_EQ(tag_.data, nullptr);
    }
    EXPECT_EQ(kro_->LoadColorTag(3, nullptr, &tag_), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(ColorTagEntriesTest, LinkFileOfTwoProfiles) {
    const std::string a = WriteFile("a.icc", GammaDisplay());
    const std::string b = WriteFile("b.icc", GammaDisplay());
    // The third argument is a name, not a path; the load below finds the file by that name among
    // kKindLinks.
    ASSERT_EQ(kro_->CreateLinkFile(a.c_str(), b.c_str(), "ab"), 0) << LastError();
    ASSERT_EQ(kro311::LoadObject(*kro_, &tag_, kObjectNameKey, "ab", kObjectKindKey, kKindLinks,
                                 kFileFormKey, kFormBinary),
              0)
        << LastError();
    // This is fatal on a mismatch because Table4dDataOf below relies on the handle being a
    // Table4d.
    ASSERT_EQ(tag_.typeId, kTable4dTypeId);
    // Stored as bytes (storage mode 1); the nodes come back as an identity within a step.
    EXPECT_EQ(tag_.flags, 1);
    const Table4dData& t = *Table4dDataOf(&tag_);
    EXPECT_EQ(t.stimuliNumbers[0], 33);
    EXPECT_EQ(t.info.generalCodes[4], 179685u);
    // A source that cannot be loaded answers 9.
    EXPECT_EQ(kro_->CreateLinkFile((root_ / "none.icc").c_str(), b.c_str(), "x"), 1);
    EXPECT_EQ(LastError(), kKroErrorNotObjectFile);
}

TEST_F(ColorTagEntriesTest, ChainsOfTags) {
    const std::vector<uint8_t> display = GammaDisplay();
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(display.data(), int32_t(display.size()), &tag_), 0);
    test::MakeHexaChromeTag(kro_.get(), &other_, -0.25f);
    ASSERT_EQ(RunEntry(context(), [&] { SetUpColorTagModel(&other_); }), 0) << LastError();
    // The array holds copies of the handles that share the tags' data. Release goes through the
    // fixture's members, so the array's entries must not be released as well.
    kroobject chain[2] = {tag_, other_};
    const float in[3] = {50, 50, 50};
    // The -9 filling makes a channel that was not written stand out; with zeros, the expected 0 in
    // out[0] and out[5] would prove nothing.
    float out[6] = {-9, -9, -9, -9, -9, -9};
    ASSERT_EQ(kro_->EvaluateColorTagChain(2, chain, in, out), 0) << LastError();
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[3], 30);
    EXPECT_EQ(out[4], 0.25f);
    EXPECT_EQ(out[5], 0);
    // Two displays: the first and the last step only give the colour back.
    const std::vector<uint8_t> again = GammaDisplay();
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(again.data(), int32_t(again.size()), &third_), 0);
    kroobject displays[3] = {tag_, third_, third_};
    float rgb[6] = {};
    ASSERT_EQ(kro_->EvaluateColorTagChain(2, displays, in, rgb), 0) << LastError();
    // Both tags come from the same display profile, so the second undoes the first and 50 returns
    // as 50; the tolerance covers the rounding of the trip through the PCS.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(rgb[k], 50, 0.05) << k;
    // Fewer than two tags.
    EXPECT_EQ(kro_->EvaluateColorTagChain(1, displays, in, rgb), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // A tag has no evaluate-buffers operation: float buffers through it say so and leave the
    // output as it was.
    float buffer[3] = {-9, -9, -9};
    EXPECT_EQ(kro_->EvaluateFloatBuffer(&tag_, 1, 3, in, 3, buffer), 1);
    EXPECT_EQ(LastError(), kKroErrorNotEvaluable);
    EXPECT_EQ(buffer[0], -9);
    // A tag that has no set for a direction cannot end (or start) a chain.
    ColorTagData& last = *ColorTagDataOf(&third_);
    // This copy keeps the member handles while the tag's set is blanked. displays[1] shares its
    // data with third_, so the chain sees the blank set. The checks in between are EXPECTs, which
    // carry on after a failure, so the set is always put back and TearDown can release its members
    // with the tag.
    const TransformSet back = last.pcs2Signal;
    last.pcs2Signal = TransformSet{};
    EXPECT_EQ(kro_->EvaluateColorTagChain(2, displays, in, rgb), 1);
    EXPECT_EQ(LastError(), kKroErrorNotEvaluable);
    last.pcs2Signal = back;
}

TEST_F(ColorTagEntriesTest, FloatBuffersThroughAnObject) {
    kroobject matrix{};
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &matrix), 0) << LastError();
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           float* m = Matrix3x3DataOf(&matrix)->elements;
                           // Read by rows, the matrix maps (x, y, z) to (y, z, 2x): (1, 2, 3)
                           // gives (2, 3, 2) and (4, 5, 6) gives (5, 6, 8). It is not symmetric,
                           // so swapping rows and columns would give 6 instead of 2 in the first
                           // channel.
                           const float k[9] = {0, 1, 0, 0, 0, 1, 2, 0, 0};
                           std::copy(k, k + 9, m);
                       }),
              0);
    const float in[6] = {1, 2, 3, 4, 5, 6};
    float out[6] = {};
    // Two colours of three floats each, stored one after the other in both buffers.
    ASSERT_EQ(kro_->EvaluateFloatBuffer(&matrix, 2, 3, in, 3, out), 0) << LastError();
    const float expected[6] = {2, 3, 2, 5, 6, 8};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(out[k], expected[k]) << k;
    // Two colours of nine channels would need 18 floats and `in` has six, so the refusal has to
    // come before the input is read.
    EXPECT_EQ(kro_->EvaluateFloatBuffer(&matrix, 2, 9, in, 3, out), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro_->EvaluateFloatBuffer(&matrix, -1, 3, in, 3, out), 1);
    ReleaseObject(&matrix, context());
}

} // namespace
} // namespace kro
