/*
 * Opens library instances through GetKROInstance and checks what they share: one interface mutex,
 * which appears with the first instance and goes with the last, and a count of live instances.
 * Open hands the raw pointer to OwnedInstance, so an instance is freed on every way out of a test.
 * One test holds the mutex on a second thread to tell the calls that take it from those that do
 * not, and another re-enters the library from an error callback. The first test demands a count of
 * zero at its start, so an instance still open from an earlier test fails it.
 */
#include "kro311/core/runtime/interface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "owned_instance.h"
#include "platform/interface_lock.h"

namespace kro {
namespace {

using namespace std::chrono_literals;

using test::OwnedInstance;

OwnedInstance Open(const char* root = nullptr) {
    return OwnedInstance(GetKROInstance(root));
}

TEST(Instances, TwoInstancesShareOneMutexAndTheLastClosesIt) {
    ASSERT_EQ(LiveInstanceCount(), 0);
    ASSERT_FALSE(InterfaceMutexExists());
    // Taken as a base and compared by difference, since the counter never has to start at zero:
    // other tests in the process may have made mutexes before.
    int64_t created = platform::RecursiveMutexesCreated();

    OwnedInstance first = Open();
    OwnedInstance second = Open();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(platform::RecursiveMutexesCreated(), created + 1);
    EXPECT_EQ(LiveInstanceCount(), 2);

    first.reset();
    EXPECT_TRUE(InterfaceMutexExists());
    EXPECT_EQ(second->GetLastError(), 0); // locks the shared mutex
    second.reset();
    EXPECT_FALSE(InterfaceMutexExists());
    EXPECT_EQ(LiveInstanceCount(), 0);

    // An open after the last close has to make a new mutex, hence base + 2: one for first and
    // second together, one for third.
    OwnedInstance third = Open();
    ASSERT_TRUE(third);
    EXPECT_EQ(platform::RecursiveMutexesCreated(), created + 2);
    EXPECT_EQ(third->GetLastError(), 0);
}

TEST(Instances, FailedOpenLeavesNoInstanceAndNoMutex) {
    EXPECT_EQ(Open("/nonexistent/kro311-root/").get(), nullptr);
    EXPECT_EQ(LiveInstanceCount(), 0);
    EXPECT_FALSE(InterfaceMutexExists());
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
    // The queries must not run before the holder has the mutex, or they would pass without proving
    // anything.
    locked.get_future().wait();
    EXPECT_EQ(kro->GetVersion(), 311);
    EXPECT_EQ(kro->GetReservedValue(), 0);
    EXPECT_EQ(kro->IsOpen(), 1);
    EXPECT_EQ(kro->HasOpenFailed(), 0);

    // A locked operation from a third thread waits until the holder lets go.
    auto waiting = std::async(std::launch::async, [&] { return kro->GetLastError(); });
    // No answer within 100 ms shows the call is blocked. The release comes after this check, and
    // get() then waits for the real result.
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
    // One raise adds two entries: the code handed to the callback, then what GetLastError answers
    // inside it. Two equal values show that the code is stored before the callback runs.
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
    EXPECT_EQ(kro->Create(0), 0);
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
