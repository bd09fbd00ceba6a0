// Building the profile of a ColorTag: the header and the tag orders and shares by device class,
// the lut shapes and input tables, the monitor curves, the built mark, the class sets that
// raise, and the round trips through the writer, the import, the save modes and ICC blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/gamut_tag_distance.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/icc_writer.h"
#include "kro311/profiles/icc/lab_grid_axes.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"
#include "tests/profiles/icc/icc_file_elements.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

using test::Sig;
namespace cs = color_space;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string Name(uint32_t s) {
    std::string n(4, ' ');
    for (int k = 0; k < 4; ++k)
        n[size_t(k)] = char(s >> (24 - 8 * k));
    return n;
}

class IccBuildTest : public test::LibraryTest {
  protected:
    void TearDown() override {
        for (kroobject* t : {&tag_, &back_})
            ReleaseObject(t, context());
        test::LibraryTest::TearDown();
    }
    test::ColorTagGenerator Gen() { return test::ColorTagGenerator(kro_.get(), context()); }
    // A stream object over the bytes, for the save modes that write to a caller's stream.
    void MakeBufferStream(kroobject* stream, std::vector<uint8_t>& bytes) {
        ASSERT_EQ(kro311::Create(*kro_, kStreamObjectTypeId, stream, kBufferStreamKey, bytes.data(),
                                 int32_t(bytes.size())),
                  0);
    }
    kroobject* Build(kroobject* tag) {
        kroobject* p = nullptr;
        EXPECT_EQ(RunEntry(context(), [&] { p = BuildIccProfile(tag); }), 0) << LastError();
        return p;
    }
    static IccProfileData* P(kroobject* tag) {
        return IccProfileDataOf(&ColorTagDataOf(tag)->profile);
    }
    static std::vector<std::string> Order(kroobject* tag) {
        std::vector<std::string> out;
        const IccProfileData* p = P(tag);
        for (uint32_t i = 0; i < p->tagCount; ++i)
            out.push_back(Name(p->tagDirectory[i].signature));
        return out;
    }
    static const IccTagData* Tag(kroobject* tag, uint32_t s) { return FindIccTagData(P(tag), s); }
    // The place of a value among increasing nodes, 0 .. 1, clamped: a plain search.
    static double PlaceAmong(const std::vector<float>& nodes, double v) {
        const size_t n = nodes.size();
        if (v <= nodes.front()) return 0;
        if (v >= nodes.back()) return 1;
        size_t j = 1;
        while (nodes[j] < v)
            ++j;
        return (double(j - 1) + (v - nodes[j - 1]) / (nodes[j] - nodes[j - 1])) / double(n - 1);
    }
    // The gamut's plain axes of 16 intervals at gamma 1, as a modelled printer without stored
    // curves gets them.
    std::vector<float> PlainAxis(int32_t k) {
        std::vector<float> axes[3];
        LabGridAxesRequest request{};
        for (int32_t a = 0; a < 3; ++a) {
            axes[a].assign(17, 0.0f);
            request.counts[a] = 16;
            request.axes[a] = axes[a].data();
        }
        request.gamma = 1.0f;
        EXPECT_EQ(RunEntry(context(), [&] { ComputeLabGridAxes(context(), request); }), 0);
        return axes[k];
    }
    static const uint8_t* Lut(kroobject* tag, uint32_t s) {
        const IccTagData* e = Tag(tag, s);
        EXPECT_NE(e, nullptr) << Name(s);
        if (e == nullptr) return nullptr;
        EXPECT_EQ(e->type, Sig("mft2")) << Name(s);
        return static_cast<const uint8_t*>(e->record);
    }
    // A lut16's inputs, outputs and grid points, with 256-entry input and 2-entry output tables
    // (a printer's gamt: the table that reads its signed distances, kGamutOutputEntries).
    struct LutShape {
        uint32_t tag;
        int i, o, g;
        int outputEntries = 2;
    };
    static void ExpectLutShape(kroobject* tag, const LutShape& s) {
        const uint8_t* r = Lut(tag, s.tag);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r[0], s.i) << Name(s.tag);
        EXPECT_EQ(r[1], s.o) << Name(s.tag);
        EXPECT_EQ(r[2], s.g) << Name(s.tag);
        uint16_t mp[2];
        std::memcpy(mp, r + 40, 4);
        EXPECT_EQ(mp[0], 256);
        EXPECT_EQ(mp[1], s.outputEntries) << Name(s.tag);
    }
    std::string Path(const char* name) { return root_.Path() + "/" + name; }
    kroobject tag_{};
    kroobject back_{};
};

const std::vector<std::string> kCommon = {"desc", "calt", "cprt", "kelm"};

std::vector<std::string> WithCommon(std::vector<std::string> tail) {
    std::vector<std::string> all = kCommon;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

TEST_F(IccBuildTest, EachClassGetsItsTagsInOrderAndItsHeader) {
    struct Case {
        const char* what;
        std::vector<std::string> tags;
        uint32_t cls, space, pcs;
    };
    const Case cases[] = {
        {"scanner",
         WithCommon({"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC", "wtpt", "bkpt", "A2B0"}),
         Sig("scnr"), Sig("RGB "), Sig("Lab ")},
        {"camera",
         {"desc", "calt", "cprt", "kelm", "tech", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC",
          "wtpt", "bkpt", "A2B0"},
         Sig("scnr"),
         Sig("RGB "),
         Sig("Lab ")},
        {"printer",
         WithCommon({"wtpt", "bkpt", "A2B0", "A2B2", "A2B1", "B2A0", "B2A2", "B2A1", "gamt", "pre0",
                     "pre2", "pre1"}),
         Sig("prtr"), Sig("CMYK"), Sig("Lab ")},
        {"monitor", WithCommon({"rXYZ", "gXYZ", "bXYZ", "wtpt", "bkpt", "rTRC", "gTRC", "bTRC"}),
         Sig("mntr"), Sig("RGB "), Sig("XYZ ")},
        {"abstract", WithCommon({"wtpt", "bkpt", "A2B0"}), Sig("abst"), Sig("Lab "), Sig("Lab ")},
        // Colours known by name: no device space, as a named-colour profile reads back.
        // ICC.1 asks every class but a link for its media white.
        {"colour book", WithCommon({"wtpt", "ncl2"}), Sig("nmcl"), 0, Sig("Lab ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseObject(&tag_, context());
        const std::string what = c.what;
        if (what == "scanner") Gen().Scanner(&tag_);
        if (what == "camera") Gen().Scanner(&tag_, device_class::kCamera);
        if (what == "printer") Gen().Printer(&tag_);
        if (what == "monitor") Gen().Monitor(&tag_);
        if (what == "abstract") Gen().Abstract(&tag_);
        if (what == "colour book") Gen().ColorBook(&tag_);
        ASSERT_EQ(Build(&tag_), &ColorTagDataOf(&tag_)->profile);
        EXPECT_EQ(Order(&tag_), c.tags);
        const uint32_t* h = P(&tag_)->header;
        EXPECT_EQ(Name(h[kIccHeaderDeviceClass]), Name(c.cls));
        EXPECT_EQ(Name(h[kIccHeaderColorSpace]), Name(c.space));
        EXPECT_EQ(Name(h[kIccHeaderPcs]), Name(c.pcs));
        EXPECT_EQ(h[kIccHeaderMagic], Sig("acsp"));
        // Created 1 January 2000 as the tag says.
        EXPECT_EQ(IccHeaderDate(P(&tag_)->header)[0], 2000);
        EXPECT_EQ(Tag(&tag_, kIccPrivateSignature)->record, &tag_);
        EXPECT_STREQ(static_cast<const char*>(Tag(&tag_, Sig("cprt"))->record), kIccCopyrightText);
        if (what == "camera") {
            uint32_t tech = 0;
            std::memcpy(&tech, Tag(&tag_, Sig("tech"))->record, 4);
            EXPECT_EQ(tech, Sig("dcam"));
        }
    }
}

// The printer's '2' tags share the element of the '0' tags; the shapes follow the spaces.
TEST_F(IccBuildTest, PrinterLutsShareAndTakeTheirShapes) {
    Gen().Printer(&tag_);
    ASSERT_NE(Build(&tag_), nullptr);
    const std::pair<uint32_t, uint32_t> shares[] = {
        {Sig("A2B2"), Sig("A2B0")}, {Sig("B2A2"), Sig("B2A0")}, {Sig("pre2"), Sig("pre0")}};
    IccProfileData* p = P(&tag_);
    for (auto [alias, source] : shares) {
        uint32_t a = 0, s = 0;
        ASSERT_TRUE(FindIccTagIndex(&a, p->tagCount, alias, p->tagDirectory));
        ASSERT_TRUE(FindIccTagIndex(&s, p->tagCount, source, p->tagDirectory));
        EXPECT_EQ(p->tagData[a].handle, nullptr);
        EXPECT_EQ(p->tagData[a].record, p->tagData[s].record);
        EXPECT_EQ(p->tagDirectory[a].size, p->tagDirectory[s].size);
    }
    const LutShape shapes[] = {{Sig("A2B0"), 4, 3, 9},
                               {Sig("A2B1"), 4, 3, 9},
                               {Sig("B2A0"), 3, 4, 17},
                               {Sig("gamt"), 3, 1, kGamutGridNodes, kGamutOutputEntries},
                               {Sig("pre0"), 3, 3, 17}};
    for (const LutShape& s : shapes)
        ExpectLutShape(&tag_, s);
    // B2A0's Lab input tables are the printer's power curves over the legacy encoding:
    // L entry 255 (0xFFFF, past L 100) stays at the grid's end, a = b = 0 sits in the middle.
    const auto* tables = reinterpret_cast<const uint16_t*>(Lut(&tag_, Sig("B2A0")) + 44);
    EXPECT_EQ(tables[0], 0);
    EXPECT_EQ(tables[255], 0xFFFF);
    EXPECT_NEAR(tables[256 + 128], 0x8000, 0x300);
    EXPECT_NEAR(tables[64], 65535 * std::pow(64 / 255.0, 2.0 / 3.0), 1.0);
}

// A HexaChrome printer's luts carry six inks (cyan, magenta, yellow, black, orange, green): A2B
// six inputs of five points, B2A six outputs whose signed pairs never both carry ink; the sizes
// follow the lut16 formula.
TEST_F(IccBuildTest, HexaChromeLutsCarrySixInks) {
    Gen().HexaChromePrinter(&tag_);
    ASSERT_NE(Build(&tag_), nullptr) << LastError();
    EXPECT_EQ(P(&tag_)->header[kIccHeaderColorSpace], Sig("MCH6"));
    const LutShape shapes[] = {{Sig("A2B0"), 6, 3, 5},
                               {Sig("A2B1"), 6, 3, 5},
                               {Sig("B2A0"), 3, 6, 17},
                               {Sig("B2A1"), 3, 6, 17},
                               {Sig("gamt"), 3, 1, kGamutGridNodes, kGamutOutputEntries}};
    for (const LutShape& s : shapes) {
        ExpectLutShape(&tag_, s);
        uint32_t at = 0;
        ASSERT_TRUE(FindIccTagIndex(&at, P(&tag_)->tagCount, s.tag, P(&tag_)->tagDirectory));
        const int64_t points = int64_t(std::pow(s.g, s.i));
        EXPECT_EQ(P(&tag_)->tagDirectory[at].size,
                  52 + 2 * ((points + s.outputEntries) * s.o + 256 * s.i))
            << Name(s.tag);
    }
    // The six-input tables run evenly over the five points.
    const auto* a2b = reinterpret_cast<const uint16_t*>(Lut(&tag_, Sig("A2B0")) + 44);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(a2b[256 * k], 0);
        EXPECT_EQ(a2b[256 * k + 255], 0xFFFF);
        EXPECT_NEAR(a2b[256 * k + 128], 0x8000, 0x100);
    }
    // B2A0's grid: each node carries at most one ink of each signed pair, and both orange and
    // green are used somewhere.
    const uint8_t* b2a = Lut(&tag_, Sig("B2A0"));
    const auto* grid = reinterpret_cast<const uint16_t*>(b2a + 44) + 3 * 256;
    bool orange = false, green = false;
    for (int64_t n = 0; n < 17 * 17 * 17; ++n) {
        const uint16_t* v = grid + 6 * n;
        EXPECT_TRUE(v[0] == 0 || v[4] == 0) << n;
        EXPECT_TRUE(v[1] == 0 || v[5] == 0) << n;
        orange = orange || v[4] > 0x1000;
        green = green || v[5] > 0x1000;
    }
    EXPECT_TRUE(orange);
    EXPECT_TRUE(green);
}

// An RGB A2B0 has 33 points per input, its input tables placing device values on the uneven
// node positions; the identity output tables close it.
TEST_F(IccBuildTest, RgbInputTablesMapOntoTheUnevenNodes) {
    Gen().Scanner(&tag_);
    ASSERT_NE(Build(&tag_), nullptr);
    const uint8_t* r = Lut(&tag_, Sig("A2B0"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[2], 33);
    const auto* t = reinterpret_cast<const uint16_t*>(r + 44);
    // Entry 16 is node 13 (position 16) of 33; entry 18 halfway to node 14 (position 20).
    EXPECT_EQ(t[16], uint16_t(std::lround(13.0 / 32 * 65535)));
    EXPECT_EQ(t[18], uint16_t(std::lround(13.5 / 32 * 65535)));
    EXPECT_EQ(t[256 + 255], 0xFFFF);
    const int64_t grid = 33 * 33 * 33 * 3;
    EXPECT_EQ(t[3 * 256 + grid], 0);
    EXPECT_EQ(t[3 * 256 + grid + 1], 0xFFFF);
    // The node (0, 0, 0) holds the tag's black in legacy Lab.
    float in[kColorTagResultFloats] = {}, lab[kColorTagResultFloats] = {};
    ASSERT_EQ(
        RunEntry(context(), [&] { EvaluateColorTag(&tag_, 0x1002, cs::kRGB, in, cs::kLab, lab); }),
        0);
    EXPECT_EQ(t[3 * 256], EncodeIccTableValue16(IccSideEncoding::Lab, 0, lab[0]));
    EXPECT_EQ(t[3 * 256 + 1], EncodeIccTableValue16(IccSideEncoding::Lab, 1, lab[1]));
}

TEST_F(IccBuildTest, MonitorCurvesAreTheResponsesOrAGammaOrLinear) {
    Gen().Monitor(&tag_, false);
    ASSERT_NE(Build(&tag_), nullptr);
    for (uint32_t s : {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}) {
        const auto* r = static_cast<const uint8_t*>(Tag(&tag_, s)->record);
        uint32_t n = 0;
        uint16_t v[2];
        std::memcpy(&n, r, 4);
        std::memcpy(v, r + 4, 4);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[1], 0xFFFF);
    }
    ReleaseObject(&tag_, context());
    Gen().Monitor(&tag_, true);
    ASSERT_NE(Build(&tag_), nullptr);
    const auto* r = static_cast<const uint8_t*>(Tag(&tag_, Sig("gTRC"))->record);
    uint32_t n = 0;
    uint16_t gamma = 0;
    std::memcpy(&n, r, 4);
    std::memcpy(&gamma, r + 4, 2);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(gamma, 461); // the nearest u8Fixed8 of 1.8
    // The colorants are the matrix's columns at 100%.
    const auto* red = static_cast<const uint8_t*>(Tag(&tag_, Sig("rXYZ"))->record);
    int32_t x = 0;
    std::memcpy(&x, red, 4);
    EXPECT_NEAR(x / 65536.0, test::gen::kRgbToXyz[0], 1e-4);

    // An imported table curve gives its responses back, not its device inputs.
    ReleaseObject(&tag_, context());
    test::IccFileBuilder b;
    b.Tag(Sig("wtpt"), test::XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("rXYZ"), test::XyzElement(0.4361, 0.2225, 0.0139))
        .Tag(Sig("gXYZ"), test::XyzElement(0.3851, 0.7169, 0.0971))
        .Tag(Sig("bXYZ"), test::XyzElement(0.1431, 0.0606, 0.7141))
        .Tag(Sig("rTRC"), test::CurveElement({0, 0x1000, 0x4000, 0xFFFF}))
        .Share(Sig("gTRC"), Sig("rTRC"))
        .Share(Sig("bTRC"), Sig("rTRC"));
    const std::vector<uint8_t> bytes = b.Build();
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), &tag_), 0)
        << LastError();
    ASSERT_EQ(kro311::SetAttributes(*kro_, &ColorTagDataOf(&tag_)->profile, kColorTagCommandKey, 2),
              0);
    ASSERT_NE(Build(&tag_), nullptr);
    r = static_cast<const uint8_t*>(Tag(&tag_, Sig("rTRC"))->record);
    std::memcpy(&n, r, 4);
    ASSERT_EQ(n, 4u);
    uint16_t v[4];
    std::memcpy(v, r + 4, 8);
    EXPECT_EQ(v[1], 0x1000);
    EXPECT_EQ(v[2], 0x4000);
    EXPECT_EQ(v[3], 0xFFFF);
}

// The built mark: a second build leaves everything; clearing it rebuilds the class tags.
TEST_F(IccBuildTest, TheBuiltMarkKeepsOrRedoesTheTags) {
    Gen().Scanner(&tag_);
    kroobject* p = Build(&tag_);
    ASSERT_NE(p, nullptr);
    const std::vector<std::string> first = Order(&tag_);
    const void* wtpt = Tag(&tag_, Sig("wtpt"))->record;
    ColorTagDataOf(&tag_)->whitePoint[0] = 0.5f;
    EXPECT_EQ(Build(&tag_), p);
    EXPECT_EQ(Order(&tag_), first);
    EXPECT_EQ(Tag(&tag_, Sig("wtpt"))->record, wtpt);
    ASSERT_EQ(kro311::SetAttributes(*kro_, p, kColorTagCommandKey, 2), 0);
    EXPECT_EQ(P(&tag_)->header[kIccHeaderMagic], 0u);
    EXPECT_EQ(Build(&tag_), p);
    EXPECT_EQ(Order(&tag_), first);
    int32_t x = 0;
    std::memcpy(&x, Tag(&tag_, Sig("wtpt"))->record, 4);
    EXPECT_EQ(x, 0x8000);
    EXPECT_EQ(P(&tag_)->header[kIccHeaderMagic], Sig("acsp"));
}

// The host's view of a printer profile's build: progress positions and a cancel at a chosen
// poll.
struct BuildHost {
    std::vector<int32_t> positions;
    int64_t polls = 0;
    int64_t cancelAt = -1;
    static int32_t OnProgress(void* data, int32_t position, int32_t) {
        static_cast<BuildHost*>(data)->positions.push_back(position);
        return 0;
    }
    static int32_t OnCancel(void* data) {
        auto* host = static_cast<BuildHost*>(data);
        return ++host->polls == host->cancelAt ? 1 : 0;
    }
};

using test::ElementsOf;

// The printer's lut set reports its phases from 0 to 1000, never backwards, in many steps.
TEST_F(IccBuildTest, PrinterLutSetReportsRisingProgress) {
    Gen().Printer(&tag_);
    BuildHost host;
    context()->progressCallback = &BuildHost::OnProgress;
    context()->callbackData = &host;
    const std::string path = Path("progress.icc");
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
    context()->progressCallback = nullptr;
    ASSERT_FALSE(host.positions.empty());
    EXPECT_EQ(host.positions.front(), 0);
    EXPECT_EQ(host.positions.back(), 1000);
    EXPECT_TRUE(std::is_sorted(host.positions.begin(), host.positions.end()));
    std::vector<int32_t> distinct = host.positions;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // Nine luts (A2B0, A2B1, B2A0, B2A1, gamt, pre0, pre1 and the start and end) at least.
    EXPECT_GE(distinct.size(), 9u);
}

// A host cancel anywhere in the build answers 21, leaves no file in the folder and no progress
// phase; the next save builds the whole profile, byte for byte as an uncancelled one.
TEST_F(IccBuildTest, CancelledPrinterBuildAnswers21AndLeavesNoFile) {
    kroobject fresh{};
    Gen().Printer(&fresh);
    const std::string whole = Path("whole.icc");
    ASSERT_EQ(kro_->SaveObjectAs(&fresh, 3, whole.c_str()), 0) << LastError();
    ReleaseObject(&fresh, context());
    std::ifstream wholeFile(whole, std::ios::binary);
    const std::vector<char> expected{std::istreambuf_iterator<char>(wholeFile), {}};
    std::filesystem::remove(whole);
    // The polls of a whole build, counted on a tag of its own.
    BuildHost host;
    context()->cancelCallback = &BuildHost::OnCancel;
    context()->callbackData = &host;
    Gen().Printer(&fresh);
    ASSERT_NE(Build(&fresh), nullptr);
    ReleaseObject(&fresh, context());
    const int64_t total = host.polls;
    ASSERT_GT(total, 100);
    const std::filesystem::path folder = std::filesystem::path(root_.Path());
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file()) names.push_back(e.path().string());
        return names;
    };
    const std::vector<std::string> before = files();
    const std::string path = Path("cancelled.icc");
    for (int64_t stop : {int64_t(1), total / 3, (2 * total) / 3, total}) {
        Gen().Printer(&tag_);
        host = BuildHost{};
        host.cancelAt = stop;
        EXPECT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 1) << stop;
        EXPECT_EQ(LastError(), kKroErrorCancelled) << stop;
        EXPECT_EQ(files(), before) << stop;
        EXPECT_EQ(context()->progressStack, nullptr);
        // Saved again without a cancel: the whole profile.
        host = BuildHost{};
        ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(ElementsOf(bytes), ElementsOf(expected)) << stop;
        std::filesystem::remove(path);
        ReleaseObject(&tag_, context());
    }
    context()->cancelCallback = nullptr;
}

TEST_F(IccBuildTest, ClassSetsWithoutWhatTheyNeedRaise) {
    // A monitor without its matrix, a grey printer without its curve.
    Gen().Monitor(&tag_);
    ReleaseObject(&ColorTagDataOf(&tag_)->signal2Pcs.matrix, context());
    EXPECT_NE(RunEntry(context(), [&] { BuildIccProfile(&tag_); }), 0);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    ReleaseObject(&tag_, context());
    Gen().Printer(&tag_);
    ColorTagDataOf(&tag_)->signalSpace = cs::kGray;
    EXPECT_NE(RunEntry(context(), [&] { BuildIccProfile(&tag_); }), 0);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    // System tags get the common tags only.
    ReleaseObject(&tag_, context());
    Gen().Scanner(&tag_);
    ColorTagDataOf(&tag_)->deviceClass = device_class::kSystem;
    ASSERT_NE(Build(&tag_), nullptr);
    EXPECT_EQ(Order(&tag_), kCommon);
    EXPECT_EQ(Name(P(&tag_)->header[kIccHeaderDeviceClass]), "spac");
}

// A modelled printer's Lab input curves place each Lab value among its grid axes: the nodes of
// its stored PCS2Signal input curves, or without them the gamut's plain axes; the lut has a grid
// point per axis node.
TEST_F(IccBuildTest, ModelledPrintersGetLabInputCurvesOfTheirGridAxes) {
    for (bool withCurves : {true, false}) {
        Gen().ModelledPrinter(&tag_, withCurves);
        std::vector<float> nodes[3];
        for (int32_t k = 0; k < 3; ++k)
            nodes[k] = withCurves ? test::ColorTagGenerator::ModelledPrinterAxis(k) : PlainAxis(k);
        // A lut tag of the PCS side (the proof tags take the same curves), sampled into a
        // profile of its own.
        for (const uint32_t lut : {withCurves ? Sig("B2A0") : Sig("pre0")}) {
            kroobject profile{};
            ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, &profile), 0);
            ASSERT_EQ(RunEntry(context(), [&] { BuildLutTagFromSampling(&tag_, lut, &profile); }),
                      0)
                << LastError();
            const IccTagData* e = FindIccTagData(IccProfileDataOf(&profile), lut);
            ASSERT_NE(e, nullptr) << Name(lut);
            const auto* r = static_cast<const uint8_t*>(e->record);
            // The lut's nodes are the tag's own axis nodes: as many grid points as the axes.
            ASSERT_EQ(size_t(r[2]), nodes[0].size()) << Name(lut);
            for (int32_t k = 0; k < 3; ++k)
                for (int32_t x = 0; x < 256; ++x) {
                    uint16_t word = 0;
                    std::memcpy(&word, r + kMft2TablesOffset + 2 * (256 * k + x), 2);
                    // Entry x stands for the legacy 16-bit Lab value 257 x.
                    const double value = k == 0 ? 257.0 * x / 652.8 : 257.0 * x / 256.0 - 128.0;
                    EXPECT_NEAR(word / 65535.0, PlaceAmong(nodes[k], value), 1.0 / 65535.0)
                        << Name(lut) << " axis " << k << " entry " << x
                        << (withCurves ? " stored" : "");
                }
            ReleaseObject(&profile, context());
        }
        ReleaseObject(&tag_, context());
    }
}

// A lut tag from a caller's Table4d, at create and by set: its nodes, shape and spaces.
TEST_F(IccBuildTest, LutTagsComeFromACallersTable4d) {
    kroobject grid{};
    Gen().Grid(&grid, 3, 5, 3, cs::kRGB, cs::kLab, test::ColorTagGenerator::ScannerModel);
    kroobject profile{};
    ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, &profile, kIccLutTagFromObjectKey,
                             Sig("A2B0"), &grid),
              0)
        << LastError();
    ASSERT_EQ(kro311::SetAttributes(*kro_, &profile, kIccLutTagFromObjectKey, Sig("A2B1"), &grid),
              0)
        << LastError();
    for (uint32_t s : {Sig("A2B0"), Sig("A2B1")}) {
        const IccTagData* e = FindIccTagData(IccProfileDataOf(&profile), s);
        ASSERT_NE(e, nullptr);
        const auto* r = static_cast<const uint8_t*>(e->record);
        EXPECT_EQ(r[0], 3);
        EXPECT_EQ(r[1], 3);
        EXPECT_EQ(r[2], 5);
        const auto* t = reinterpret_cast<const uint16_t*>(r + 44);
        // Node (0, 0, 1) of the lut is the grid's node with the third axis at 1.
        const Table4dData* g = Table4dDataOf(&grid);
        EXPECT_EQ(t[3 * 256 + 3],
                  EncodeIccTableValue16(IccSideEncoding::Lab, 0, g->dataArrays[0][25]));
        EXPECT_EQ(t[64], uint16_t(std::lround(65535.0 / 4)));
    }
    // A packed or absent table is refused.
    kroobject none{};
    EXPECT_EQ(kro311::SetAttributes(*kro_, &profile, kIccLutTagFromObjectKey, Sig("A2B2"), &none),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    ReleaseObject(&profile, context());
    ReleaseObject(&grid, context());
}

// A caller's HexaChrome grids: four signed-axis inputs become six inks of five points (every
// second node from the middle, every fourth on yellow and black); four signed outputs six inks.
TEST_F(IccBuildTest, CallersHexaChromeGridsBecomeSixInkLuts) {
    Gen().HexaChromePrinter(&tag_);
    ColorTagData* d = ColorTagDataOf(&tag_);
    kroobject profile{};
    ASSERT_EQ(kro311::Create(*kro_, kIccProfileClassId, &profile, kIccLutTagFromObjectKey,
                             Sig("A2B0"), &d->signal2Pcs.grid),
              0)
        << LastError();
    ASSERT_EQ(kro311::SetAttributes(*kro_, &profile, kIccLutTagFromObjectKey, Sig("B2A0"),
                                    &d->pcs2Signal.grid),
              0)
        << LastError();
    const auto* a2b = static_cast<const uint8_t*>(
        FindIccTagData(IccProfileDataOf(&profile), Sig("A2B0"))->record);
    ASSERT_EQ(a2b[0], 6);
    EXPECT_EQ(a2b[1], 3);
    ASSERT_EQ(a2b[2], 5);
    const auto* a2bGrid = reinterpret_cast<const uint16_t*>(a2b + 44) + 6 * 256;
    const Table4dData* s2p = Table4dDataOf(&d->signal2Pcs.grid);
    struct Node {
        int c, m, y, k, o, g;
        int64_t source; // a0 + 17 a1 + 289 (4 y) + 4913 (4 k)
    };
    for (const Node& n : {Node{0, 0, 0, 0, 2, 0, 4 + 17 * 8}, Node{3, 0, 1, 2, 0, 0, 40610},
                          Node{0, 1, 0, 0, 0, 0, 8 + 17 * 10}, Node{0, 0, 0, 0, 0, 4, 8}}) {
        const int64_t lut = ((((int64_t(n.c) * 5 + n.m) * 5 + n.y) * 5 + n.k) * 5 + n.o) * 5 + n.g;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(a2bGrid[3 * lut + ch], EncodeIccTableValue16(IccSideEncoding::Lab, ch,
                                                                   s2p->dataArrays[ch][n.source]))
                << n.source << " " << ch;
    }
    // Cyan's input table runs over the middle-upward nodes, orange's over the downward ones.
    const auto* tables = reinterpret_cast<const uint16_t*>(a2b + 44);
    EXPECT_EQ(tables[0], 0);
    EXPECT_EQ(tables[255], 0xFFFF);
    EXPECT_EQ(tables[4 * 256 + 255], 0xFFFF);
    const auto* b2a = static_cast<const uint8_t*>(
        FindIccTagData(IccProfileDataOf(&profile), Sig("B2A0"))->record);
    ASSERT_EQ(b2a[0], 3);
    ASSERT_EQ(b2a[1], 6);
    ASSERT_EQ(b2a[2], 17);
    const auto* b2aGrid = reinterpret_cast<const uint16_t*>(b2a + 44) + 3 * 256;
    const Table4dData* p2s = Table4dDataOf(&d->pcs2Signal.grid);
    auto word = [](double unit) {
        return uint16_t(std::lround(std::clamp(unit, 0.0, 1.0) * 65535.0));
    };
    for (int64_t i1 = 0; i1 < 17; ++i1)
        for (int64_t i2 = 0; i2 < 17; ++i2)
            for (int64_t i3 = 0; i3 < 17; ++i3) {
                const int64_t lut = (i1 * 17 + i2) * 17 + i3, source = i1 + 17 * i2 + 289 * i3;
                for (int ch = 0; ch < 2; ++ch) {
                    const double v = p2s->dataArrays[ch][source];
                    EXPECT_EQ(b2aGrid[6 * lut + ch], word(v > 0 ? v / 100 : 0));
                    EXPECT_EQ(b2aGrid[6 * lut + ch + 4], word(v < 0 ? -v / 100 : 0));
                }
                EXPECT_EQ(b2aGrid[6 * lut + 2], word(p2s->dataArrays[2][source] / 100));
            }
    ReleaseObject(&profile, context());
}

// ---- round trips ----

void ExpectSameEvaluations(kroobject* a, kroobject* b, uint32_t code, uint32_t in, uint32_t out,
                           int channels, LibraryContext* context) {
    for (int i = 0; i < 27; ++i) {
        float x[kColorTagResultFloats] = {}, y[kColorTagResultFloats] = {};
        float ra[kColorTagResultFloats] = {}, rb[kColorTagResultFloats] = {};
        for (int k = 0; k < channels; ++k) {
            const int step = (i / (k == 0 ? 1 : k == 1 ? 3 : 9)) % 3;
            x[k] = y[k] = in == cs::kLab && k > 0 ? -60.0f + 60 * step : 10.0f + 40 * step;
        }
        ASSERT_EQ(RunEntry(context,
                           [&] {
                               EvaluateColorTag(a, code, in, x, out, ra);
                               EvaluateColorTag(b, code, in, y, out, rb);
                           }),
                  0);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(ra[k], rb[k]) << i << " " << k;
    }
}

TEST_F(IccBuildTest, ASavedProfileImportsAsTheSameTag) {
    Gen().Printer(&tag_);
    const std::string path = Path("printer.icc");
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
    const std::vector<uint8_t> file = FileBytes(path);
    ASSERT_GT(file.size(), 132u);
    // The header's size is the file's, and the counting stream's.
    EXPECT_EQ(uint32_t(file[0]) << 24 | uint32_t(file[1]) << 16 | uint32_t(file[2]) << 8 | file[3],
              file.size());
    uint32_t size = 0;
    ASSERT_EQ(
        kro311::GetAttributes(*kro_, &ColorTagDataOf(&tag_)->profile, kIccProfileSizeKey, &size),
        0);
    EXPECT_EQ(size, file.size());
    ASSERT_EQ(RunEntry(context(), [&] { ImportIccProfileFile(library_, &back_, path.c_str()); }), 0)
        << LastError();
    ColorTagData* a = ColorTagDataOf(&tag_);
    ColorTagData* b = ColorTagDataOf(&back_);
    EXPECT_EQ(b->deviceClass, a->deviceClass);
    EXPECT_EQ(b->signalSpace, a->signalSpace);
    EXPECT_EQ(b->signal2Pcs.space, a->signal2Pcs.space);
    EXPECT_EQ(b->pcs2Signal.space, a->pcs2Signal.space);
    EXPECT_EQ(b->pcs2Signal.grid.typeId, kTable4dTypeId);
    EXPECT_EQ(std::memcmp(Table4dDataOf(&b->pcs2Signal.grid)->dataArrays[4],
                          Table4dDataOf(&a->pcs2Signal.grid)->dataArrays[4], 17 * 17 * 17 * 4),
              0);
    EXPECT_STREQ(b->tagInfo->responseName, "Generated CMYK printer");
    ExpectSameEvaluations(&tag_, &back_, 0x1002, cs::kCMYK, cs::kLab, 4, context());
    ExpectSameEvaluations(&tag_, &back_, 0x1003, cs::kLab, cs::kCMYK, 3, context());

    // Read with a selector, only the private tag and the white and black come in.
    ReleaseObject(&back_, context());
    kroobject profile{};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           InitObject(library_, &profile, kIccProfileClassId);
                           StreamPtr s(NewBufferStream(const_cast<uint8_t*>(file.data()),
                                                       int64_t(file.size()), context()),
                                       StreamCloser(context()));
                           ObjectIo io{s.get(), nullptr, kFormBinary, 7, 0, 0, 0x1002, 0, 0};
                           profile.read(&profile, &io);
                       }),
              0)
        << LastError();
    std::vector<std::string> read;
    const IccProfileData* p = IccProfileDataOf(&profile);
    for (uint32_t i = 0; i < p->tagCount; ++i)
        if (p->tagData[i].record != nullptr) read.push_back(Name(p->tagDirectory[i].signature));
    EXPECT_EQ(read, (std::vector<std::string>{"kelm", "wtpt", "bkpt"}));
    ReleaseObject(&profile, context());
}

TEST_F(IccBuildTest, AnIccBlockHoldsTheFileBytesAndGivesTheTagBack) {
    Gen().Scanner(&tag_);
    const std::string path = Path("scanner.icc");
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
    kroobject block{};
    ASSERT_EQ(kro_->ConvertColorTagToIccBlock(&tag_, &block), 0) << LastError();
    const std::vector<uint8_t> file = FileBytes(path);
    ASSERT_EQ(block.dataSize, int32_t(file.size()));
    const auto* bytes = static_cast<const uint8_t*>(block.lockedData);
    // The carried tag's date is its time of writing; everything else is the same.
    size_t differ = 0;
    for (size_t i = 0; i < file.size(); ++i)
        differ += bytes[i] != file[i];
    EXPECT_LE(differ, 4u);
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(bytes, block.dataSize, &back_), 0) << LastError();
    EXPECT_EQ(ColorTagDataOf(&back_)->deviceClass, device_class::kScanner);
    ExpectSameEvaluations(&tag_, &back_, 0x1002, cs::kRGB, cs::kLab, 3, context());
    ReleaseObject(&block, context());
    EXPECT_EQ(kro_->ConvertColorTagToIccBlock(nullptr, &block), 1);
}

TEST_F(IccBuildTest, SaveModesWriteProfilesToStreamsAndLeaveSeamsForTheOthers) {
    Gen().Monitor(&tag_);
    std::vector<uint8_t> bytes(1 << 16, 0);
    kroobject stream{};
    ASSERT_NO_FATAL_FAILURE(MakeBufferStream(&stream, bytes));
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 7, reinterpret_cast<const char*>(&stream)), 0)
        << LastError();
    const int64_t written = TellStream(StreamOfObject(&stream));
    ASSERT_GT(written, 132);
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(written), &back_), 0)
        << LastError();
    ExpectSameEvaluations(&tag_, &back_, 0x1002, cs::kRGB, cs::kLab, 3, context());
    // Not a stream object: refused.
    EXPECT_EQ(kro_->SaveObjectAs(&tag_, 7, reinterpret_cast<const char*>(&tag_)), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    ReleaseObject(&stream, context());
}

// The other modes reach their workers: the whole tag to a stream (6) or by name (other), the
// PostScript resources (1 printers only, 2) and the colour-table file (4).
TEST_F(IccBuildTest, SaveModesReachTheWholeTagAndExportWorkers) {
    Gen().Monitor(&tag_);
    std::vector<uint8_t> bytes(1 << 16, 0);
    kroobject stream{};
    ASSERT_NO_FATAL_FAILURE(MakeBufferStream(&stream, bytes));
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 6, reinterpret_cast<const char*>(&stream)), 0)
        << LastError();
    EXPECT_GT(TellStream(StreamOfObject(&stream)), 0);
    ReleaseObject(&stream, context());
    EXPECT_EQ(kro_->SaveObjectAs(&tag_, 0, "whole monitor"), 0) << LastError();
    // A monitor has no rendering dictionary; the failed export leaves no file.
    const std::string rendering = Path("monitor.crd");
    EXPECT_EQ(kro_->SaveObjectAs(&tag_, 1, rendering.c_str()), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_FALSE(std::filesystem::exists(rendering));
    const std::string space = Path("monitor.csa");
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 2, space.c_str()), 0) << LastError();
    std::ifstream in(space, std::ios::binary);
    std::string head(10, '\0');
    in.read(head.data(), 10);
    EXPECT_EQ(head, "%!PS-Adobe");
}

} // namespace
} // namespace kro
