// An ICC save (SaveObjectAs to a profile file) over an older profile with the n-th allocation
// failing, for every n of the save: the answer is 0 or the memory code, the file is the old
// profile or the whole new one as the answer says, no temporary file is left beside it, and the
// blocks the save made are freed; saved again without a failure, the tag writes the whole new
// profile.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "tests/core/failing_allocations.h"
#include "tests/core/file_contents.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"
#include "tests/profiles/icc/icc_file_elements.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro::test {
namespace {

constexpr int32_t kLoadIccProfile = 3;
constexpr int32_t kSaveIcc = 3;
// Every allocation of a display's save is tried when it has at most this many; a printer's
// save (its luts built from the tag's tables) is sampled, within a CI test's time.
constexpr int64_t kDisplaySaveSweepBudget = 600;
constexpr int64_t kPrinterSaveSweepBudget = 60;
// A modelled printer's save reads its parameter list into the header early (allocations 8 and
// 9 of about 230, where a failure once left a profile that passed for built): its first points.
constexpr int64_t kModelledSaveSweepBudget = 20;

std::vector<char> FileChars(const std::string& path) {
    const std::string text = FileText(path);
    return {text.begin(), text.end()};
}

class IccSaveAllocationTest : public LibraryTest {
  protected:
    std::string Folder() const { return root_.Path() + "profiles_out/"; }
    // Loads a display tag from profile bytes written under the root.
    void LoadDisplay(const std::vector<uint8_t>& bytes, Handle* tag) {
        const std::string source = root_.Path() + "source.icc";
        std::FILE* out = std::fopen(source.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        ASSERT_EQ(std::fclose(out), 0);
        ASSERT_EQ(kro_->LoadColorTag(kLoadIccProfile, source.c_str(), &tag->object), 0)
            << LastError();
    }
    size_t FilesInFolder() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }
    // Saves `make`'s tag over the older profile with each chosen allocation failing; the tag is
    // made afresh before each save, outside the armed span, so each save builds its profile.
    void Sweep(const std::function<void(Handle*)>& make, int64_t budget) {
        std::filesystem::create_directories(Folder());
        const std::string path = Folder() + "saved.icc";
        Handle older(kro_.get());
        LoadDisplay(GammaDisplay(0x0180), &older);
        ASSERT_EQ(kro_->SaveObjectAs(&older.object, kSaveIcc, path.c_str()), 0) << LastError();
        const std::vector<char> old = FileChars(path);
        int64_t total = 0;
        std::vector<char> whole;
        {
            Handle newer(kro_.get());
            make(&newer);
            FailingAllocations counting(INT64_MAX);
            ASSERT_EQ(kro_->SaveObjectAs(&newer.object, kSaveIcc, path.c_str()), 0) << LastError();
            total = counting.Allocations();
            whole = FileChars(path);
        }
        ASSERT_NE(ElementsOf(old), ElementsOf(whole));
        ASSERT_GT(total, 0);
        for (int64_t n : AllocationsToFail(total, budget)) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
            ASSERT_EQ(kro_->SaveObjectAs(&older.object, kSaveIcc, path.c_str()), 0) << LastError();
            Handle newer(kro_.get());
            make(&newer);
            int32_t answer = 0, code = 0;
            bool failed = false;
            int64_t live = 0;
            {
                // The tag is destroyed inside the armed span: what the save left in it counts.
                FailingAllocations failing(n);
                answer = kro_->SaveObjectAs(&newer.object, kSaveIcc, path.c_str());
                code = answer == 0 ? 0 : LastError();
                kro_->DestroyObject(&newer.object);
                failed = failing.Failed();
                live = failing.LiveBlocks();
            }
            EXPECT_TRUE(failed || answer == 0);
            EXPECT_EQ(code, answer == 0 ? 0 : kKroErrorNoMemory);
            EXPECT_EQ(live, 0);
            EXPECT_EQ(ElementsOf(FileChars(path)), ElementsOf(answer == 0 ? whole : old));
            EXPECT_EQ(FilesInFolder(), 1u);
            // The same tag saved again once memory is back, and a copy of it, write the whole
            // profile: a failed save leaves no half-built profile behind in it.
            Handle again(kro_.get());
            make(&again);
            {
                FailingAllocations failing(n);
                const int32_t failedAnswer =
                    kro_->SaveObjectAs(&again.object, kSaveIcc, path.c_str());
                EXPECT_EQ(failedAnswer == 0 ? 0 : LastError(),
                          failedAnswer == 0 ? 0 : kKroErrorNoMemory);
            }
            Handle copy(kro_.get());
            ASSERT_EQ(kro_->CopyObject(&again.object, &copy.object), 0) << LastError();
            for (Handle* retried : {&again, &copy}) {
                EXPECT_EQ(kro_->SaveObjectAs(&retried->object, kSaveIcc, path.c_str()), 0)
                    << (retried == &copy ? "the copy: " : "the tag: ") << LastError();
                std::map<std::string, std::string> got = ElementsOf(FileChars(path)),
                                                   want = ElementsOf(whole);
                // A copy is a tag of the library's making: it carries itself in the private
                // element, which an imported tag's own profile has not.
                if (retried == &copy) got.erase("kelm"), want.erase("kelm");
                EXPECT_TRUE(got == want) << (retried == &copy ? "the copy" : "the tag");
            }
        }
    }
    // The tag file of `make`'s tag (SaveObjectAs 0, and SaveObject binary of the whole file)
    // with each chosen allocation failing: 0 or the memory code, never another (a header a
    // failed read turned empty once refused the save as another device, 31); saved again
    // without a failure each time, the same tag's last file loads.
    void SweepTagFile(const std::function<void(Handle*)>& make, int64_t budget) {
        const std::string path = root_.Path() + "saved.tag";
        const std::function<int32_t(kroobject*)> saves[] = {
            [&](kroobject* tag) { return kro_->SaveObjectAs(tag, 0, path.c_str()); },
            [&](kroobject* tag) {
                return kro311::SaveObject(*kro_, tag, kFileNameKey, path.c_str(), kFileFormKey,
                                          int32_t{kFormBinary}, kWholeFileKey, 1);
            },
        };
        for (const auto& save : saves) {
            Handle tag(kro_.get());
            make(&tag);
            int64_t total = 0;
            {
                FailingAllocations counting(INT64_MAX);
                ASSERT_EQ(save(&tag.object), 0) << LastError();
                total = counting.Allocations();
            }
            for (int64_t n : AllocationsToFail(total, budget)) {
                SCOPED_TRACE("tag file, allocation " + std::to_string(n) + " of " +
                             std::to_string(total));
                int32_t code = 0;
                {
                    FailingAllocations failing(n);
                    code = save(&tag.object) == 0 ? 0 : LastError();
                }
                EXPECT_TRUE(code == 0 || code == kKroErrorNoMemory) << code;
                ASSERT_EQ(save(&tag.object), 0) << LastError();
            }
            Handle back(kro_.get());
            EXPECT_EQ(kro_->LoadColorTag(0, path.c_str(), &back.object), 0) << LastError();
        }
    }
};

TEST_F(IccSaveAllocationTest, EveryFailedAllocationKeepsTheOldProfileAndLeavesNothing) {
    const struct {
        const char* what;
        std::function<void(Handle*)> make;
        int64_t budget;
    } cases[] = {
        {"display", [&](Handle* tag) { LoadDisplay(MatrixTrcProfile().Build(), tag); },
         kDisplaySaveSweepBudget},
        {"printer",
         [&](Handle* tag) { ColorTagGenerator(kro_.get(), context()).Printer(&tag->object); },
         kPrinterSaveSweepBudget},
        // Its parameter list is read into the profile's header: the header's reads fail too.
        {"modelled printer",
         [&](Handle* tag) {
             ColorTagGenerator(kro_.get(), context()).ModelledPrinter(&tag->object, true);
         },
         kModelledSaveSweepBudget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sweep(c.make, c.budget);
        SweepTagFile(c.make, c.budget);
    }
}

} // namespace
} // namespace kro::test
