// KROInstance: construction and destruction, the shared lock, and the forwarding layer that
// every locked operation goes through. The layer is generated from the one operation list.
#include "kro311/core/runtime/interface.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <new>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "platform/interface_lock.h"

namespace kro {
namespace {

// The one lock of every instance in the process. It is made by the first instance and never
// freed: a thread may still be waiting on it, or about to, when the last instance goes, and
// freeing it under its own lock could never be safe. The count of live instances is atomic, as
// instances come and go on any thread.
std::atomic<platform::RecursiveMutex*> instanceMutex{nullptr};
std::atomic<int32_t> instanceCount{0};

// The library contexts of the open instances, kept under the interface lock: a handle whose
// context is another instance's is refused into the calling one. Contexts of libraries a host
// copied, and their objects, are none of these.
std::vector<LibraryContext*>& InstanceContexts() {
    static std::vector<LibraryContext*> contexts;
    return contexts;
}

bool IsOtherInstanceContext(const LibraryContext* context, const LibraryContext* own) {
    const std::vector<LibraryContext*>& contexts = InstanceContexts();
    return context != own && std::find(contexts.begin(), contexts.end(), context) != contexts.end();
}

platform::RecursiveMutex* InterfaceMutex() {
    static platform::RecursiveMutex* const created = [] {
        platform::RecursiveMutex* mutex = platform::CreateRecursiveMutex();
        instanceMutex.store(mutex);
        return mutex;
    }();
    return created;
}

class InterfaceLockGuard {
  public:
    InterfaceLockGuard() : mutex_(InterfaceMutex()) { platform::LockRecursiveMutex(mutex_); }
    ~InterfaceLockGuard() { platform::UnlockRecursiveMutex(mutex_); }
    InterfaceLockGuard(const InterfaceLockGuard&) = delete;
    InterfaceLockGuard& operator=(const InterfaceLockGuard&) = delete;

  private:
    platform::RecursiveMutex* mutex_;
};

// Threads that share an instance each see their own last outcome, as with errno. The context's
// error code is the working code of the operation that holds the lock; the outermost operation
// of a thread on an instance keeps what it ends with for that thread. When another thread ran
// on the instance since, the operation starts from this thread's own last code instead (so a
// query that leaves the code alone still answers it). A call back into the same instance from
// a callback is part of the running operation and sees its code.
class ThreadOutcome {
  public:
    explicit ThreadOutcome(kroobject* library) : context_(library->context) {
        if (context_ == nullptr || context_->threadOutcomes.depth++ > 0) return;
        try {
            slot_ = SlotOf(std::this_thread::get_id());
        } catch (const std::bad_alloc&) {
            return; // this call keeps no outcome of its own
        }
        ThreadOutcomes& outcomes = context_->threadOutcomes;
        if (outcomes.lastThread != outcomes.codes[slot_].first)
            context_->errorCode = outcomes.codes[slot_].second;
    }
    ~ThreadOutcome() {
        if (context_ == nullptr || --context_->threadOutcomes.depth > 0 || slot_ == kNoSlot) return;
        ThreadOutcomes& outcomes = context_->threadOutcomes;
        outcomes.codes[slot_].second = context_->errorCode;
        outcomes.lastThread = outcomes.codes[slot_].first;
    }
    ThreadOutcome(const ThreadOutcome&) = delete;
    ThreadOutcome& operator=(const ThreadOutcome&) = delete;

    // Not a call back into the instance from inside a running operation.
    bool Outermost() const { return context_ != nullptr && context_->threadOutcomes.depth == 1; }

  private:
    static constexpr size_t kNoSlot = SIZE_MAX;

    size_t SlotOf(std::thread::id thread) {
        auto& codes = context_->threadOutcomes.codes;
        for (size_t i = 0; i < codes.size(); ++i)
            if (codes[i].first == thread) return i;
        // Ids of ended threads are reused by new ones; the oldest go when there are many.
        if (codes.size() >= kThreadOutcomesKept) codes.erase(codes.begin());
        codes.emplace_back(thread, 0);
        return codes.size() - 1;
    }

    LibraryContext* context_;
    size_t slot_ = kNoSlot;
};

template <class Result> Result FailureResult() {
    if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else
        return Result{1};
}

// The two queries that answer what the last operation left; every other operation, the text
// getters and Create included, starts with no file name, so a host never reads the name of a
// file an earlier call failed on as if this call had formed it.
constexpr bool ReadsLastOutcome(std::string_view operation) {
    return operation == "GetLastFileName" || operation == "GetLastError";
}

// The interface's own safety net (not an error frame): entries catch every raise themselves,
// so nothing should arrive here; if anything does, it still never crosses the interface.
template <class Result, bool kStartsAnew = true, class Call>
Result Locked(kroobject* library, Call&& call) {
    InterfaceLockGuard lock;
    ThreadOutcome outcome(library);
    if (kStartsAnew && outcome.Outermost()) ClearContextLastPath(library->context);
    try {
        return call();
    } catch (...) {
        return FailureResult<Result>();
    }
}

// An object operation given a null handle, or an empty one without a context, has nowhere but
// the instance's library to keep a code: it starts from a clear code there, and a failure is
// raised there as kKroErrorBadArgument, so GetLastError never answers an earlier call's code.
// A handle another instance made answers into this one: its code is this instance's to read,
// and nothing of the other instance's state is touched from here.
template <class Result, class Call>
Result OnObjectHandle(kroobject* library, kroobject* handle, Call&& call) {
    if (handle != nullptr && handle->context != nullptr && library->context != nullptr &&
        IsOtherInstanceContext(handle->context, library->context)) {
        FailEntry(library, kKroErrorBadArgument, Refusal::kObjectOfAnotherInstance);
        return FailureResult<Result>();
    }
    if (handle != nullptr && handle->context != nullptr) return call();
    if (library->context != nullptr) SetContextErrorCode(library->context, 0);
    const Result result = call();
    if (result == FailureResult<Result>())
        FailEntry(library, kKroErrorBadArgument, Refusal::kNoObjectHandle);
    return result;
}

template <class... Rest> kroobject* HandleArgument(kroobject* handle, const Rest&...) {
    return handle;
}

// Operations whose entry is not in the library yet fail with kKroErrorBadArgument.
template <class Result> Result FailNotAvailable(kroobject* library) {
    FailEntry(library, kKroErrorBadArgument, Refusal::kOperationNotBuilt);
    return FailureResult<Result>();
}

template <class... Arguments> void Unused(const Arguments&...) {}

} // namespace

kroobject* InstanceLibraryHandle(KROInstance* instance) {
    struct Access : KROInstance {
        static kroobject* Library(KROInstance* instance) {
            return &(instance->*(&Access::library_));
        }
    };
    return Access::Library(instance);
}

int32_t LiveInstanceCount() {
    return instanceCount.load();
}
bool InterfaceMutexExists() {
    return instanceMutex.load() != nullptr;
}
void LockInterface() {
    platform::LockRecursiveMutex(InterfaceMutex());
}
void UnlockInterface() {
    platform::UnlockRecursiveMutex(InterfaceMutex());
}

} // namespace kro

// Opening and closing run under the lock: they meet the same process state (registry, folders,
// plug-in modules) as any operation of another instance.
KROInstance::KROInstance(const char* rootPath) : library_{}, openResult_{1} {
    ++kro::instanceCount;
    library_.context = nullptr;
    kro::InterfaceLockGuard lock;
    try {
        // The library opens through the creation dispatch, as a host's Create would.
        kro::AttributeArguments open;
        if (rootPath != nullptr) open.Word(kro::kRootPathKey).Text(rootPath);
        AttributeList list = open.List();
        openResult_ = kro::CreateOnLibraryHandle(&library_, &list) == 0 ? 0 : 1;
        if (openResult_ == 0) kro::InstanceContexts().push_back(library_.context);
    } catch (...) {
        openResult_ = 1;
    }
}

KROInstance::~KROInstance() {
    if (openResult_ == 0) {
        kro::InterfaceLockGuard lock;
        auto& contexts = kro::InstanceContexts();
        contexts.erase(std::remove(contexts.begin(), contexts.end(), library_.context),
                       contexts.end());
        try {
            kro::entry::DestroyObject(&library_);
        } catch (...) {
        }
    }
    --kro::instanceCount;
}

int32_t KROInstance::GetVersion() {
    return kKroVersion;
}
int32_t KROInstance::GetReservedValue() {
    return 0;
}
int32_t KROInstance::IsOpen() {
    return openResult_ == 0 ? 1 : 0;
}
int32_t KROInstance::HasOpenFailed() {
    return openResult_ == 1 ? 1 : 0;
}

// ---- the forwarding layer ------------------------------------------------------------------

#define KRO_FORWARD_Built_Library(name, ret, params, args)                                         \
    ret KROInstance::name params {                                                                 \
        return kro::Locked<ret, !kro::ReadsLastOutcome(#name)>(                                    \
            &library_, [&]() -> ret { return kro::entry::name KRO_PREPEND(&library_, args); });    \
    }
#define KRO_FORWARD_Built_Object(name, ret, params, args)                                          \
    ret KROInstance::name params {                                                                 \
        return kro::Locked<ret>(&library_, [&]() -> ret {                                          \
            return kro::OnObjectHandle<ret>(&library_, kro::HandleArgument args,                   \
                                            [&]() -> ret { return kro::entry::name args; });       \
        });                                                                                        \
    }
// A row without a handle still raises into the instance's library, so its entry gets that.
#define KRO_FORWARD_Built_None(name, ret, params, args)                                            \
    KRO_FORWARD_Built_Library(name, ret, params, args)
#define KRO_FORWARD_Built_VarLibrary(name, ret, params, args)                                      \
    ret KROInstance::name(int32_t count, ...) {                                                    \
        std::va_list arguments;                                                                    \
        va_start(arguments, count);                                                                \
        ret result = kro::Locked<ret>(                                                             \
            &library_, [&]() -> ret { return kro::entry::name(&library_, count, &arguments); });   \
        va_end(arguments);                                                                         \
        return result;                                                                             \
    }
// The count of these forms includes the handle word. The OrLibrary forms take a null handle as
// the library's own.
#define KRO_FORWARD_BUILT_VAR_HANDLE(name, ret, nullIsLibrary)                                     \
    ret KROInstance::name(int32_t count, kroobject* handle, ...) {                                 \
        std::va_list arguments;                                                                    \
        va_start(arguments, handle);                                                               \
        ret result = kro::Locked<ret>(&library_, [&]() -> ret {                                    \
            if constexpr (nullIsLibrary) {                                                         \
                if (handle == nullptr) return kro::entry::name(&library_, count - 1, &arguments);  \
            }                                                                                      \
            return kro::OnObjectHandle<ret>(&library_, handle, [&]() -> ret {                      \
                return kro::entry::name(handle, count - 1, &arguments);                            \
            });                                                                                    \
        });                                                                                        \
        va_end(arguments);                                                                         \
        return result;                                                                             \
    }
#define KRO_FORWARD_Built_VarObject(name, ret, params, args)                                       \
    KRO_FORWARD_BUILT_VAR_HANDLE(name, ret, false)
#define KRO_FORWARD_Built_VarObjectOrLibrary(name, ret, params, args)                              \
    KRO_FORWARD_BUILT_VAR_HANDLE(name, ret, true)

#define KRO_FORWARD_Pending_Fixed(name, ret, params, args)                                         \
    ret KROInstance::name params {                                                                 \
        kro::Unused args;                                                                          \
        return kro::Locked<ret>(&library_,                                                         \
                                [&]() -> ret { return kro::FailNotAvailable<ret>(&library_); });   \
    }
#define KRO_FORWARD_Pending_Library KRO_FORWARD_Pending_Fixed
#define KRO_FORWARD_Pending_Object KRO_FORWARD_Pending_Fixed
#define KRO_FORWARD_Pending_None KRO_FORWARD_Pending_Fixed
#define KRO_FORWARD_Pending_VarLibrary(name, ret, params, args)                                    \
    ret KROInstance::name(int32_t, ...) {                                                          \
        return kro::Locked<ret>(&library_,                                                         \
                                [&]() -> ret { return kro::FailNotAvailable<ret>(&library_); });   \
    }
#define KRO_FORWARD_Pending_VarObject(name, ret, params, args)                                     \
    ret KROInstance::name(int32_t, kroobject*, ...) {                                              \
        return kro::Locked<ret>(&library_,                                                         \
                                [&]() -> ret { return kro::FailNotAvailable<ret>(&library_); });   \
    }
#define KRO_FORWARD_Pending_VarObjectOrLibrary KRO_FORWARD_Pending_VarObject
#define KRO_FORWARD_Intrinsic_None(name, ret, params, args)

#define KRO_OPERATION(position, name, handle, status, home, ret, params, args)                     \
    KRO_FORWARD_##status##_##handle(name, ret, params, args)
#define KRO_DESTRUCTOR(position, name)
#include "kro311/kro311_operations.h"
#undef KRO_DESTRUCTOR
#undef KRO_OPERATION

// ---- exports -------------------------------------------------------------------------------

extern "C" KRO311_EXPORT KROInstance* GetKROInstance(const char* rootPath) {
    try {
        auto* instance = new (std::nothrow) KROInstance(rootPath);
        if (instance == nullptr) return nullptr;
        if (instance->IsOpen() == 0) {
            delete instance;
            return nullptr;
        }
        return instance;
    } catch (...) {
        return nullptr;
    }
}

extern "C" KRO311_EXPORT void FreeKROInstance(KROInstance* instance) {
    delete instance;
}
