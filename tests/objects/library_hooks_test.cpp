// The seams through which the catalogue and the loader reach the measurement-file and profile
// services: empty slots answer kKroErrorNotSupported, filled slots are called with what the
// request resolved to.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/object_load_save.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDataBlockType = 0x1100000;
constexpr uint32_t kDataBlockSizeKey = 0x11010a1;

// What the fake services saw, and the header they answer.
struct HookLog {
    std::string iccPath;
    int it8Reads = 0;
    int it8Writes = 0;
};
HookLog* log = nullptr;

ColorInfo MarkedInfo(const char* name) {
    ColorInfo info{};
    std::strncpy(info.generalName, name, sizeof info.generalName - 1);
    return info;
}

void FakeIccHeader(const char* path, ColorInfo* info, LibraryContext*) {
    log->iccPath = path;
    *info = MarkedInfo("from profile");
}

// Makes a data block whose data begin with a marked header, as a measurement file would load.
void FakeIt8Read(ObjectIo*, kroobject* loaded, LibraryContext* context) {
    ++log->it8Reads;
    kroobject parent{};
    parent.context = context;
    CreateObjectKeys(5, &parent, kDataBlockType, loaded, kDataBlockSizeKey, 2000);
    if (loaded->lockedData == nullptr) return;
    const ColorInfo info = MarkedInfo("from target");
    std::memcpy(loaded->lockedData, &info, sizeof info);
}

void FakeIt8Write(ObjectIo* io, kroobject*, LibraryContext* context) {
    ++log->it8Writes;
    WriteStreamBytes(io->stream, "IT8", 3, context);
}

class LibraryHooksTest : public test::LibraryTest {
  protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        // The fixture re-opened the library with its defaults: the files go under this root.
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
        log = &log_;
    }
    void TearDown() override { log = nullptr; }

    void FillHooks() {
        context()->hooks.readIccColorInfo = FakeIccHeader;
        context()->hooks.readIt8Object = FakeIt8Read;
        context()->hooks.writeIt8Object = FakeIt8Write;
    }
    void PutFile(const std::string& folder, const std::string& name, const std::string& bytes) {
        fs::create_directories(root_ / folder);
        std::ofstream(root_ / (folder + name), std::ios::binary) << bytes;
    }

    HookLog log_;
};

TEST_F(LibraryHooksTest, EmptySlotsAnswerNotSupported) {
    // The measurement-file services are in the library; empty their slots as a build without
    // them would leave them.
    context()->hooks.readIt8Object = nullptr;
    context()->hooks.readIccColorInfo = nullptr;
    context()->hooks.writeIt8Object = nullptr;
    PutFile("crefs/", "t.it8", "CGATS.17\n");
    ColorInfo info{};
    const struct {
        const char* source;
        int32_t kind;
    } requests[] = {{"t.it8", kKroKindTargets}, {"p.icc", kKroKindProfiles}};
    for (const auto& request : requests) {
        EXPECT_EQ(kro_->GetColorInfo(request.source, request.kind, &info), 1) << request.kind;
        EXPECT_EQ(LastError(), kKroErrorNotSupported) << request.kind;
    }
    test::Handle loaded(kro_.get());
    EXPECT_EQ(kro311::LoadObject(*kro_, &loaded.object, kKroKeyObjectName, "t.it8",
                                 kKroKeyObjectKind, kKroKindTargets, kKroKeyFileForm, kKroFormIt8),
              1);
    EXPECT_EQ(LastError(), kKroErrorNotSupported);
    EXPECT_EQ(loaded.object.typeId, 0u);
}

TEST_F(LibraryHooksTest, TagThatIsNoObjectFileFailsWithoutTheProfileService) {
    context()->hooks.readIccColorInfo = nullptr;
    PutFile("ctags/", "p.icc", std::string(200, 'x'));
    ColorInfo info{};
    EXPECT_EQ(kro_->GetColorInfo("p.icc", kKroKindTags, &info), 1);
    EXPECT_EQ(LastError(), kKroErrorNotObjectFile);
}

TEST_F(LibraryHooksTest, ProfileSourcesReachTheProfileService) {
    FillHooks();
    ColorInfo info{};
    ASSERT_EQ(kro_->GetColorInfo("p.icc", kKroKindProfiles, &info), 0) << LastError();
    EXPECT_STREQ(info.generalName, "from profile");
    EXPECT_EQ(fs::path(log_.iccPath).filename(), "p.icc");

    // A tag that turns out to be no object file of the library is tried as a profile once.
    PutFile("ctags/", "q.icc", std::string(200, 'x'));
    info = {};
    ASSERT_EQ(kro_->GetColorInfo("q.icc", kKroKindTags, &info), 0) << LastError();
    EXPECT_STREQ(info.generalName, "from profile");

    // Other failures are not retried.
    log_.iccPath.clear();
    EXPECT_EQ(kro_->GetColorInfo("missing.obj", kKroKindTags, &info), 1);
    EXPECT_EQ(LastError(), kKroErrorFileOpen);
    EXPECT_TRUE(log_.iccPath.empty());
}

TEST_F(LibraryHooksTest, TargetsLoadThroughTheMeasurementForm) {
    FillHooks();
    PutFile("crefs/", "t.it8", "CGATS.17\n");
    ColorInfo info{};
    ASSERT_EQ(kro_->GetColorInfo("t.it8", kKroKindTargets, &info), 0) << LastError();
    EXPECT_STREQ(info.generalName, "from target");
    EXPECT_EQ(log_.it8Reads, 1);

    test::Handle block(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kDataBlockType, &block.object, kDataBlockSizeKey, 16), 0);
    ASSERT_EQ(kro311::SaveObject(*kro_, &block.object, kKroKeyObjectName, "out.it8",
                                 kKroKeyObjectKind, kKroKindTargets, kKroKeyFileForm, kKroFormIt8),
              0)
        << LastError();
    EXPECT_EQ(log_.it8Writes, 1);
    std::ifstream written(root_ / "crefs/out.it8", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "IT8");
}

} // namespace
} // namespace kro
