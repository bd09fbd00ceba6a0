// The derived proofing set of a colour tag and the transform file of BuildColorTag: the grid's
// nodes against the tag's own PCS -> device -> PCS evaluation, the members kept in front of it,
// the curves of a tag without a PCS2Signal grid, the set surviving a reload of the tag's file,
// the transform file's contents, error 17, and failures that leave the tag's file unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/colortag/color_tag_derived_set.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace fs = std::filesystem;

constexpr uint32_t kPhotoGraphic = direction_code::kPhotoGraphic;
// The input curve of the lightness channel in the curved printer.
constexpr double kLightnessExponent = 0.8;

class DerivedSetTest : public ColorTagTest {
  protected:
    void SetUp() override {
        ColorTagTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    void TearDown() override {
        for (kroobject* t : {&tag_, &back_})
            ReleaseObject(t, context());
        context()->cancelCallback = nullptr;
        ColorTagTest::TearDown();
    }
    test::ColorTagGenerator Gen() { return test::ColorTagGenerator(kro_.get(), context()); }

    // The generated CMYK printer without its proof grid: a tag that needs the derived set.
    void Printer(kroobject* tag) {
        Gen().Printer(tag);
        ColorTagData& d = Data(tag);
        ReleaseObject(&d.pcs2Pcs.grid, context());
        d.pcs2Pcs.space = 0;
        ASSERT_EQ(SetUpModel(tag), 0);
    }
    // A lightness curve (L' = 100 (L / 100)^0.8, a and b as they are) in front of the printer's
    // PCS2Signal grid.
    void AddInputCurves(kroobject* tag) {
        kroobject* into = &Data(tag).pcs2Signal.inputCurves;
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, into, kTableArraylengthKey, 256,
                                 kTableStimulusDimensionKey, 3, kTableResponseDimensionKey, 3),
                  0)
            << LastError();
        TableData* t = TableDataOf(into);
        for (int32_t i = 0; i < 256; ++i) {
            const double l = 100.0 * i / 255.0;
            t->stimulusArrays[0][i] = float(l);
            t->responseArrays[0][i] = float(100.0 * std::pow(l / 100.0, kLightnessExponent));
            for (int c = 1; c < 3; ++c)
                t->stimulusArrays[c][i] = t->responseArrays[c][i] = float(i - 128);
        }
        for (float* range : {t->stimulusMinima, t->responseMinima}) {
            range[0] = 0;
            range[1] = range[2] = -128;
        }
        for (float* range : {t->stimulusMaxima, t->responseMaxima}) {
            range[0] = 100;
            range[1] = range[2] = 127;
        }
        t->info.infoCode = 3;
        t->info.stimulusCodes[4] = t->info.responseCodes[4] = cs::kLab;
        ASSERT_EQ(SetUpModel(tag), 0);
    }
    int32_t Derive(kroobject* tag) {
        return RunEntry(context(), [&] { DerivePcs2PcsSet(tag); });
    }
    // PCS -> device -> PCS through the tag's own single-colour evaluation.
    void RoundTrip(kroobject* tag, const float lab[3], float out[3]) {
        float in[kColorTagResultFloats] = {lab[0], lab[1], lab[2]};
        float device[kColorTagResultFloats] = {};
        float back[kColorTagResultFloats] = {};
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               EvaluateColorTag(tag, kPhotoGraphic | direction_code::kPcs2Signal,
                                                cs::kLab, in, cs::kCMYK, device);
                               EvaluateColorTag(tag, kPhotoGraphic | direction_code::kSignal2Pcs,
                                                cs::kCMYK, device, cs::kLab, back);
                           }),
                  0)
            << LastError();
        std::copy(back, back + 3, out);
    }
    // The derived grid's node values at node (i, j, k) of its three axes.
    static void Node(kroobject* grid, int32_t i, int32_t j, int32_t k, float out[3],
                     float position[3]) {
        Table4dData* t = Table4dDataOf(grid);
        const int64_t n0 = t->stimuliNumbers[0];
        const int64_t n1 = t->stimuliNumbers[1];
        const int64_t at = i + n0 * (j + n1 * k);
        for (int c = 0; c < 3; ++c)
            out[c] = t->dataArrays[c][at];
        position[0] = float(t->indexArrays[0][i] / 2.55);
        position[1] = float(t->indexArrays[1][j] - 128);
        position[2] = float(t->indexArrays[2][k] - 128);
    }
    int32_t SaveTag(kroobject* tag, const char* name) { return kro_->SaveObjectAs(tag, 0, name); }
    // The printer needing the derived set as tag A, a scanner as tag B, in the tag folder.
    void SavePrinterAndScanner() {
        Printer(&tag_);
        Gen().Scanner(&back_);
        ASSERT_EQ(SaveTag(&tag_, "printer.tag"), 0) << LastError();
        ASSERT_EQ(SaveTag(&back_, "scanner.tag"), 0) << LastError();
    }
    int32_t LoadTag(kroobject* tag, const char* name) { return kro_->LoadColorTag(0, name, tag); }
    fs::path TagFile(const char* name) { return fs::path(root_.Path()) / "ctags" / name; }
    std::vector<uint8_t> Bytes(const char* name) {
        std::ifstream in(TagFile(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Files of the tag folder other than the tags the test made: temporaries left behind.
    std::vector<std::string> Strays(std::initializer_list<std::string> known) {
        std::vector<std::string> strays;
        for (const auto& entry : fs::directory_iterator(TagFile("").parent_path())) {
            const std::string name = entry.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end()) strays.push_back(name);
        }
        return strays;
    }
    static int32_t CancelAt(void* data) {
        auto* host = static_cast<CancelHost*>(data);
        return ++host->polls == host->cancelAt ? 1 : 0;
    }
    struct CancelHost {
        int64_t polls = 0;
        int64_t cancelAt = -1;
    };
    void WatchCancel(CancelHost* host) {
        context()->cancelCallback = &DerivedSetTest::CancelAt;
        context()->callbackData = host;
    }

    kroobject tag_{};
    kroobject back_{};
};

TEST_F(DerivedSetTest, DerivedGridNodesAreTheTagsOwnRoundTrip) {
    Printer(&tag_);
    ASSERT_EQ(Derive(&tag_), 0) << LastError();
    ColorTagData& d = Data(&tag_);
    EXPECT_EQ(d.pcs2Pcs.space, cs::kLab);
    ASSERT_EQ(d.pcs2Pcs.grid.typeId, kTable4dTypeId);
    const ColorInfo& info = Table4dDataOf(&d.pcs2Pcs.grid)->info;
    EXPECT_EQ(info.infoCode, 4u);
    EXPECT_EQ(info.responseCodes[4], cs::kLab);
    EXPECT_EQ(d.pcs2Pcs.inputCurves.typeId, 0u);
    EXPECT_EQ(d.pcs2Pcs.matrix.typeId, 0u);
    EXPECT_EQ(d.pcs2Pcs.inChannels, 3);
    EXPECT_EQ(d.pcs2Pcs.outChannels, 3);
    // The PCS2Signal grid's shape: 17 nodes on each Lab axis.
    EXPECT_EQ(Table4dDataOf(&d.pcs2Pcs.grid)->stimuliNumbers[0], 17);
    const int32_t nodes[][3] = {{0, 8, 8},  {16, 8, 8},  {8, 8, 8},  {12, 4, 11},
                                {4, 13, 2}, {10, 0, 16}, {15, 16, 0}};
    for (const auto& n : nodes) {
        float node[3], lab[3], expected[3];
        Node(&d.pcs2Pcs.grid, n[0], n[1], n[2], node, lab);
        RoundTrip(&tag_, lab, expected);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(node[c], expected[c], 1e-3)
                << "node " << n[0] << "," << n[1] << "," << n[2] << " channel " << c;
        // The tag now proofs through the set: at a node it gives the node.
        float in[kColorTagResultFloats] = {lab[0], lab[1], lab[2]};
        float out[kColorTagResultFloats] = {};
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               EvaluateColorTag(&tag_, kPhotoGraphic | direction_code::kPcs2Pcs,
                                                cs::kLab, in, cs::kLab, out);
                           }),
                  0);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[c], node[c], 1e-3);
    }
}

TEST_F(DerivedSetTest, InputCurvesStayInFrontAndTheNodesStandForTheColourThatReachesThem) {
    Printer(&tag_);
    AddInputCurves(&tag_);
    ASSERT_EQ(Derive(&tag_), 0) << LastError();
    ColorTagData& d = Data(&tag_);
    ASSERT_EQ(d.pcs2Pcs.inputCurves.typeId, kTableTypeId);
    const TableData* from = TableDataOf(&d.pcs2Signal.inputCurves);
    const TableData* copy = TableDataOf(&d.pcs2Pcs.inputCurves);
    EXPECT_EQ(copy->info.infoCode, 4u);
    ASSERT_EQ(copy->arraylength, 256);
    for (int32_t i = 0; i < 256; i += 17)
        EXPECT_EQ(copy->responseArrays[0][i], from->responseArrays[0][i]);
    // Node (i, j, k) is reached from L = 100 (L_node / 100)^(1 / 0.8).
    const int32_t nodes[][3] = {{4, 8, 8}, {8, 3, 12}, {12, 12, 5}, {16, 8, 8}};
    for (const auto& n : nodes) {
        float node[3], lab[3], expected[3];
        Node(&d.pcs2Pcs.grid, n[0], n[1], n[2], node, lab);
        lab[0] = float(100.0 * std::pow(lab[0] / 100.0, 1.0 / kLightnessExponent));
        RoundTrip(&tag_, lab, expected);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(node[c], expected[c], 0.05) << "channel " << c;
    }
}

TEST_F(DerivedSetTest, MatrixIsCopiedInFrontOfTheGrid) {
    Printer(&tag_);
    ColorTagData& d = Data(&tag_);
    // Lightness scaled by 0.9 on the way in: a, b pass (the matrix keeps no negative values, so
    // the test checks the copy, not the colours).
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &d.pcs2Signal.matrix, kMatrixElementsKey, 0.9,
                             0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0),
              0);
    ASSERT_EQ(SetUpModel(&tag_), 0);
    ASSERT_EQ(Derive(&tag_), 0) << LastError();
    ASSERT_EQ(d.pcs2Pcs.matrix.typeId, kMatrix3x3TypeId);
    float a[3] = {}, b[3] = {};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           MultiplyMatrix3x3(&d.pcs2Signal.matrix, 50, 20, 30, &a[0], &a[1], &a[2]);
                           MultiplyMatrix3x3(&d.pcs2Pcs.matrix, 50, 20, 30, &b[0], &b[1], &b[2]);
                       }),
              0);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(a[c], b[c]);
    EXPECT_EQ(static_cast<ColorInfo*>(d.pcs2Pcs.matrix.lockedData)->infoCode, 4u);
    EXPECT_EQ(d.pcs2Pcs.grid.typeId, kTable4dTypeId);
}

TEST_F(DerivedSetTest, TagWithoutPcs2SignalGridGetsTheSignal2PcsOutputCurves) {
    Gen().Monitor(&tag_);
    ColorTagData& d = Data(&tag_);
    MakeTable(&d.signal2Pcs.outputCurves, 7);
    ASSERT_EQ(SetUpModel(&tag_), 0);
    ASSERT_EQ(Derive(&tag_), 0) << LastError();
    EXPECT_EQ(d.pcs2Pcs.space, cs::kXYZ);
    EXPECT_EQ(d.pcs2Pcs.grid.typeId, 0u);
    ASSERT_EQ(d.pcs2Pcs.inputCurves.typeId, kTableTypeId);
    EXPECT_EQ(TableDataOf(&d.pcs2Pcs.inputCurves)->arraylength, 7);
    EXPECT_EQ(TableDataOf(&d.pcs2Pcs.inputCurves)->info.infoCode, 4u);
    // The monitor's PCS2Signal matrix is copied as well; its output gamma curves are not.
    EXPECT_EQ(d.pcs2Pcs.matrix.typeId, kMatrix3x3TypeId);
    EXPECT_EQ(d.pcs2Pcs.outputCurves.typeId, 0u);
}

TEST_F(DerivedSetTest, TransformFileHoldsTheHeaderAndThePcs2SignalMembersAndTheSetSurvivesReload) {
    ASSERT_NO_FATAL_FAILURE(SavePrinterAndScanner());
    const std::vector<uint8_t> before = Bytes("printer.tag");
    ASSERT_EQ(kro_->BuildColorTag("printer.tag", "scanner.tag", "proof.tr"), 0) << LastError();
    const std::vector<uint8_t> after = Bytes("printer.tag");
    EXPECT_GT(after.size(), before.size());

    // The tag's file now carries the derived set, and a reload gives it back.
    kroobject reloaded{};
    ASSERT_EQ(LoadTag(&reloaded, "printer.tag"), 0) << LastError();
    ColorTagData& r = Data(&reloaded);
    EXPECT_EQ(r.pcs2Pcs.space, cs::kLab);
    ASSERT_EQ(r.pcs2Pcs.grid.typeId, kTable4dTypeId);
    EXPECT_EQ(Table4dDataOf(&r.pcs2Pcs.grid)->info.infoCode, 4u);
    ASSERT_EQ(Derive(&tag_), 0);
    const Table4dData* mine = Table4dDataOf(&Data(&tag_).pcs2Pcs.grid);
    const Table4dData* theirs = Table4dDataOf(&r.pcs2Pcs.grid);
    ASSERT_EQ(theirs->arrayLength, mine->arrayLength);
    for (int32_t i = 0; i < mine->arrayLength; i += 97)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(theirs->dataArrays[c][i], mine->dataArrays[c][i]);
    ReleaseObject(&reloaded, context());

    // With its set present the tag's file is not changed again.
    ASSERT_EQ(kro_->BuildColorTag("printer.tag", "scanner.tag", "proof2.tr"), 0) << LastError();
    EXPECT_EQ(Bytes("printer.tag"), after);

    // The transform file: the header Table, then the printer's PCS2Signal members only (its
    // grid).
    kroobject list{};
    ASSERT_EQ(kro311::LoadObject(*kro_, &list, kObjectNameKey, "proof.tr", kObjectKindKey,
                                 kKindTags, kFileFormKey, kFormBinary, kWholeFileKey, 1),
              0)
        << LastError();
    ObjectListData* members = ObjectListDataOf(&list);
    ASSERT_EQ(members->count, 2);
    kroobject* header = &members->members[0];
    ASSERT_EQ(header->typeId, kTableTypeId);
    const TableData* h = TableDataOf(header);
    EXPECT_EQ(h->arraylength, 0);
    EXPECT_EQ(h->stimulusDimension, 0);
    EXPECT_EQ(h->responseDimension, 0);
    const ColorInfo& hi = h->info;
    const ColorInfo& a = *Data(&tag_).tagInfo;
    const ColorInfo& b = *Data(&back_).tagInfo;
    EXPECT_EQ(hi.infoCode, 2u);
    EXPECT_STREQ(hi.objectVersion, "2.0.1R");
    EXPECT_STREQ(hi.stimulusName, b.responseName);
    EXPECT_STREQ(hi.throughName, a.stimulusName);
    EXPECT_STREQ(hi.responseName, b.stimulusName);
    EXPECT_NE(hi.dateCode, 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(hi.stimulusCodes[k], a.responseCodes[k]);
    EXPECT_EQ(hi.stimulusCodes[4], Data(&back_).pcs2Signal.space);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(hi.throughCodes[k], a.stimulusCodes[k]);
        EXPECT_EQ(hi.responseCodes[k], b.stimulusCodes[k]);
    }
    kroobject* grid = &members->members[1];
    ASSERT_EQ(grid->typeId, kTable4dTypeId);
    const Table4dData* g = Table4dDataOf(grid);
    const Table4dData* own = Table4dDataOf(&Data(&tag_).pcs2Signal.grid);
    ASSERT_EQ(g->arrayLength, own->arrayLength);
    for (int32_t i = 0; i < own->arrayLength; i += 101)
        EXPECT_FLOAT_EQ(g->dataArrays[0][i], own->dataArrays[0][i]);
    ReleaseObject(&list, context());
    EXPECT_TRUE(Strays({"printer.tag", "scanner.tag", "proof.tr", "proof2.tr"}).empty());
}

// Directly: the tag's file takes the derived set once; a tag with its set leaves the file alone.
TEST_F(DerivedSetTest, EnsureStoresTheSetIntoTheTagsFileOnce) {
    ASSERT_NO_FATAL_FAILURE(SavePrinterAndScanner());
    const std::vector<uint8_t> before = Bytes("printer.tag");
    ASSERT_EQ(RunEntry(context(), [&] { EnsurePcs2PcsSet(library_, "printer.tag", &tag_); }), 0)
        << LastError();
    EXPECT_EQ(Data(&tag_).pcs2Pcs.space, cs::kLab);
    const std::vector<uint8_t> after = Bytes("printer.tag");
    EXPECT_GT(after.size(), before.size());
    ASSERT_EQ(RunEntry(context(), [&] { EnsurePcs2PcsSet(library_, "printer.tag", &tag_); }), 0);
    EXPECT_EQ(Bytes("printer.tag"), after);
    ReleaseObject(&back_, context());
    ASSERT_EQ(LoadTag(&back_, "printer.tag"), 0) << LastError();
    EXPECT_EQ(Data(&back_).pcs2Pcs.space, cs::kLab);
    EXPECT_EQ(Data(&back_).pcs2Pcs.grid.typeId, kTable4dTypeId);
    EXPECT_TRUE(Strays({"printer.tag", "scanner.tag"}).empty());
}

// The members of a set go to the end of an existing file, each as a top-level object.
TEST_F(DerivedSetTest, SetMembersAreAddedToTheEndOfAFile) {
    ASSERT_NO_FATAL_FAILURE(SavePrinterAndScanner());
    auto count = [&](const char* name) {
        kroobject list{};
        EXPECT_EQ(kro311::LoadObject(*kro_, &list, kObjectNameKey, name, kObjectKindKey, kKindTags,
                                     kFileFormKey, kFormBinary, kWholeFileKey, 1),
                  0)
            << LastError();
        const int32_t n = list.typeId != 0 ? ObjectListDataOf(&list)->count : -1;
        kroobject last{};
        if (n > 0) last = ObjectListDataOf(&list)->members[n - 1];
        const uint32_t type = last.typeId;
        ReleaseObject(&list, context());
        return std::pair{n, type};
    };
    const int32_t before = count("printer.tag").first;
    ASSERT_GT(before, 0);
    ASSERT_EQ(RunEntry(context(),
                       [&] { SaveTransformSetMembers("printer.tag", &Data(&tag_).pcs2Signal); }),
              0)
        << LastError();
    const auto [after, lastType] = count("printer.tag");
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(lastType, kTable4dTypeId);
    EXPECT_TRUE(Strays({"printer.tag", "scanner.tag"}).empty());
}

TEST_F(DerivedSetTest, TagWithNeitherSetAnswers17AndNothingIsWritten) {
    ASSERT_EQ(MakeTag(&tag_), 0);
    ColorTagData& d = Data(&tag_);
    d.deviceClass = device_class::kPrinter;
    d.signalSpace = cs::kCMYK;
    Gen().Describing(&d.measurements[0], device_class::kPrinter, cs::kCMYK, "no sets");
    ASSERT_EQ(SetUpModel(&tag_), 0);
    ASSERT_EQ(Derive(&tag_), 0);
    ASSERT_EQ(MakeTag(&back_), 0);
    ColorTagData& e = Data(&back_);
    e.deviceClass = device_class::kPrinter;
    e.signalSpace = cs::kCMYK;
    Gen().Describing(&e.measurements[0], device_class::kPrinter, cs::kCMYK, "no sets");
    ASSERT_EQ(SetUpModel(&back_), 0);
    ASSERT_EQ(SaveTag(&back_, "bare.tag"), 0) << LastError();
    const std::vector<uint8_t> before = Bytes("bare.tag");
    EXPECT_EQ(kro_->BuildColorTag("bare.tag", "bare.tag", "out.tr"), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    EXPECT_EQ(Bytes("bare.tag"), before);
    EXPECT_FALSE(fs::exists(TagFile("out.tr")));
    EXPECT_TRUE(Strays({"bare.tag"}).empty());
}

TEST_F(DerivedSetTest, ArgumentsAndMissingFilesFailWithoutFiles) {
    EXPECT_EQ(kro_->BuildColorTag(nullptr, "b", "c"), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro_->BuildColorTag("missing.tag", "missing.tag", "out.tr"), 1);
    EXPECT_NE(LastError(), 0);
    EXPECT_FALSE(fs::exists(TagFile("out.tr")));
}

// A host that cancels at the n-th poll: wherever the work stops, the tag's file keeps its bytes,
// the transform file is not made, no temporary stays in the folder, the handles are released
// (the leak checker) and the operation answers 21. The last polls fall inside the saves of the
// members, after the derived set is written beside the tag's file.
TEST_F(DerivedSetTest, CancelledBuildLeavesTheTagFileByteIdenticalAndNoTemporaries) {
    ASSERT_NO_FATAL_FAILURE(SavePrinterAndScanner());
    const std::vector<uint8_t> before = Bytes("printer.tag");
    // A dry run on a copy counts the polls of a whole build.
    fs::copy_file(TagFile("printer.tag"), TagFile("count.tag"));
    CancelHost host;
    WatchCancel(&host);
    ASSERT_EQ(kro_->BuildColorTag("count.tag", "scanner.tag", "count.tr"), 0) << LastError();
    const int64_t total = host.polls;
    ASSERT_GT(total, 20);
    EXPECT_GT(Bytes("count.tag").size(), before.size());
    fs::remove(TagFile("count.tag"));
    fs::remove(TagFile("count.tr"));
    std::vector<int64_t> stops = {1, 2, total / 4, total / 2, (3 * total) / 4};
    for (int64_t k = total - 40; k <= total; ++k)
        stops.push_back(k);
    for (int64_t stop : stops) {
        host = CancelHost{};
        host.cancelAt = stop;
        EXPECT_EQ(kro_->BuildColorTag("printer.tag", "scanner.tag", "proof.tr"), 1)
            << "stop " << stop << " of " << total;
        EXPECT_EQ(LastError(), kKroErrorCancelled) << "stop " << stop;
        EXPECT_EQ(Bytes("printer.tag"), before) << "stop " << stop << " of " << total;
        EXPECT_FALSE(fs::exists(TagFile("proof.tr"))) << "stop " << stop;
        EXPECT_TRUE(Strays({"printer.tag", "scanner.tag"}).empty()) << "stop " << stop;
        EXPECT_EQ(context()->progressStack, nullptr);
    }
    // Past the last poll the build goes through.
    host = CancelHost{};
    host.cancelAt = total + 1;
    EXPECT_EQ(kro_->BuildColorTag("printer.tag", "scanner.tag", "proof.tr"), 0) << LastError();
    EXPECT_GT(Bytes("printer.tag").size(), before.size());
}

} // namespace
} // namespace kro
