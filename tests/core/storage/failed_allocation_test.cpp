// Allocations failing one at a time, every n in turn, in the storage steps a save is made of:
// each answers the memory code or succeeds, the library's blocks it made are all freed, no
// temporary file is left, and a replaced file is either the old or the new one as the answer
// says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/paths/folders.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/kro311.h"
#include "platform/temporary_files.h"
#include "tests/core/failing_allocations.h"
#include "tests/core/file_contents.h"
#include "tests/core/owned_instance.h"
#include "tests/core/temp_folder.h"

namespace kro::test {
namespace {

constexpr int64_t kMostAllocations = 200;

// The files in the folder whose names start with `prefix`.
size_t FilesIn(const std::string& folder, const std::string& prefix = "") {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// Runs `work` with the n-th allocation failing for n = 1, 2, ... until a run reaches no failure,
// each run after `prepare`; `check` sees each run's answer.
template <class Prepare, class Work, class Check>
void SweepFailedAllocations(Prepare&& prepare, Work&& work, Check&& check) {
    TempFolder root;
    OwnedInstance kro(GetKROInstance(root.Path().c_str()));
    ASSERT_NE(kro, nullptr);
    LibraryContext* context = InstanceLibraryHandle(kro.get())->context;
    for (int64_t n = 1;; ++n) {
        ASSERT_LE(n, kMostAllocations) << "the work never ran to its end";
        SCOPED_TRACE("allocation " + std::to_string(n));
        int32_t answer = 0;
        int64_t live = 0;
        bool failed = false;
        prepare();
        {
            FailingAllocations failing(n);
            answer = RunEntry(context, [&] { work(context); });
            failed = failing.Failed();
            live = failing.LiveBlocks();
        }
        EXPECT_EQ(live, 0);
        if (answer != 0) {
            EXPECT_EQ(context->errorCode, kKroErrorNoMemory);
        }
        EXPECT_TRUE(answer == 0 || failed);
        check(answer);
        if (!failed) return;
    }
}

TEST(FailedAllocations, ResolvedPathsFreeTheirRecords) {
    TempFolder root;
    const std::string rootPath = root.Path();
    const std::string want = rootPath + "tags/printer.tag";
    SweepFailedAllocations(
        [] {},
        [&](LibraryContext* context) {
            AttributeArguments keys;
            keys.Word(kRootPathKey).Text(rootPath.c_str());
            keys.Word(kTagPathKey).Text("tags");
            keys.Word(kObjectNameKey).Text("printer.tag").Word(kObjectKindKey).Int(kKindTags);
            ResolvedObjectFile file(keys.List(), context);
            if (file.Path() == nullptr || want != file.Path())
                RaiseError(kKroErrorBadArgument, context);
        },
        [](int32_t) {});
}

TEST(FailedAllocations, TemporaryFilesAreLeftOnlyWithTheirAnswer) {
    TempFolder folder;
    SweepFailedAllocations([] {},
                           [&](LibraryContext* context) {
                               // unlink takes no memory of its own.
                               const std::string made = NewTempFileIn(folder.Path(), context);
                               unlink(made.c_str());
                           },
                           [&](int32_t) { EXPECT_EQ(FilesIn(folder.Path()), 0u); });
    // The shared folder holds other processes' files too: only this one's are counted.
    const std::string shared = platform::TemporaryFolder();
    const std::string own = kTempFilePrefix + std::to_string(getpid()) + "-";
    const size_t before = FilesIn(shared, own);
    SweepFailedAllocations([] {},
                           [&](LibraryContext* context) {
                               PathName* path = NewTempPathName(context);
                               unlink(path->current);
                               FreePathName(path, context);
                           },
                           [&](int32_t) { EXPECT_EQ(FilesIn(shared, own), before); });
}

TEST(FailedAllocations, ReplacedFileAnswersWhatIsInPlace) {
    TempFolder folder;
    const std::string destination = folder.Path() + "saved.obj";
    const std::string temporary = folder.Path() + "krotemp-new";
    SweepFailedAllocations(
        [&] {
            std::ofstream(destination) << "old";
            std::ofstream(temporary) << "new";
        },
        [&](LibraryContext* context) {
            ReplaceFile(temporary.c_str(), destination.c_str(), context);
        },
        [&](int32_t answer) {
            EXPECT_EQ(FileText(destination), answer == 0 ? "new" : "old");
            EXPECT_EQ(std::filesystem::exists(temporary), answer != 0);
        });
}

// A whole save through the interface, over an older file: the old file or the new one, as the
// answer says, and no temporary file beside it.
TEST(FailedAllocations, SavesAnswerTheMemoryCodeAndKeepTheOldFile) {
    TempFolder root;
    OwnedInstance kro(GetKROInstance(root.Path().c_str()));
    ASSERT_NE(kro, nullptr);
    const std::string folder = root.Path() + "out/";
    std::filesystem::create_directories(folder);
    const std::string saved = folder + "saved.obj";
    for (int32_t form : {kKroFormBinary, kKroFormText}) {
        SCOPED_TRACE(form == kKroFormBinary ? "binary" : "text");
        auto save = [&](const char* info) {
            kroobject matrix{};
            EXPECT_EQ(kro311::Create(*kro, kKroClassMatrix3x3, &matrix, kKroKeyInfo, info), 0);
            const int32_t answer = kro311::SaveObject(*kro, &matrix, kKroKeyFileName, saved.c_str(),
                                                      kKroKeyFileForm, form);
            kro->DestroyObject(&matrix);
            return answer;
        };
        ASSERT_EQ(save("old"), 0);
        const std::string old = FileText(saved);
        ASSERT_EQ(save("new"), 0);
        const std::string whole = FileText(saved);
        ASSERT_NE(old, whole);
        for (int64_t n = 1;; ++n) {
            ASSERT_LE(n, kMostAllocations) << "the save never ran to its end";
            SCOPED_TRACE("allocation " + std::to_string(n));
            ASSERT_EQ(save("old"), 0);
            kroobject matrix{};
            ASSERT_EQ(kro311::Create(*kro, kKroClassMatrix3x3, &matrix, kKroKeyInfo, "new"), 0);
            int32_t answer = 0;
            bool failed = false;
            int64_t live = 0;
            {
                FailingAllocations failing(n);
                answer = kro311::SaveObject(*kro, &matrix, kKroKeyFileName, saved.c_str(),
                                            kKroKeyFileForm, form);
                failed = failing.Failed();
                live = failing.LiveBlocks();
            }
            const int32_t code = answer == 0 ? 0 : kro->GetLastError();
            EXPECT_EQ(live, 0);
            EXPECT_EQ(code, answer == 0 ? 0 : kKroErrorNoMemory);
            EXPECT_EQ(FileText(saved), answer == 0 ? whole : old);
            EXPECT_EQ(FilesIn(folder), 1u);
            // The same object saved again once memory is back writes the whole new file.
            EXPECT_EQ(kro311::SaveObject(*kro, &matrix, kKroKeyFileName, saved.c_str(),
                                         kKroKeyFileForm, form),
                      0);
            EXPECT_EQ(FileText(saved), whole);
            kro->DestroyObject(&matrix);
            if (!failed) break;
        }
    }
}

} // namespace
} // namespace kro::test
