// Saves that fail or are cut short: a full disk answers the write error and leaves the old file
// as it was; a process killed during a save leaves a temporary file that no folder scan lists
// and that the next opening of the root removes, or the next save into its folder once the
// process has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kro311/kro311.h"
#include "tests/core/file_contents.h"
#include "tests/core/file_size_limit.h"
#include "tests/core/owned_instance.h"
#include "tests/core/temp_folder.h"

namespace kro {
namespace {

using test::OwnedInstance;

constexpr char kSaved[] = "saved.obj";

// The names in a folder that begin with the library's temporary prefix.
std::set<std::string> TemporaryNames(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("krotemp", 0) == 0) names.insert(name);
    }
    return names;
}

// A writer's hold on a temporary file: the exclusive lock the library's saves take, here taken
// on a file named for another process, as a writer in another pid namespace or on another
// machine sharing the folder names its files.
class HeldLock {
  public:
    explicit HeldLock(const std::string& path)
        : descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(descriptor_, 0) << path;
        EXPECT_EQ(flock(descriptor_, LOCK_EX | LOCK_NB), 0) << path;
    }
    ~HeldLock() { close(descriptor_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

  private:
    int descriptor_;
};

class ObjectSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kro_.reset(GetKROInstance(root_.Path().c_str()));
        ASSERT_TRUE(kro_);
    }
    std::string Links() const { return root_ / "clinks"; }
    std::string SavedPath() const { return Links() + "/" + kSaved; }
    // Saves a matrix whose Info text tells saves apart; answers the save's error code.
    int32_t SaveMatrix(const char* info, bool append) {
        kroobject matrix{};
        if (kro311::Create(*kro_, kKroClassMatrix3x3, &matrix, kKroKeyInfo, info) != 0) return -1;
        const int32_t saved = kro311::SaveObject(
            *kro_, &matrix, kKroKeyObjectName, kSaved, kKroKeyObjectKind, kKroKindLinks,
            kKroKeyFileForm, kKroFormBinary, kKroKeyAppendToFile, append ? 1 : 0);
        const int32_t code = saved == 0 ? 0 : kro_->GetLastError();
        kro_->DestroyObject(&matrix);
        return code;
    }
    std::set<std::string> Listed(int32_t kind) {
        std::set<std::string> names;
        EXPECT_EQ(kro_->BeginObjectSearch(kind, nullptr), 0);
        const char* name = nullptr;
        while (kro_->FindNextObject(&name) == 0 && name != nullptr)
            names.insert(name);
        kro_->EndObjectSearch();
        names.erase(".");
        names.erase("..");
        return names;
    }

    test::IsolatedPlatform platform_;
    test::TempFolder root_;
    OwnedInstance kro_;
};

TEST_F(ObjectSaveTest, AFullDiskAnswersTheWriteErrorAndKeepsTheOldFile) {
    ASSERT_EQ(SaveMatrix("the first", false), 0);
    const std::vector<uint8_t> before = test::FileBytes(SavedPath());
    ASSERT_GT(before.size(), 128u);
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "appended" : "replaced");
        {
            test::FileSizeLimit full(128);
            EXPECT_EQ(SaveMatrix("the second", append), kKroErrorWriteFailed);
        }
        EXPECT_EQ(test::FileBytes(SavedPath()), before);
        EXPECT_EQ(TemporaryNames(Links()), std::set<std::string>{});
    }
    // With room again the same save goes through.
    EXPECT_EQ(SaveMatrix("the second", true), 0);
    EXPECT_GT(test::FileBytes(SavedPath()).size(), before.size());
}

int32_t KillOnProgress(void*, int32_t, int32_t) {
    kill(getpid(), SIGKILL);
    return 0;
}

// A child process that saves onto the file and is killed in the middle (the appending copy
// reports progress); answers its id once it has ended.
pid_t KillDuringSave(const std::string& root) {
    const pid_t child = fork();
    if (child == 0) {
        KROInstance* kro = GetKROInstance(root.c_str());
        kroobject matrix{};
        if (kro != nullptr && kro311::Create(*kro, kKroClassMatrix3x3, &matrix) == 0 &&
            kro311::SetAttributes(*kro, nullptr, kKroKeyProgressCallback, &KillOnProgress) == 0)
            kro311::SaveObject(*kro, &matrix, kKroKeyObjectName, kSaved, kKroKeyObjectKind,
                               kKroKindLinks, kKroKeyFileForm, kKroFormBinary, kKroKeyAppendToFile,
                               1);
        _exit(3); // the save never got to its copy
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return child;
}

TEST_F(ObjectSaveTest, AKilledSaveLeavesATemporaryFileThatTheNextOpenRemoves) {
    ASSERT_EQ(SaveMatrix("kept", false), 0);
    const std::vector<uint8_t> before = test::FileBytes(SavedPath());
    kro_.reset();
    const pid_t killed = KillDuringSave(root_.Path());
    const std::set<std::string> left = TemporaryNames(Links());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind("krotemp" + std::to_string(killed) + "-", 0), 0u);
    EXPECT_EQ(test::FileBytes(SavedPath()), before);

    kro_.reset(GetKROInstance(root_.Path().c_str()));
    ASSERT_TRUE(kro_);
    EXPECT_EQ(TemporaryNames(Links()), std::set<std::string>{});
    EXPECT_EQ(Listed(kKroKindLinks), std::set<std::string>{kSaved});
}

// Which temporary files an opening removes: every one no writer holds locked, whatever process
// its name gives (one that has ended, this one, or pid 1, which a writer killed in a container
// names and which runs here) and however young; a held one stays however old (a save under way)
// and is listed by no search. Names of another form are no temporary files of the library.
TEST_F(ObjectSaveTest, OpeningARootRemovesOnlyStaleTemporaryFiles) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string self = std::to_string(getpid());
    constexpr std::time_t kTwoDays = 2 * 24 * 60 * 60;
    struct Case {
        std::string folder; // below the root
        std::string name;
        std::time_t age;
        bool removed;
        bool held = false; // a writer holds its lock
    };
    const std::vector<Case> cases = {
        {"clinks", "krotemp" + std::to_string(ended) + "-aB3dE9", 0, true},
        {"clinks/tlinks", "krotemp" + std::to_string(ended) + "-Zz0011", 0, true},
        {"clinks", "krotemp" + self + "-fresh1", 0, true},
        {"ctags", "krotemp" + self + "-old001", kTwoDays, true},
        {"ctags", "krotemp1-inCtnr", 0, true},
        {"clinks", "krotempAbC123", kTwoDays, false},
        {"clinks", "krotemp" + self + "-toolong7", kTwoDays, false},
        // In use, however its name or its age reads.
        {"clinks", "krotemp" + std::to_string(ended) + "-held01", 0, false, true},
        {"ctags", "krotemp" + std::to_string(ended) + "-held02", kTwoDays, false, true},
        {"ctags", "krotemp" + self + "-held03", kTwoDays, false, true},
        {"clinks", "krotemp1-held04", 0, false, true},
    };
    std::vector<std::unique_ptr<HeldLock>> locks;
    for (const Case& c : cases) {
        std::filesystem::create_directories(root_ / c.folder);
        const std::string path = root_ / (c.folder + "/" + c.name);
        std::ofstream(path) << "part of a save";
        const std::time_t when = std::time(nullptr) - c.age;
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        if (c.held) locks.push_back(std::make_unique<HeldLock>(path));
    }
    kro_.reset(GetKROInstance(root_.Path().c_str()));
    ASSERT_TRUE(kro_);
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(root_ / (c.folder + "/" + c.name)), !c.removed)
            << c.folder << "/" << c.name;
    ASSERT_EQ(SaveMatrix("listed", false), 0);
    // The running process's file is no object; names of another form are.
    EXPECT_EQ(Listed(kKroKindLinks), (std::set<std::string>{kSaved, "tlinks", "krotempAbC123",
                                                            "krotemp" + self + "-toolong7"}));
}

// A save into a folder outside the root, which no opening cleans up, removes the temporary files
// there that no writer holds, whatever their age and whatever process their name gives, and no
// held file, however old.
TEST_F(ObjectSaveTest, ASaveRemovesTheTemporaryFilesOfEndedProcessesInItsFolder) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string self = std::to_string(getpid());
    test::TempFolder outside;
    constexpr std::time_t kTwoDays = 2 * 24 * 60 * 60;
    const struct {
        std::string name;
        std::time_t age;
        bool removed;
        bool held = false;
    } cases[] = {
        {"krotemp" + std::to_string(ended) + "-aB3dE9", 0, true},
        {"krotemp" + std::to_string(ended) + "-old002", kTwoDays, true},
        {"krotemp" + self + "-fresh1", 0, true},
        {"krotemp" + self + "-old001", kTwoDays, true},
        {"krotemp1-inCtnr", 0, true},
        {"krotempAbC123", kTwoDays, false},
        {"krotemp" + std::to_string(ended) + "-held01", 0, false, true},
        {"krotemp" + self + "-held02", kTwoDays, false, true},
        {"krotemp1-held03", 0, false, true},
    };
    std::vector<std::unique_ptr<HeldLock>> locks;
    for (const auto& c : cases) {
        const std::string path = outside / c.name;
        std::ofstream(path) << "part of a save";
        const std::time_t when = std::time(nullptr) - c.age;
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        if (c.held) locks.push_back(std::make_unique<HeldLock>(path));
    }
    kroobject matrix{};
    ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &matrix, kKroKeyInfo, "outside"), 0);
    const std::string saved = outside / kSaved;
    EXPECT_EQ(kro311::SaveObject(*kro_, &matrix, kKroKeyFileName, saved.c_str(), kKroKeyFileForm,
                                 kKroFormBinary),
              0);
    kro_->DestroyObject(&matrix);
    EXPECT_TRUE(std::filesystem::exists(saved));
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(outside / c.name), !c.removed) << c.name;
}

// Two processes saving into one folder, the other one in a pid namespace of its own where the
// machine allows it (its files then name a process id that means nothing here): every save of
// both succeeds, since each sweep leaves the files whose writer holds them.
TEST_F(ObjectSaveTest, TwoProcessesSavingIntoOneFolderLeaveEachOthersSavesAlone) {
    constexpr int kRounds = 200;
    test::TempFolder shared;
    const auto saveRounds = [&](KROInstance* kro, const std::string& name) {
        int failed = 0;
        for (int round = 0; round < kRounds; ++round) {
            kroobject matrix{};
            if (kro311::Create(*kro, kKroClassMatrix3x3, &matrix, kKroKeyInfo, name.c_str()) != 0)
                return kRounds;
            const std::string path = shared / name;
            failed += kro311::SaveObject(*kro, &matrix, kKroKeyFileName, path.c_str(),
                                         kKroKeyFileForm, kKroFormBinary) != 0;
            kro->DestroyObject(&matrix);
        }
        return failed;
    };
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The saver is the first process of the new namespace, or this one where none is made.
        if (unshare(CLONE_NEWPID) == 0) {
            const pid_t saver = fork();
            if (saver != 0) {
                int status = 0;
                waitpid(saver, &status, 0);
                _exit(saver > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 100);
            }
        }
        KROInstance* kro = GetKROInstance(root_.Path().c_str());
        const int failed = kro != nullptr ? saveRounds(kro, "other.obj") : kRounds;
        if (kro != nullptr) FreeKROInstance(kro);
        _exit(failed > 99 ? 99 : failed);
    }
    const int failedHere = saveRounds(kro_.get(), "this.obj");
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(failedHere, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "saves of the other process failed";
    EXPECT_TRUE(TemporaryNames(shared.Path()).empty());
}

int32_t ExitOnProgress(void*, int32_t, int32_t) {
    // The first process of a pid namespace ignores a SIGKILL of its own: an exit without any
    // clean-up leaves the same file behind.
    _exit(9);
}

// A writer that dies in a pid namespace of its own, where it is pid 1, in the middle of a save
// into a shared folder: its file names pid 1, which runs here, and its lock died with it. The
// next save into that folder removes it.
TEST_F(ObjectSaveTest, AWriterThatDiedInAContainerLeavesNoFileAfterTheNextSave) {
    test::TempFolder shared;
    const std::string path = shared / kSaved;
    const auto save = [&](KROInstance* kro, bool append) {
        kroobject matrix{};
        if (kro311::Create(*kro, kKroClassMatrix3x3, &matrix, kKroKeyInfo, "shared") != 0) return 1;
        const int32_t answer =
            kro311::SaveObject(*kro, &matrix, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                               kKroFormBinary, kKroKeyAppendToFile, append ? 1 : 0);
        kro->DestroyObject(&matrix);
        return answer;
    };
    ASSERT_EQ(save(kro_.get(), false), 0);
    const pid_t outer = fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        if (unshare(CLONE_NEWPID) != 0) _exit(77); // no namespace here
        const pid_t writer = fork();
        if (writer == 0) {
            KROInstance* kro = GetKROInstance(root_.Path().c_str());
            if (kro != nullptr &&
                kro311::SetAttributes(*kro, nullptr, kKroKeyProgressCallback, &ExitOnProgress) == 0)
                save(kro, true);
            _exit(3); // the save never got to its copy
        }
        int status = 0;
        waitpid(writer, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    }
    int status = 0;
    ASSERT_EQ(waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no pid namespace can be made here";
    ASSERT_EQ(WEXITSTATUS(status), 9) << "the writer did not die in its save";
    const std::set<std::string> left = TemporaryNames(shared.Path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind("krotemp1-", 0), 0u) << *left.begin();
    ASSERT_EQ(save(kro_.get(), false), 0);
    EXPECT_EQ(TemporaryNames(shared.Path()), std::set<std::string>{});
}

} // namespace
} // namespace kro
