// A cached link built and stored with the n-th allocation failing, for a sample of n over the
// whole request: the answer is 0 or the memory code, the library's blocks it made are freed,
// no temporary file is left, and a stored file loads as the link the request would have built.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/failing_allocations.h"
#include "tests/profiles/links/link_cache_fixture.h"

namespace kro::test {
namespace {

class LinkCacheAllocationTest : public LinkCacheFixture {
  protected:
    // The names in the links folders other than the cache's link files.
    std::vector<std::string> StrayFiles() {
        std::vector<std::string> stray;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(LinksFolder(), error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.rfind("krotemp", 0) == 0) stray.push_back(name);
        }
        return stray;
    }
    void ClearCache() {
        std::error_code error;
        std::filesystem::remove_all(LinksFolder() + "tlinks", error);
    }
    // One request whose evaluator is destroyed inside the armed span, so that its blocks count.
    int32_t ArmedRequest(const std::vector<const char*>& sources, int64_t n, bool* failed,
                         int64_t* live, int64_t* allocations) {
        const std::vector<int32_t> kinds(sources.size(), 7);
        FailingAllocations failing(n);
        kroobject evaluator{};
        const int32_t answer =
            kro_->GetCachedLink(int32_t(sources.size()), sources.data(), kinds.data(), &evaluator);
        const int32_t code = answer == 0 ? 0 : kro_->GetLastError();
        if (evaluator.typeId != 0) kro_->DestroyObject(&evaluator);
        *failed = failing.Failed();
        *live = failing.LiveBlocks();
        *allocations = failing.Allocations();
        return code;
    }
};

// Failures spread over at most this many runs keep the sweep within a CI test's time.
constexpr int64_t kSweepBudget = 400;

// Both ways a request goes: the link built and stored, and loaded from its stored file.
TEST_F(LinkCacheAllocationTest, EveryFailedAllocationAnswersTheMemoryCodeAndLeavesNothing) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0180, 5));
    Link reference;
    ASSERT_EQ(Request({rgb, other}, &reference), 0) << LastError();
    const std::vector<const char*> sources = {rgb.c_str(), other.c_str()};
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "loaded" : "built");
        // The cache as this way needs it before each run.
        auto prepare = [&] {
            if (!stored) return ClearCache();
            Link made;
            if (CacheFiles().empty()) {
                ASSERT_EQ(Request({rgb, other}, &made), 0) << LastError();
            }
        };
        prepare();
        bool failed = false;
        int64_t live = 0, total = 0;
        ASSERT_EQ(ArmedRequest(sources, INT64_MAX, &failed, &live, &total), 0);
        ASSERT_FALSE(failed);
        for (int64_t n : AllocationsToFail(total, kSweepBudget)) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
            prepare();
            int64_t allocations = 0;
            const int32_t code = ArmedRequest(sources, n, &failed, &live, &allocations);
            EXPECT_TRUE(code == 0 || code == kKroErrorNoMemory) << code;
            EXPECT_TRUE(code == 0 || failed);
            EXPECT_EQ(live, 0);
            EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
            // What was stored is the link, whole: a second request loads it and samples nothing.
            if (CacheFiles().empty()) continue;
            Link again;
            ASSERT_EQ(Request({rgb, other}, &again), 0) << LastError();
            EXPECT_EQ(again.polls, 0);
            EXPECT_EQ(again.converted, reference.converted);
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
} // namespace kro::test
