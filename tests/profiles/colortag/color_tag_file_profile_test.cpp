// What an imported tag keeps through its tag file (SaveObjectAs mode 5, LoadColorTag): the tag
// file carries no profile, so the profile written after the reload is rebuilt from the tag, and
// it must keep the original's description (a version 2 'desc' or a version 4 'mluc'), device
// class, colour spaces and kind: a grey display's one curve, an RGB display's colorants and
// curves. Tag files written before the description reached them (tests/profiles/colortag/
// fixtures, made from the same test profiles) still load and give sound profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"
#include "tests/profiles/icc/icc_file_elements.h"
#include "tests/profiles/icc/icc_test_profiles.h"
#include "tests/test_paths.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::BigEndian;
using test::IccFileBuilder;
using test::Sig;

struct MlucRecord {
    const char* locale; // language and country, "enUS"
    std::u16string text;
};

// A version 4 multi-localised text of the records, in UTF-16, their texts in record order.
std::vector<uint8_t> MlucElement(const std::vector<MlucRecord>& records) {
    BigEndian e;
    e.Type(Sig("mluc")).U32(uint32_t(records.size())).U32(12);
    uint32_t offset = 16 + 12 * uint32_t(records.size());
    for (const MlucRecord& r : records) {
        e.U16(uint16_t(r.locale[0] << 8 | r.locale[1]))
            .U16(uint16_t(r.locale[2] << 8 | r.locale[3]));
        e.U32(uint32_t(2 * r.text.size())).U32(offset);
        offset += uint32_t(2 * r.text.size());
    }
    for (const MlucRecord& r : records)
        for (char16_t c : r.text)
            e.U16(uint16_t(c));
    return e.bytes;
}

// One record, en-US.
std::vector<uint8_t> MlucElement(const std::string& text) {
    return MlucElement({{"enUS", std::u16string(text.begin(), text.end())}});
}

std::vector<uint8_t> GreyDisplay(uint32_t pcs, std::vector<uint8_t> description) {
    IccFileBuilder b(Sig("mntr"), Sig("GRAY"), pcs);
    b.Tag(Sig("desc"), std::move(description))
        .Tag(Sig("wtpt"), test::XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("kTRC"), test::CurveElement({0x0233}));
    return b.Build();
}

// The test display of mixed curves (a gamma, a table, the identity) with its own text.
std::vector<uint8_t> RgbDisplay(std::vector<uint8_t> description) {
    IccFileBuilder b;
    b.Tag(Sig("desc"), std::move(description))
        .Tag(Sig("wtpt"), test::XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("rXYZ"), test::XyzElement(0.4361, 0.2225, 0.0139))
        .Tag(Sig("gXYZ"), test::XyzElement(0.3851, 0.7169, 0.0971))
        .Tag(Sig("bXYZ"), test::XyzElement(0.1431, 0.0606, 0.7141))
        .Tag(Sig("rTRC"), test::CurveElement({0x0233}))
        .Tag(Sig("gTRC"), test::CurveElement(test::Ramp(17)))
        .Tag(Sig("bTRC"), test::CurveElement({}));
    return b.Build();
}

// The written profile: header words and the tags with their bytes.
struct Profile {
    std::vector<uint8_t> bytes;
    std::set<std::string> tags;
    std::string description;
    uint32_t Word(size_t at) const {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
               uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    }
    // A version 4 text's English record (as a reader asking for English finds it), else its
    // first, its UTF-16 characters taken as ASCII.
    std::string EnglishRecordText(size_t element) const {
        size_t record = element + 16;
        for (size_t i = 0; i < Word(element + 8); ++i) {
            const size_t at = element + 16 + 12 * i;
            if (at + 12 > bytes.size()) break;
            if (bytes[at] == 'e' && bytes[at + 1] == 'n') {
                record = at;
                break;
            }
        }
        const size_t length = Word(record + 4), start = element + Word(record + 8);
        std::string text;
        for (size_t at = start; at + 1 < start + length && at + 1 < bytes.size(); at += 2)
            text.push_back(char(bytes[at + 1]));
        return text;
    }
    explicit Profile(std::vector<uint8_t> b) : bytes(std::move(b)) {
        if (bytes.size() < 132) return;
        for (uint32_t i = 0; i < Word(128) && 144 + 12 * size_t(i) <= bytes.size(); ++i) {
            const size_t at = 132 + 12 * size_t(i);
            const uint32_t s = Word(at);
            const std::string name{char(s >> 24), char(s >> 16), char(s >> 8), char(s)};
            tags.insert(name);
            const uint32_t offset = Word(at + 4);
            if (name == "desc" && offset + 12 < bytes.size() && Word(offset) == Sig("desc"))
                description = reinterpret_cast<const char*>(bytes.data() + offset + 12);
            if (name == "desc" && offset + 28 <= bytes.size() && Word(offset) == Sig("mluc"))
                description = EnglishRecordText(offset);
        }
    }
};

const std::set<std::string> kRgbTags = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};

// A grey profile has its grey curve and none of the RGB tags; an RGB one the reverse.
void ExpectTagsOfItsSpace(const Profile& p, bool grey) {
    EXPECT_EQ(p.tags.count("kTRC"), grey ? 1u : 0u);
    for (const std::string& t : kRgbTags)
        EXPECT_EQ(p.tags.count(t), grey ? 0u : 1u) << t;
    EXPECT_EQ(p.tags.count("wtpt"), 1u);
}

class ColorTagFileProfileTest : public ColorTagTest {
  protected:
    void SetUp() override {
        ColorTagTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    void TearDown() override {
        for (kroobject* h : {&imported_, &reloaded_})
            ReleaseObject(h, context());
        ColorTagTest::TearDown();
    }
    Profile Written(kroobject* tag, const std::string& name) {
        const std::string path = root_.Path() + "/" + name;
        EXPECT_EQ(kro_->SaveObjectAs(tag, 3, path.c_str()), 0) << LastError();
        std::ifstream in(path, std::ios::binary);
        return Profile({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }
    // The tag's colour at device input `in` (percent), as Lab.
    std::vector<float> Lab(kroobject* tag, std::vector<float> in) {
        float work[kColorTagResultFloats] = {}, out[kColorTagResultFloats] = {};
        std::copy(in.begin(), in.end(), work);
        const uint32_t space = in.size() == 1 ? cs::kGray : cs::kRGB;
        EXPECT_EQ(
            RunEntry(context(), [&] { EvaluateColorTag(tag, 0x1002, space, work, cs::kLab, out); }),
            0)
            << LastError();
        return {out[0], out[1], out[2]};
    }
    // Black, a dark and a middle grey and white, or RGB colours running across the cube.
    void ExpectSameColours(kroobject* was, kroobject* is, bool grey, double tolerance) {
        for (float v : {0.0f, 18.0f, 50.0f, 100.0f}) {
            const std::vector<float> in =
                grey ? std::vector<float>{v} : std::vector<float>{v, 100.0f - v, v / 2};
            const std::vector<float> a = Lab(was, in), b = Lab(is, in);
            for (size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(b[k], a[k], tolerance) << v;
        }
    }
    kroobject imported_{}, reloaded_{};
};

struct DescribedCase {
    const char* name;
    std::vector<uint8_t> (*profile)();
    const char* description;
    bool grey;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const DescribedCase& c, std::ostream* os) {
    *os << c.name;
}

class ColorTagFileKeepsProfile : public ColorTagFileProfileTest,
                                 public ::testing::WithParamInterface<DescribedCase> {};

TEST_P(ColorTagFileKeepsProfile, DescriptionClassSpacesAndKindSurviveTheTagFile) {
    const DescribedCase& c = GetParam();
    const std::vector<uint8_t> original = c.profile();
    ASSERT_EQ(
        kro_->ConvertIccBlockToColorTag(original.data(), int32_t(original.size()), &imported_), 0)
        << LastError();
    // The describing header chosen by class (a display's is its description table) carries the
    // profile's text.
    const ColorTagData& d = Data(&imported_);
    ASSERT_NE(d.tagInfo, nullptr);
    EXPECT_STREQ(d.tagInfo->responseName, c.description);
    const std::string file = std::string(c.name) + ".tag";
    ASSERT_EQ(kro_->SaveObjectAs(&imported_, 5, file.c_str()), 0) << LastError();
    ASSERT_EQ(kro_->LoadColorTag(0, file.c_str(), &reloaded_), 0) << LastError();
    const ColorTagData& r = Data(&reloaded_);
    EXPECT_EQ(r.deviceClass, d.deviceClass);
    EXPECT_EQ(r.signalSpace, d.signalSpace);
    EXPECT_EQ(r.signal2Pcs.space, d.signal2Pcs.space);
    ASSERT_NE(r.tagInfo, nullptr);
    EXPECT_STREQ(r.tagInfo->responseName, c.description);

    const Profile source(original);
    const Profile rebuilt = Written(&reloaded_, std::string(c.name) + ".icc");
    ASSERT_GT(rebuilt.bytes.size(), 132u);
    for (size_t at : {12, 16, 20})
        EXPECT_EQ(rebuilt.Word(at), source.Word(at)) << "header word at " << at;
    EXPECT_EQ(rebuilt.description, c.description);
    ExpectTagsOfItsSpace(rebuilt, c.grey);
    // The rebuilt profile's own tags, read again, give the colours of the import: the private
    // element, which would bring the tag back whole, is renamed first.
    std::vector<uint8_t> own = rebuilt.bytes;
    for (uint32_t i = 0; i < rebuilt.Word(128); ++i)
        if (rebuilt.Word(132 + 12 * size_t(i)) == Sig("kelm")) own[132 + 12 * size_t(i)] = 'x';
    kroobject back{};
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(own.data(), int32_t(own.size()), &back), 0)
        << LastError();
    // Colorants are stored to 1/65536: a few thousandths of a Lab unit.
    ExpectSameColours(&imported_, &back, c.grey, 5e-3);
    ReleaseObject(&back, context());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ColorTagFileKeepsProfile,
    ::testing::Values(
        DescribedCase{"grey_xyz",
                      [] { return GreyDisplay(Sig("XYZ "), test::DescElement("grey display")); },
                      "grey display", true},
        DescribedCase{"grey_lab",
                      [] { return GreyDisplay(Sig("Lab "), test::DescElement("grey lightness")); },
                      "grey lightness", true},
        DescribedCase{"grey_v4_text",
                      [] { return GreyDisplay(Sig("XYZ "), MlucElement("grey, version 4")); },
                      "grey, version 4", true},
        DescribedCase{"rgb", [] { return RgbDisplay(test::DescElement("an RGB display")); },
                      "an RGB display", false},
        DescribedCase{"rgb_v4_text", [] { return RgbDisplay(MlucElement("RGB, version 4")); },
                      "RGB, version 4", false},
        // A Japanese record first: the English one is the text (the first read as "??????").
        DescribedCase{"rgb_v4_english_second",
                      [] {
                          return RgbDisplay(
                              MlucElement({{"jaJP", u"\u30c7\u30a3\u30b9\u30d7\u30ec\u30a4"},
                                           {"enGB", u"RGB display"},
                                           {"enUS", u"RGB display, US"}}));
                      },
                      "RGB display", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The tag file carries the tag's profile: a reload writes the profile a direct write gives,
// element by element, whether the profile was imported (and written as a profile before the
// tag file, or not) or built from a printer's tables and kept.
struct CarriedCase {
    const char* name;
    bool printer;
    bool writtenFirst; // a profile written from the tag before its tag file
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const CarriedCase& c, std::ostream* os) {
    *os << c.name;
}

class ColorTagFileCarriesProfile : public ColorTagFileProfileTest,
                                   public ::testing::WithParamInterface<CarriedCase> {};

TEST_P(ColorTagFileCarriesProfile, AReloadWritesTheDirectWritesProfile) {
    const CarriedCase& c = GetParam();
    if (c.printer) {
        test::ColorTagGenerator(kro_.get(), context()).Printer(&imported_);
    } else {
        const std::vector<uint8_t> original = test::MatrixTrcProfile().Build();
        ASSERT_EQ(
            kro_->ConvertIccBlockToColorTag(original.data(), int32_t(original.size()), &imported_),
            0)
            << LastError();
    }
    const std::string name = c.name;
    if (c.writtenFirst) Written(&imported_, name + "-first.icc");
    ASSERT_EQ(kro_->SaveObjectAs(&imported_, 5, (name + ".tag").c_str()), 0) << LastError();
    const Profile direct = Written(&imported_, name + "-direct.icc");
    ASSERT_EQ(kro_->LoadColorTag(0, (name + ".tag").c_str(), &reloaded_), 0) << LastError();
    EXPECT_EQ(Data(&reloaded_).profile.typeId, kIccProfileClassId);
    const Profile via = Written(&reloaded_, name + "-via.icc");
    const std::vector<char> a(direct.bytes.begin(), direct.bytes.end());
    const std::vector<char> b(via.bytes.begin(), via.bytes.end());
    ASSERT_GT(a.size(), 132u);
    // The private element carries the tag itself, which differs by what the reload holds.
    auto elements = [](const std::vector<char>& bytes) {
        auto found = test::ElementsOf(bytes);
        found.erase("kelm");
        return found;
    };
    EXPECT_EQ(elements(b), elements(a));
}

INSTANTIATE_TEST_SUITE_P(Tags, ColorTagFileCarriesProfile,
                         ::testing::Values(CarriedCase{"imported", false, false},
                                           CarriedCase{"imported_written", false, true},
                                           CarriedCase{"printer_written", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tag made in memory and saved as a tag file before any profile was written from it keeps no
// profile: the reload rebuilds one, whose points (a printer's media white is its measured paper,
// its black the darkest ink) must be those of a direct write.
struct GeneratedCase {
    const char* name;
    void (*make)(test::ColorTagGenerator&, kroobject*);
};

class ColorTagFileRebuildsProfile : public ColorTagFileProfileTest,
                                    public ::testing::WithParamInterface<GeneratedCase> {};

TEST_P(ColorTagFileRebuildsProfile, AReloadWritesTheDirectWritesElements) {
    const GeneratedCase& c = GetParam();
    test::ColorTagGenerator generator(kro_.get(), context());
    c.make(generator, &imported_);
    const std::string name = c.name;
    ASSERT_EQ(kro_->SaveObjectAs(&imported_, 5, (name + ".tag").c_str()), 0) << LastError();
    const Profile direct = Written(&imported_, name + "-direct.icc");
    ASSERT_EQ(kro_->LoadColorTag(0, (name + ".tag").c_str(), &reloaded_), 0) << LastError();
    const Profile via = Written(&reloaded_, name + "-via.icc");
    auto elements = [](const Profile& p) {
        auto found = test::ElementsOf(std::vector<char>(p.bytes.begin(), p.bytes.end()));
        found.erase("kelm");
        return found;
    };
    const auto a = elements(direct), b = elements(via);
    ASSERT_TRUE(a.count("wtpt") == 1 && a.count("bkpt") == 1);
    std::set<std::string> names, differing;
    for (const auto* side : {&a, &b})
        for (const auto& [signature, bytes] : *side)
            names.insert(signature);
    for (const std::string& signature : names)
        if (a.count(signature) == 0 || b.count(signature) == 0 ||
            a.at(signature) != b.at(signature))
            differing.insert(signature);
    EXPECT_EQ(differing, std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Tags, ColorTagFileRebuildsProfile,
    ::testing::Values(
        GeneratedCase{"printer", [](test::ColorTagGenerator& g, kroobject* t) { g.Printer(t); }},
        GeneratedCase{"hexachrome",
                      [](test::ColorTagGenerator& g, kroobject* t) { g.HexaChromePrinter(t); }},
        GeneratedCase{"monitor", [](test::ColorTagGenerator& g, kroobject* t) { g.Monitor(t); }},
        GeneratedCase{"scanner", [](test::ColorTagGenerator& g, kroobject* t) { g.Scanner(t); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Tag files of the form written before the description reached them: the grey and the RGB
// display of the cases above (descriptions "grey display" and "matrix and curves"), saved by
// the code of that time.
struct FixtureCase {
    const char* file;
    std::vector<uint8_t> (*profile)();
    bool grey;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}

class ColorTagFileFixture : public ColorTagFileProfileTest,
                            public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(ColorTagFileFixture, EarlierTagFilesStillLoad) {
    const FixtureCase& c = GetParam();
    const std::filesystem::path fixture =
        std::filesystem::path(KRO_TEST_SOURCE_DIR) / "tests/profiles/colortag/fixtures" / c.file;
    ASSERT_TRUE(std::filesystem::exists(fixture)) << fixture;
    ASSERT_EQ(kro_->LoadColorTag(0, fixture.c_str(), &reloaded_), 0) << LastError();
    const std::vector<uint8_t> original = c.profile();
    ASSERT_EQ(
        kro_->ConvertIccBlockToColorTag(original.data(), int32_t(original.size()), &imported_), 0)
        << LastError();
    const ColorTagData &r = Data(&reloaded_), &d = Data(&imported_);
    EXPECT_EQ(r.deviceClass, d.deviceClass);
    EXPECT_EQ(r.signalSpace, d.signalSpace);
    EXPECT_EQ(r.signal2Pcs.space, d.signal2Pcs.space);
    EXPECT_EQ(r.pcs2Signal.space, d.pcs2Signal.space);
    ExpectSameColours(&imported_, &reloaded_, c.grey, 1e-3);
    const Profile rebuilt = Written(&reloaded_, std::string(c.file) + ".icc");
    ASSERT_GT(rebuilt.bytes.size(), 132u);
    const Profile source(original);
    for (size_t at : {12, 16, 20})
        EXPECT_EQ(rebuilt.Word(at), source.Word(at)) << "header word at " << at;
    ExpectTagsOfItsSpace(rebuilt, c.grey);
    EXPECT_FALSE(rebuilt.description.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ColorTagFileFixture,
    ::testing::Values(
        FixtureCase{"grey_display.tag",
                    [] { return GreyDisplay(Sig("XYZ "), test::DescElement("grey display")); },
                    true},
        FixtureCase{"matrix_display.tag", [] { return test::MatrixTrcProfile().Build(); }, false}),
    [](const auto& info) {
        const std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

} // namespace
} // namespace kro
