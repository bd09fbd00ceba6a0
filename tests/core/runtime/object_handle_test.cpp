/*
 * Follows an object handle through creation, attribute access, lock counting, copying and
 * destruction, then checks the class registry and the codes for missing slots. Most tests use
 * probe classes whose slots count their calls in the shared probeCounts, so the tests can tell
 * whether a slot ran as well as what was answered. Calls through the interface answer 1 on failure
 * and keep the code for GetLastError. The library's own functions raise instead, so where a
 * failure is expected they run inside RunEntry.
 */
#include "kro311/core/runtime/object_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/library_keys.h"
#include "tests/core/owned_instance.h"
#include "tests/core/probe_classes.h"
#include "tests/core/temp_folder.h"

namespace kro {
namespace {

using test::kFlatTypeId;
using test::kOwnerTypeId;
using test::kProbeLevelKey;
using test::kProbeTypeId;
using test::probeCounts;

using test::OwnedInstance;

class ObjectHandleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counts are shared by all tests, so they are cleared before anything here can create
        // an object.
        probeCounts = {};
        kro.reset(GetKROInstance(root.Path().c_str()));
        ASSERT_TRUE(kro);
        library = InstanceLibraryHandle(kro.get());
        // Must come before the first Create of a probe type, which would otherwise be refused as
        // an unknown class.
        test::RegisterProbeClasses(library);
    }
    // Members are destroyed in reverse order, so the instance goes before the folder it was opened
    // on.
    test::IsolatedPlatform platform;
    test::TempFolder root;
    OwnedInstance kro;
    // Borrowed from the instance and valid only while kro lives.
    kroobject* library = nullptr;
};

TEST_F(ObjectHandleTest, HandleSizeIsStatedForThisPlatform) {
    // Callers provide the storage for handles, so the published size must match the real
    // structure.
    EXPECT_EQ(sizeof(kroobject), size_t(kKroObjectSize));
}

TEST_F(ObjectHandleTest, CreatesIntoTheCallersHandleWithItsKeys) {
    kroobject handle{};
    ASSERT_EQ(kro311::Create(*kro, kProbeTypeId, &handle, kProbeLevelKey, 5), 0);
    EXPECT_EQ(handle.typeId, kProbeTypeId);
    EXPECT_EQ(handle.context, library->context);
    // A new object is already locked once, with lockedData pointing at its data, so it can be used
    // without a PrepareObject call.
    EXPECT_EQ(handle.lockCount, 1);
    EXPECT_EQ(handle.lockedData, handle.data);
    EXPECT_EQ(test::Probe(&handle)->level, 5);
    int32_t level = 0;
    EXPECT_EQ(kro311::SetAttributes(*kro, &handle, kProbeLevelKey, 9), 0);
    EXPECT_EQ(kro311::GetAttributes(*kro, &handle, kProbeLevelKey, &level), 0);
    EXPECT_EQ(level, 9);
    EXPECT_EQ(kro->DestroyObject(&handle), 0);
    // Destroying also empties the caller's handle, which is what makes a second DestroyObject
    // harmless.
    EXPECT_EQ(handle.typeId, 0u);
    EXPECT_EQ(handle.data, nullptr);
    EXPECT_EQ(probeCounts.creates, 1);
    EXPECT_EQ(probeCounts.destroys, 1);
}

TEST_F(ObjectHandleTest, UnregisteredTypeIsRefusedWithAnEmptyHandle) {
    kroobject handle;
    // Filled with garbage so that the checks below prove the refusal clears the handle. On a
    // zeroed handle they would pass even if nothing were written.
    std::memset(&handle, 0xff, sizeof handle);
    // A type id no class of the library registers: the host learns it at this call, not at the
    // next one under another cause.
    EXPECT_EQ(kro311::Create(*kro, 0x7f00000, &handle), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorWrongClass);
    EXPECT_EQ(LastRefusal(library->context), Refusal::kClassUnknown);
    EXPECT_EQ(handle.typeId, 0u);
    EXPECT_EQ(handle.create, nullptr);
    EXPECT_EQ(handle.data, nullptr);
    EXPECT_EQ(kro->DestroyObject(&handle), 0); // empty: nothing to do
}

TEST_F(ObjectHandleTest, FailedCreationLeavesTheHandleEmptyAndFreesItsBlock) {
    kroobject handle{};
    // The value given with the fail key is the code the probe's create raises, so 16 must come
    // back from GetLastError.
    EXPECT_EQ(kro311::Create(*kro, kProbeTypeId, &handle, test::kProbeFailKey, 16), 1);
    EXPECT_EQ(kro->GetLastError(), 16);
    EXPECT_EQ(handle.typeId, 0u);
    EXPECT_EQ(handle.data, nullptr); // the leak checker sees the block freed
    // A foreign key makes the probe's create raise 13.
    EXPECT_EQ(kro311::Create(*kro, kProbeTypeId, &handle, 0x330041, "x"), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro311::Create(*kro, kProbeTypeId), 1); // no handle word
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
}

TEST_F(ObjectHandleTest, PrepareAndUnprepareRunOnlyAtTheTransitions) {
    kroobject handle{};
    ASSERT_EQ(kro311::Create(*kro, kProbeTypeId, &handle), 0);
    // Created objects start locked once and prepared by their create.
    EXPECT_EQ(kro->PrepareObject(&handle), 0);
    EXPECT_EQ(handle.lockCount, 2);
    EXPECT_EQ(probeCounts.prepares, 0);
    // From 2 the count goes to 1 and then to 0, and only the step to 0 runs the unprepare slot.
    EXPECT_EQ(kro->UnprepareObject(&handle), 0);
    EXPECT_EQ(kro->UnprepareObject(&handle), 0);
    EXPECT_EQ(handle.lockCount, 0);
    EXPECT_EQ(probeCounts.unprepares, 1);
    // Below 0 nothing moves.
    EXPECT_EQ(kro->UnprepareObject(&handle), 0);
    EXPECT_EQ(handle.lockCount, 0);
    EXPECT_EQ(probeCounts.unprepares, 1);
    // From 0 the first call prepares and the second only counts, which leaves two locks but one
    // prepare.
    EXPECT_EQ(kro->PrepareObject(&handle), 0);
    EXPECT_EQ(kro->PrepareObject(&handle), 0);
    EXPECT_EQ(handle.lockCount, 2);
    EXPECT_EQ(probeCounts.prepares, 1);
    EXPECT_EQ(kro->DestroyObject(&handle), 0);
    EXPECT_EQ(probeCounts.destroys, 1);
}

TEST_F(ObjectHandleTest, ReleasingALockedObjectDestroysItOnceAndFreesTheBlock) {
    kroobject handle{};
    ASSERT_EQ(kro311::Create(*kro, kProbeTypeId, &handle), 0);
    kro->PrepareObject(&handle);
    kro->PrepareObject(&handle);
    ASSERT_EQ(handle.lockCount, 3);
    // Outstanding locks do not hold the object back: it is destroyed at a count of 3, and the
    // second call finds an empty handle.
    EXPECT_EQ(kro->DestroyObject(&handle), 0);
    EXPECT_EQ(handle.typeId, 0u);
    EXPECT_EQ(kro->DestroyObject(&handle), 0);
    EXPECT_EQ(probeCounts.destroys, 1);
}

TEST_F(ObjectHandleTest, LockKeyThroughTheLibrarysOwnSetAndGet) {
    kroobject handle{};
    ASSERT_EQ(kro311::Create(*kro, kProbeTypeId, &handle), 0);
    int32_t locks = 0;
    int32_t level = -1;
    LibraryContext* context = library->context;
    ASSERT_EQ(RunEntry(context,
                       [&] {
                           // The leading 5 counts the words that follow: the handle and two pairs
                           // of key and value. Setting the lock key to 1 adds a lock, taking the
                           // count from 1 to 2; as it was not 0 before, the prepare slot does not
                           // run.
                           SetObjectAttributes(5, &handle, kObjectLockKey, 1, kProbeLevelKey, 4);
                           GetObjectAttributes(5, &handle, kObjectLockKey, &locks, kProbeLevelKey,
                                               &level);
                       }),
              0);
    EXPECT_EQ(locks, 2);
    EXPECT_EQ(level, 4);
    EXPECT_EQ(probeCounts.prepares, 0);
    // A first key the class does not know answers nothing, not even the lock key after it.
    locks = -1;
    RunEntry(context,
             [&] { GetObjectAttributes(5, &handle, 0x330041, nullptr, kObjectLockKey, &locks); });
    EXPECT_EQ(locks, -1);
    kro->DestroyObject(&handle);
}

TEST_F(ObjectHandleTest, GetWithAnUnknownFirstKeyWritesNothing) {
    kroobject handle{};
    ASSERT_EQ(kro311::Create(*kro, kProbeTypeId, &handle), 0);
    int32_t level = -1;
    // The answer is 0 although nothing is written, so callers cannot take success as proof that
    // their variables were filled. The -1 set beforehand makes that visible.
    EXPECT_EQ(kro311::GetAttributes(*kro, &handle, 0x330041, nullptr, kProbeLevelKey, &level), 0);
    EXPECT_EQ(level, -1);
    kro->DestroyObject(&handle);
}

TEST_F(ObjectHandleTest, CopyWithACopySlotReleasesTheTargetFirst) {
    kroobject source{};
    kroobject target{};
    ASSERT_EQ(kro311::Create(*kro, kProbeTypeId, &source, kProbeLevelKey, 3), 0);
    ASSERT_EQ(kro311::Create(*kro, kProbeTypeId, &target, kProbeLevelKey, 8), 0);
    EXPECT_EQ(kro->CopyObject(&source, &target), 0);
    EXPECT_EQ(probeCounts.destroys, 1); // the target's old object
    EXPECT_EQ(probeCounts.copies, 1);
    EXPECT_EQ(test::Probe(&target)->level, 3);
    // The copy must not share the source's owned data, because both objects are destroyed below.
    EXPECT_NE(test::Probe(&target)->owned, test::Probe(&source)->owned);
    EXPECT_EQ(target.lockCount, 1);
    EXPECT_NE(target.data, source.data);
    kro->DestroyObject(&source);
    kro->DestroyObject(&target);
    // One for the target's old object, replaced by the copy, and two for the objects just
    // destroyed.
    EXPECT_EQ(probeCounts.destroys, 3);
}

TEST_F(ObjectHandleTest, FlatDataIsCopiedByteForByteUpToItsRealSize) {
    kroobject source{};
    kroobject target{};
    ASSERT_EQ(kro311::Create(*kro, kFlatTypeId, &source), 0);
    EXPECT_EQ(GetObjectDataSize(&source), test::kFlatRealSize);
    EXPECT_EQ(kro->CopyObject(&source, &target), 0);
    auto* bytes = static_cast<uint8_t*>(target.lockedData);
    // Runs over the whole block, not just the real size: the bytes past the real size must be
    // zero, not leftovers.
    for (int i = 0; i < test::kFlatBlockSize; ++i)
        EXPECT_EQ(bytes[i], i < test::kFlatRealSize ? 0x5a : 0) << i;
    EXPECT_EQ(probeCounts.prepares, 1); // the copy is prepared
    kro->DestroyObject(&source);
    kro->DestroyObject(&target);
}

TEST_F(ObjectHandleTest, CopyOfAClassThatOwnsDataWithoutACopySlotIsRefused) {
    kroobject source{};
    kroobject target{};
    ASSERT_EQ(kro311::Create(*kro, kOwnerTypeId, &source), 0);
    // A byte copy would leave two handles owning the same data, so a class like this needs a copy
    // slot of its own.
    EXPECT_EQ(kro->CopyObject(&source, &target), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNotSupported);
    EXPECT_EQ(target.typeId, 0u);
    // A copy releases its target first, so copying an object onto itself would destroy what is to
    // be read.
    EXPECT_EQ(kro->CopyObject(&source, &source), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro->CopyObject(&source, nullptr), 1);
    kro->DestroyObject(&source);
    EXPECT_EQ(kro->CopyObject(&source, &target), 1); // an empty source has no context
}

TEST_F(ObjectHandleTest, ObjectsOfAHandleWithoutContextStayEmpty) {
    kroobject parent{};
    kroobject handle{};
    AttributeArguments words;
    words.Word(kProbeTypeId).Pointer(&handle);
    AttributeList list = words.List();
    // Called outside RunEntry: the parent has no context to raise an error in, so the only sign of
    // failure is the handle left empty.
    CreateObjectFromList(&parent, &list);
    EXPECT_EQ(handle.typeId, 0u);
    EXPECT_EQ(handle.context, nullptr);
}

TEST_F(ObjectHandleTest, CreationInsideAFrameRaisesTheClassCodeAgain) {
    kroobject handle{};
    LibraryContext* context = library->context;
    std::vector<int32_t> codes;
    struct Log {
        // The context takes a plain function pointer, so the vector reaches the callback through
        // callbackData.
        static int32_t OnError(void* data, int32_t code) {
            static_cast<std::vector<int32_t>*>(data)->push_back(code);
            return 0;
        }
    };
    context->errorCallback = &Log::OnError;
    context->callbackData = &codes;
    int32_t result = RunEntry(context, [&] {
        CreateObjectKeys(5, library, kProbeTypeId, &handle, test::kProbeFailKey, 19);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(context->errorCode, 19);
    // The callback sees 19 twice: once when the class's create raises it, and again when the
    // failed creation raises it in the enclosing frame.
    EXPECT_EQ(codes, (std::vector<int32_t>{19, 19}));
    EXPECT_EQ(handle.typeId, 0u);
}

TEST_F(ObjectHandleTest, RegistryHoldsAtMostItsCapacity) {
    LibraryContext* context = library->context;
    // Classes registered earlier, the probes among them, already take up places in the table.
    int before = context->classCount;
    for (uint32_t n = 0x30; n < 0x30 + 40; ++n)
        RegisterObjectClass(library, ClassTypeId(n), &test::InitProbe);
    EXPECT_EQ(context->classCount, kClassRegistryCapacity);
    // The first type that found no room. If the capacity were 32 with 10 places taken, 22 new
    // types would fit, 0x30 to 0x45, and 0x46 would be the first one missing.
    EXPECT_EQ(FindRegisteredClass(context, ClassTypeId(0x30 + kClassRegistryCapacity - before)),
              nullptr);
    // The first match wins and a type id is registered once.
    EXPECT_EQ(FindRegisteredClass(context, kProbeTypeId)->initialize, &test::InitProbe);
}

} // namespace
} // namespace kro

namespace kro {
namespace {

// A handle of a class without the slot an operation needs: the operation raises the code that
// says so rather than answering success with nothing done, one row per slot kind.
TEST_F(ObjectHandleTest, AMissingSlotRaisesItsCode) {
    struct Case {
        const char* slot;
        ObjectSlot kind;
        int32_t code;
    };
    const Case cases[] = {
        {"evaluate one colour", ObjectSlot::EvaluateColor, kKroErrorNotEvaluable},
        {"evaluate buffers", ObjectSlot::EvaluateBuffers, kKroErrorNotEvaluable},
        {"apply to image", ObjectSlot::ApplyToImage, kKroErrorNotEvaluable},
        {"read", ObjectSlot::Read, kKroErrorWrongClass},
        {"write", ObjectSlot::Write, kKroErrorWrongClass},
        {"copy", ObjectSlot::Copy, kKroErrorNotSupported},
    };
    LibraryContext* context = library->context;
    for (const Case& c : cases) {
        // Put together by hand rather than created, so it has a context and a type id but no data,
        // and needs no DestroyObject.
        kroobject bare{};
        bare.context = context;
        bare.typeId = kProbeTypeId; // a class number, no slots
        EXPECT_EQ(RunEntry(context, [&] { RequireObjectSlot(&bare, c.kind, context); }), 1)
            << c.slot;
        EXPECT_EQ(ContextErrorCode(context), c.code) << c.slot;
    }
    // The dispatchers follow the rule, and the interface's float buffers answer 1 with it.
    kroobject bare{};
    bare.context = context;
    bare.typeId = kProbeTypeId;
    // The output starts at 7 so that a refused evaluation can be seen to leave it alone.
    float in[3] = {1, 2, 3}, out[3] = {7, 7, 7};
    EXPECT_EQ(RunEntry(context, [&] { EvaluateObjectColor(&bare, 0, 3, 0, 3, 0); }), 1);
    EXPECT_EQ(RunEntry(context, [&] { ApplyObjectToImage(&bare, 0, 0, 0); }), 1);
    EXPECT_EQ(kro->EvaluateFloatBuffer(&bare, 1, 3, in, 3, out), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNotEvaluable);
    EXPECT_EQ(out[0], 7.0f);
    kroobject target{};
    EXPECT_EQ(kro->CopyObject(&bare, &target), 1);
}

} // namespace
} // namespace kro
