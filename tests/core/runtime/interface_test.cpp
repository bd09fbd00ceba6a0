#include "kro311/core/runtime/interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "platform/interface_lock.h"
#include "tests/core/owned_instance.h"
#include "tests/core/temp_folder.h"

namespace kro {
namespace {

using namespace std::chrono_literals;

using test::OwnedInstance;

OwnedInstance Open(const char* root = nullptr) {
    return OwnedInstance(GetKROInstance(root));
}

// The lock is made once and outlives every instance: freeing it when the last instance went
// raced with a thread that was creating the next one.
TEST(Instances, OneMutexServesEveryInstanceForTheLifeOfTheProcess) {
    ASSERT_EQ(LiveInstanceCount(), 0);
    const int64_t created = platform::RecursiveMutexesCreated();

    OwnedInstance first = Open();
    OwnedInstance second = Open();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(InterfaceMutexExists());
    const int64_t afterFirst = platform::RecursiveMutexesCreated();
    EXPECT_LE(afterFirst, created + 1);
    EXPECT_EQ(LiveInstanceCount(), 2);

    first.reset();
    EXPECT_EQ(second->GetLastError(), 0); // locks the shared mutex
    second.reset();
    EXPECT_TRUE(InterfaceMutexExists());
    EXPECT_EQ(LiveInstanceCount(), 0);

    OwnedInstance third = Open();
    ASSERT_TRUE(third);
    EXPECT_EQ(platform::RecursiveMutexesCreated(), afterFirst);
    EXPECT_EQ(third->GetLastError(), 0);
}

TEST(Instances, FailedOpenLeavesNoInstance) {
    EXPECT_EQ(Open("/nonexistent/kro311-root/").get(), nullptr);
    EXPECT_EQ(LiveInstanceCount(), 0);
}

// Instances on a root of their own, and one opened there that lives through the test.
class InstancesOnARoot : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(resident_ = Open(root_.Path().c_str())); }
    test::IsolatedPlatform platform_;
    test::TempFolder root_;
    OwnedInstance resident_;
};

// A handle one instance made, given to another, is refused into the caller's context: its
// GetLastError names the refusal (not an earlier code), the maker's code stays as it was, and
// the handle still works through its own instance.
TEST_F(InstancesOnARoot, HandleOfAnotherInstanceRefusesIntoTheCaller) {
    OwnedInstance other = Open(root_.Path().c_str());
    ASSERT_TRUE(other);
    kroobject filter{};
    ASSERT_EQ(resident_->CreateBoxFilter(&filter, 3), 0);
    kroobject refused{};
    ASSERT_EQ(other->CreateBoxFilter(&refused, 17), 1); // leaves 16 in the caller
    ASSERT_EQ(other->GetLastError(), kKroErrorOutOfRange);
    std::vector<uint8_t> pixels(8 * 8 * 3, 0x80);
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = image.fullHeight = image.regionHeight = 8;
    image.channelCount = 3;
    image.channel[0] = {nullptr, pixels.data(), 8, 3, 24};
    for (int32_t c = 0; c < 3; ++c)
        image.channelOffset[c] = c;
    EXPECT_EQ(other->PrepareFilter(&filter, &image), 1);
    EXPECT_EQ(other->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(other->UnprepareObject(&filter), 1);
    EXPECT_EQ(other->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(other->DestroyObject(&filter), 1);
    EXPECT_EQ(resident_->GetLastError(), 0);
    EXPECT_EQ(resident_->PrepareFilter(&filter, &image), 0);
    EXPECT_EQ(resident_->ReleaseFilter(&filter), 0);
    EXPECT_EQ(resident_->DestroyObject(&filter), 0);
}

// Instances made, used and freed on four threads at once, beside the long-lived one that the
// main thread keeps using. Runs a fixed time (not a fixed count), so that a sanitizer build
// costs no more; what it checks is that nothing fails or crashes, and the count comes back.
TEST_F(InstancesOnARoot, ChurnOnFourThreadsBesideALongLivedInstance) {
    const std::string root = root_.Path();
    KROInstance* resident = resident_.get();
    const auto until = std::chrono::steady_clock::now() + 2s;
    std::atomic<int> failures{0};
    std::atomic<int64_t> cycles{0};
    auto churn = [&] {
        // A few cycles always, then as many as the time allows.
        for (int i = 0; i < 8 || std::chrono::steady_clock::now() < until; ++i) {
            OwnedInstance kro = Open(root.c_str());
            if (!kro) {
                ++failures;
                continue;
            }
            kroobject matrix{};
            if (kro311::Create(*kro, kKroClassMatrix3x3, &matrix) != 0) ++failures;
            if (kro->DestroyObject(&matrix) != 0 || kro->GetLastError() != 0) ++failures;
            ++cycles;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(churn);
    while (std::chrono::steady_clock::now() < until) {
        kroobject matrix{};
        if (kro311::Create(*resident, kKroClassMatrix3x3, &matrix) != 0) ++failures;
        if (resident->DestroyObject(&matrix) != 0) ++failures;
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(cycles.load(), 32);
    EXPECT_EQ(LiveInstanceCount(), 1);
}

// Two threads share one instance; each one's GetLastError answers its own last outcome, also
// after the other has since succeeded, and a query that leaves the code alone keeps it.
TEST_F(InstancesOnARoot, LastErrorIsPerThreadOnASharedInstance) {
    KROInstance* kro = resident_.get();
    const std::string missing = root_ / "missing.obj";
    auto fail = [&] {
        kroobject object{};
        return kro311::LoadObject(*kro, &object, kKroKeyFileName, missing.c_str());
    };
    auto succeed = [&] {
        kroobject matrix{};
        const int32_t created = kro311::Create(*kro, kKroClassMatrix3x3, &matrix);
        return created + kro->DestroyObject(&matrix);
    };
    ASSERT_EQ(fail(), 1);
    const int32_t failedCode = kro->GetLastError();
    ASSERT_NE(failedCode, 0);
    ASSERT_EQ(succeed(), 0);

    // Each round: one thread fails, then the other succeeds, then both read their own code.
    for (int round = 0; round < 4; ++round) {
        std::promise<void> failed, succeeded;
        int32_t failingSeen = -1, succeedingSeen = -1, afterQuery = -1;
        std::thread failing([&] {
            EXPECT_EQ(fail(), 1);
            failed.set_value();
            succeeded.get_future().wait();
            failingSeen = kro->GetLastError();
            EXPECT_NE(kro->GetKeywordName(0x100000), nullptr);
            afterQuery = kro->GetLastError();
        });
        std::thread succeeding([&] {
            failed.get_future().wait();
            EXPECT_EQ(succeed(), 0);
            succeedingSeen = kro->GetLastError();
            succeeded.set_value();
        });
        failing.join();
        succeeding.join();
        EXPECT_EQ(failingSeen, failedCode) << "round " << round;
        EXPECT_EQ(afterQuery, failedCode) << "round " << round;
        EXPECT_EQ(succeedingSeen, 0) << "round " << round;
    }
    // The main thread's own last outcome was a success.
    EXPECT_EQ(kro->GetLastError(), 0);
}

TEST(Instances, UnlockedQueriesDoNotWaitForTheMutex) {
    OwnedInstance kro = Open();
    ASSERT_TRUE(kro);
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        LockInterface();
        locked.set_value();
        release.get_future().wait();
        UnlockInterface();
    });
    locked.get_future().wait();
    EXPECT_EQ(kro->GetVersion(), 311);
    EXPECT_EQ(kro->GetReservedValue(), 0);
    EXPECT_EQ(kro->IsOpen(), 1);
    EXPECT_EQ(kro->HasOpenFailed(), 0);

    // A locked operation from a third thread waits until the holder lets go.
    auto waiting = std::async(std::launch::async, [&] { return kro->GetLastError(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(waiting.get(), 0);
    holder.join();
}

struct Reentry {
    KROInstance* kro;
    std::vector<int32_t> seen;
};

int32_t ReenteringErrorCallback(void* data, int32_t code) {
    auto* reentry = static_cast<Reentry*>(data);
    reentry->seen.push_back(code);
    // Same thread, mutex held: must not deadlock.
    reentry->seen.push_back(reentry->kro->GetLastError());
    return 0;
}

TEST(Instances, CallbackThatReentersTheLibraryDoesNotDeadlock) {
    OwnedInstance kro = Open();
    ASSERT_TRUE(kro);
    Reentry reentry{kro.get(), {}};
    LibraryContext* context = InstanceLibraryHandle(kro.get())->context;
    context->errorCallback = &ReenteringErrorCallback;
    context->callbackData = &reentry;
    // An operation whose entry is not in the library yet fails with 13 through a frame.
    EXPECT_EQ(kro->ReadImageLines(nullptr, nullptr), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(reentry.seen, (std::vector<int32_t>{13, 13}));
}

TEST(Instances, UnavailableOperationsFailWithCodeThirteen) {
    OwnedInstance kro = Open();
    ASSERT_TRUE(kro);
    EXPECT_EQ(kro->ReadImageLines(nullptr, nullptr), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro->SaveObjectAs(nullptr, 0, nullptr), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
}

TEST(Instances, ReopeningKeepsTheContextAddress) {
    OwnedInstance kro = Open();
    ASSERT_TRUE(kro);
    LibraryContext* before = InstanceLibraryHandle(kro.get())->context;
    EXPECT_EQ(kro311::Create(*kro), 0);
    EXPECT_EQ(InstanceLibraryHandle(kro.get())->context, before);
}

TEST(Instances, OpensOnAnExistingRoot) {
    std::string root = ::testing::TempDir();
    OwnedInstance kro = Open(root.c_str());
    ASSERT_TRUE(kro);
    EXPECT_EQ(InstanceLibraryHandle(kro.get())->typeId, 0x100000u);
}

} // namespace
} // namespace kro
