// The ICC profile of an EPS or DCS file: what EmbedProfile wrote comes back through
// ReadEmbeddedProfile (and option 10 of the file open for reading) as a tag that converts as the
// embedded one does; files without a profile answer as a TIFF without one does; the readers'
// decoding of the profile comments, damaged ones included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eps_fixtures.h"
#include "eps_support.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/imagefile/eps/eps_icc_comments.h"
#include "kro311/imagefile/eps/eps_sections.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/imagefile/imagefile_support.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro::test {
namespace {

namespace cs = color_space;

// Signal to PCS through the tag for a grid of device colours of the tag's space.
std::vector<float> ToPcs(KROInstance* kro, kroobject* tag, uint32_t space, int32_t channels) {
    // Colours come out in grid order, three floats each, so two tags sampled with the same space
    // and channel count can be compared index by index.
    std::vector<float> out;
    kroobject* library = InstanceLibraryHandle(kro);
    // Three levels per channel: 27 colours for three channels, 81 for four.
    int32_t count = 1;
    for (int32_t c = 0; c < channels; ++c)
        count *= 3;
    // A raise inside the call shows as a non-zero code. EXPECT is used because a fatal ASSERT
    // cannot stand in a function that returns a value; after a failure the vector may be short, so
    // the caller checks sizes before indexing.
    EXPECT_EQ(RunEntryOn(library,
                         [&](LibraryContext*) {
                             for (int32_t i = 0; i < count; ++i) {
                                 float in[16] = {};
                                 // The index is read as a base-3 number, lowest digit first. With
                                 // three channels i = 5 gives the digits 2, 1, 0 and the input
                                 // (80, 40, 0).
                                 for (int32_t c = 0, k = i; c < channels; ++c, k /= 3)
                                     in[c] = float(k % 3) * 40.0f;
                                 float pcs[16] = {};
                                 EvaluateColorTag(tag, 0x1002, space, in, cs::kLab, pcs);
                                 // The output buffer has room for 16 values, but Lab fills three,
                                 // and those are the ones kept.
                                 out.insert(out.end(), pcs, pcs + 3);
                             }
                         }),
              0);
    return out;
}

// One file layout with the kind of profile put into it. The name becomes part of the test's name,
// so it must be unique and hold nothing but letters, digits and underscores.
struct ProfileCase {
    const char* name;
    int32_t format;
    uint32_t colorSpace;
    int32_t channels;
    // Chooses between a four-input LUT profile and a three-input matrix profile; it has to agree
    // with channels and colorSpace.
    bool cmykProfile;
    // Pairs of option number and value, handed unchanged to the writer.
    std::vector<std::pair<int32_t, intptr_t>> options;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.name;
}

// GoogleTest builds a new fixture for each test and parameter, so each run has its own library
// instance and folder, and the fixed file names cannot collide.
class EpsProfileTest : public ::testing::TestWithParam<ProfileCase> {
  protected:
    std::string Path(const std::string& name) const { return kro_.Folder() / name; }
    TestInstance kro_;
};

// Writes a file with an embedded tag, then fetches the tag by two routes, ReadEmbeddedProfile and
// option 10 of the open file. Both must give the profile bytes of the tag that went in.
TEST_P(EpsProfileTest, EmbeddedTagReadsBackAndConvertsAsTheOriginal) {
    const ProfileCase& c = GetParam();
    const std::vector<uint8_t> icc =
        c.cmykProfile ? Lut8Profile().Build() : MatrixTrcProfile().Build();
    kroobject tag{};
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(icc.data(), int32_t(icc.size()), &tag), 0)
        << kro_->GetLastError();
    // The samples themselves do not matter here, since this test never reads the image lines back.
    EpsImage image =
        EpsImage::Make(5, 4, c.channels, 8, c.colorSpace, [](int32_t x, int32_t y, int32_t k) {
            return uint32_t(x * 40 + y * 13 + k * 70);
        });
    EpsWrite how;
    how.format = c.format;
    how.options = c.options;
    how.embed = &tag;
    const std::string path = Path(std::string("tagged.") + (c.format == 3 ? "eps" : "dcs"));
    WriteEpsFile(kro_, path, image, how);
    // Setting the options and closing the file report separately. A failure in either would make
    // the reads below meaningless, hence ASSERT.
    ASSERT_EQ(how.set, 0) << how.error;
    ASSERT_EQ(how.close, 0) << how.error;

    // The flag agrees with the read: this file carries a profile.
    int32_t flag = -1;
    EXPECT_EQ(kro_->HasEmbeddedProfile(path.c_str(), &flag), 0) << kro_->GetLastError();
    // The flag started at -1, so a call that returns 0 without setting it would fail here.
    EXPECT_EQ(flag, 1);
    kroobject back{};
    ASSERT_EQ(kro_->ReadEmbeddedProfile(path.c_str(), c.format, &back), 0) << kro_->GetLastError();
    EXPECT_EQ(back.typeId, tag.typeId);
    const uint32_t space = c.cmykProfile ? cs::kCMYK : cs::kRGB;
    const int32_t inputs = c.cmykProfile ? 4 : 3;
    // ToPcs takes the plain instance pointer, which the wrapper gives through its arrow operator.
    const std::vector<float> expected = ToPcs(kro_.operator->(), &tag, space, inputs);
    const std::vector<float> got = ToPcs(kro_.operator->(), &back, space, inputs);
    // Fatal, because the loop below indexes expected by the size of got.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_FLOAT_EQ(got[i], expected[i]) << i;
    // The profile comes back byte for byte.
    const std::vector<uint8_t> embedded = ProfileBytes(kro_, &tag);
    // Without this check two failed extractions would compare as equal empty vectors.
    ASSERT_FALSE(embedded.empty());
    EXPECT_EQ(ProfileBytes(kro_, &back), embedded);

    // Option 10 of the file open for reading answers the same tag.
    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro_->OpenImageRead(path.c_str(), &d, c.format, &file), 0);
    kroobject option{};
    // A successful call fills the handle with a tag that the test itself must destroy.
    EXPECT_EQ(kro_->GetEpsOption(&file, 10, &option), 0) << kro_->GetLastError();
    EXPECT_EQ(ProfileBytes(kro_, &option), embedded);
    // Other options belong to writers.
    int32_t word = 0;
    // Entries answer 1 on failure, and GetLastError then gives the reason.
    EXPECT_EQ(kro_->GetEpsOption(&file, 1, &word), 1);
    EXPECT_EQ(kro_->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro_->CloseImageRead(&file, &d), 0);

    // The option's tag is destroyed after the file was closed, so it has to outlive the reader it
    // came from.
    for (kroobject* object : {&tag, &back, &option})
        EXPECT_EQ(kro_->DestroyObject(object), 0);
}

// Without a profile the answer is the TIFF branch's for a TIFF without one, and the handle
// stays empty; option 10 of the open file leaves it as it was.
TEST_P(EpsProfileTest, FileWithoutProfileAnswersAsATiffWithoutOne) {
    const ProfileCase& c = GetParam();
    EpsImage image = EpsImage::Make(3, 2, c.channels, 8, c.colorSpace,
                                    [](int32_t x, int32_t, int32_t k) { return uint32_t(x + k); });
    // The embed member is left unset, which is the one difference in how this file and the tagged
    // one are written.
    EpsWrite how;
    how.format = c.format;
    how.options = c.options;
    const std::string path = Path(std::string("plain.") + (c.format == 3 ? "eps" : "dcs"));
    WriteEpsFile(kro_, path, image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    kroobject tag{};
    // Asking for the tag of a file without one is an error, while HasEmbeddedProfile below
    // succeeds and answers 0 in its flag.
    EXPECT_EQ(kro_->ReadEmbeddedProfile(path.c_str(), c.format, &tag), 1);
    EXPECT_EQ(kro_->GetLastError(), kKroErrorTiffTagNoValue);
    EXPECT_EQ(tag.typeId, 0u);
    int32_t flag = -1;
    EXPECT_EQ(kro_->HasEmbeddedProfile(path.c_str(), &flag), 0);
    EXPECT_EQ(flag, 0);

    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro_->OpenImageRead(path.c_str(), &d, c.format, &file), 0);
    // Here a missing profile is no error: the call succeeds and the handle, still empty from the
    // failed read above, stays empty.
    EXPECT_EQ(kro_->GetEpsOption(&file, 10, &tag), 0);
    EXPECT_EQ(tag.typeId, 0u);
    EXPECT_EQ(kro_->CloseImageRead(&file, &d), 0);
}

// Both tests above run for each of these four layouts. The DCS cases differ in option 5 alone.
INSTANTIATE_TEST_SUITE_P(
    Formats, EpsProfileTest,
    ::testing::Values(ProfileCase{"EpsRgbBinary", 3, cs::kRGB, 3, false, {{3, 1}}},
                      ProfileCase{"EpsRgbHexWithPreview", 3, cs::kRGB, 3, false, {{1, 1}}},
                      ProfileCase{"DcsPlatesInside", 4, cs::kCMYK, 4, true, {{3, 1}}},
                      ProfileCase{"DcsPlatesBeside", 4, cs::kCMYK, 4, true, {{3, 1}, {5, 2}}}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// The comments decoded from a stream: our own lines, other line ends, lower-case digits and
// blanks read; damaged comments are reported as such.
TEST(EpsIccComments, DecodingOfTheProfileComments) {
    struct Case {
        const char* name;
        std::string comments;
        EpsIccProfile::Found found;
        std::vector<uint8_t> bytes;
    };
    // Includes 0, values below 16 that need a leading zero digit, and both sides of 0x80, where a
    // signed byte would go wrong.
    const std::vector<uint8_t> ten = {0, 1, 2, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xfe, 0xff};
    std::string ours;
    // The writer's own encoder makes this text, so the first case checks that encoder and decoder
    // agree.
    AppendIccProfileComments(ten, &ours);
    using F = EpsIccProfile::Found;
    // Digits pair up across blanks and line breaks: "0 1 2" followed by "3" gives 0x01 and 0x23. A
    // section without digits counts as None, not as Damaged. The last case has no line end of its
    // own, so the text appended in the loop runs on in its begin line.
    const Case cases[] = {
        {"ours", ours, F::Read, ten},
        {"lf and lower case",
         "%%BeginICCProfile: (x) -1 Hex\n% 0a0B\n%ff\n%%EndICCProfile\n",
         F::Read,
         {0x0a, 0x0b, 0xff}},
        {"cr, blanks, digits paired across lines",
         "%%BeginICCProfile: (x) -1 Hex \r%\t0 1 2\r% 3\r%%EndICCProfile\r",
         F::Read,
         {1, 0x23}},
        {"none", "%%EndComments\r\n", F::None, {}},
        {"no bytes", "%%BeginICCProfile: (x) -1 Hex\r\n%%EndICCProfile\r\n", F::None, {}},
        {"no end", "%%BeginICCProfile: (x) -1 Hex\r\n% 0102\r\n", F::Damaged, {}},
        {"not hex",
         "%%BeginICCProfile: (x) -1 Hex\r\n% 01G2\r\n%%EndICCProfile\r\n",
         F::Damaged,
         {}},
        {"odd digits",
         "%%BeginICCProfile: (x) -1 Hex\r\n% 012\r\n%%EndICCProfile\r\n",
         F::Damaged,
         {}},
        {"line without %",
         "%%BeginICCProfile: (x) -1 Hex\r\n0102\r\n%%EndICCProfile\r\n",
         F::Damaged,
         {}},
        {"binary",
         "%%BeginICCProfile: (x) 2 Binary\r\n%\x01\x02\r\n%%EndICCProfile\r\n",
         F::Damaged,
         {}},
        {"begin line cut", "%%BeginICCProfile: (x) -1 Hex", F::Damaged, {}},
    };
    for (const Case& c : cases) {
        std::string text = "%!PS-Adobe-3.0 EPSF-3.0\r\n" + c.comments + "%ImageData: 1 1\r\n";
        LibraryContext context{};
        Stream* stream = nullptr;
        EpsIccProfile profile;
        // Preset to Damaged so that the Read and None cases pass only if the reader sets the
        // result.
        profile.found = F::Damaged;
        ASSERT_TRUE(RunInFrame(&context, [&] {
            stream = NewBufferStream(text.data(), int64_t(text.size()), &context);
            // Offset 7 lies inside the first line, before the profile comments. It is neither the
            // start nor the end, so a reader that merely rewinds would be noticed.
            SeekStreamOrRaise(stream, 7, kSeekFromStart, &context);
            ReadEpsIccProfileComments(stream, StreamLength(stream), &profile, &context);
            // The stream is left where it was.
            EXPECT_EQ(TellStream(stream), 7) << c.name;
        })) << c.name;
        CloseStream(stream, &context);
        EXPECT_EQ(profile.found, c.found) << c.name;
        EXPECT_EQ(profile.bytes, c.bytes) << c.name;
    }
}

// Damaged comments leave the image readable; the profile read answers 6.
TEST(EpsIccComments, DamagedCommentsAnswerSixAndTheImageStillReads) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    EpsImage image = EpsImage::Make(4, 2, 1, 8, cs::kGray,
                                    [](int32_t x, int32_t y, int32_t) { return uint32_t(x + y); });
    EpsWrite how;
    how.options = {{3, 1}};
    const std::string path = kro.Folder() / "damaged.eps";
    WriteEpsFile(kro, path, image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    std::string text = ReadWholeFile(path);
    const size_t at = text.find("%%EndComments\r\n");
    // If the text were not found, npos + 15 would wrap to 14 and the insertion would land near the
    // start of the file.
    ASSERT_NE(at, std::string::npos);
    // The comment and its CR LF take 15 characters, so the section goes in as whole lines right
    // after it. Z is no hex digit, which makes the section damaged.
    text.insert(at + 15, "%%BeginICCProfile:  (Photoshop Profile) -1 Hex\r\n% 0Z\r\n"
                         "%%EndICCProfile\r\n");
    SaveText(path, text);
    kroobject tag{};
    EXPECT_EQ(kro->ReadEmbeddedProfile(path.c_str(), 3, &tag), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorReadPastEnd);
    EXPECT_EQ(tag.typeId, 0u);
    int32_t flag = -1;
    // Unlike a file without a profile, damaged comments make the flag query fail too.
    EXPECT_EQ(kro->HasEmbeddedProfile(path.c_str(), &flag), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorReadPastEnd);
    Samples samples;
    ImageBufferDescriptor d{};
    // Opening and reading the lines must not depend on the profile comments.
    EXPECT_EQ(ReadImage(path, 3, &samples, &d, 0), 0);
    EXPECT_EQ(samples.width, 4);
}

// Comment text that binary image data happen to hold is no profile.
TEST(EpsIccComments, ProfileTextInsideTheDataIsNotTaken) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    // One row is 60 bytes, enough for the 53 bytes of comment text placed in it below.
    EpsImage image = EpsImage::Make(60, 2, 1, 8, cs::kGray,
                                    [](int32_t x, int32_t, int32_t) { return uint32_t(x); });
    EpsWrite how;
    how.options = {{1, 2}, {3, 1}};
    const std::string path = kro.Folder() / "data.eps";
    WriteEpsFile(kro, path, image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    std::string text = ReadWholeFile(path);
    const std::string comments = "%%BeginICCProfile: (x) -1 Hex\r% 0102\r%%EndICCProfile\r";
    // The search starts at the byte count comment so that it finds the start word's own line and
    // not an earlier mention. That line is 11 characters long, and the data follow it.
    const size_t data = text.find("beginimage\n", text.find("%%BeginBinary:")) + 11;
    // As many bytes are replaced as are put in, so the file length and the stated byte count still
    // hold.
    text.replace(data, comments.size(), comments);
    SaveText(path, text);
    kroobject tag{};
    EXPECT_EQ(kro->ReadEmbeddedProfile(path.c_str(), 3, &tag), 1);
    // The same answer as for a file that has no such text at all.
    EXPECT_EQ(kro->GetLastError(), kKroErrorTiffTagNoValue);
    EXPECT_EQ(tag.typeId, 0u);
}

} // namespace
} // namespace kro::test
