// KROInstance: construction and destruction, the shared lock, and the forwarding layer that
// every locked operation goes through. The layer is generated from the one operation list.
#include "kro311/core/runtime/interface.h"

#include <cstdarg>
#include <new>
#include <type_traits>

#include "kro311/core/runtime/attribute_list.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "platform/interface_lock.h"

namespace kro {
namespace {

// Process-wide: changed without a lock; hosts do not create or free instances concurrently.
platform::RecursiveMutex* instanceMutex = nullptr;
int32_t instanceCount = 0;

class InterfaceLockGuard {
  public:
    InterfaceLockGuard() { platform::LockRecursiveMutex(instanceMutex); }
    ~InterfaceLockGuard() { platform::UnlockRecursiveMutex(instanceMutex); }
    InterfaceLockGuard(const InterfaceLockGuard&) = delete;
    InterfaceLockGuard& operator=(const InterfaceLockGuard&) = delete;
};

template <class Result> Result FailureResult() {
    if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else
        return Result{1};
}

// The interface's own safety net (not an error frame): entries catch every raise themselves,
// so nothing should arrive here; if anything does, it still never crosses the interface.
template <class Result, class Call> Result Locked(Call&& call) {
    InterfaceLockGuard lock;
    try {
        return call();
    } catch (...) {
        return FailureResult<Result>();
    }
}

// Operations whose entry is not in the library yet fail with kKroErrorBadArgument.
template <class Result> Result FailNotAvailable(kroobject* library) {
    FailEntry(library, kKroErrorBadArgument);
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
    return instanceCount;
}
bool InterfaceMutexExists() {
    return instanceMutex != nullptr;
}
void LockInterface() {
    platform::LockRecursiveMutex(instanceMutex);
}
void UnlockInterface() {
    platform::UnlockRecursiveMutex(instanceMutex);
}

} // namespace kro

KROInstance::KROInstance(const char* rootPath) : library_{}, openResult_{1} {
    if (kro::instanceMutex == nullptr) kro::instanceMutex = platform::CreateRecursiveMutex();
    ++kro::instanceCount;
    library_.context = nullptr;
    try {
        // The library opens through the creation dispatch, as a host's Create would.
        kro::AttributeArguments open;
        if (rootPath != nullptr) open.Word(kro::kRootPathKey).Text(rootPath);
        AttributeList list = open.List();
        openResult_ = kro::CreateOnLibraryHandle(&library_, &list) == 0 ? 0 : 1;
    } catch (...) {
        openResult_ = 1;
    }
}

KROInstance::~KROInstance() {
    if (openResult_ == 0) {
        try {
            kro::entry::DestroyObject(&library_);
        } catch (...) {
        }
    }
    if (kro::instanceCount == 1) {
        platform::CloseRecursiveMutex(kro::instanceMutex);
        kro::instanceMutex = nullptr;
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
        return kro::Locked<ret>(                                                                   \
            [&]() -> ret { return kro::entry::name KRO_PREPEND(&library_, args); });               \
    }
#define KRO_FORWARD_Built_Object(name, ret, params, args)                                          \
    ret KROInstance::name params {                                                                 \
        return kro::Locked<ret>([&]() -> ret { return kro::entry::name args; });                   \
    }
#define KRO_FORWARD_Built_None(name, ret, params, args)                                            \
    KRO_FORWARD_Built_Object(name, ret, params, args)
#define KRO_FORWARD_Built_VarLibrary(name, ret, params, args)                                      \
    ret KROInstance::name(int32_t count, ...) {                                                    \
        std::va_list arguments;                                                                    \
        va_start(arguments, count);                                                                \
        ret result = kro::Locked<ret>(                                                             \
            [&]() -> ret { return kro::entry::name(&library_, count, &arguments); });              \
        va_end(arguments);                                                                         \
        return result;                                                                             \
    }
// The count of these forms includes the handle word.
#define KRO_FORWARD_Built_VarObject(name, ret, params, args)                                       \
    ret KROInstance::name(int32_t count, kroobject* handle, ...) {                                 \
        std::va_list arguments;                                                                    \
        va_start(arguments, handle);                                                               \
        ret result = kro::Locked<ret>(                                                             \
            [&]() -> ret { return kro::entry::name(handle, count - 1, &arguments); });             \
        va_end(arguments);                                                                         \
        return result;                                                                             \
    }
#define KRO_FORWARD_Built_VarObjectOrLibrary(name, ret, params, args)                              \
    ret KROInstance::name(int32_t count, kroobject* handle, ...) {                                 \
        std::va_list arguments;                                                                    \
        va_start(arguments, handle);                                                               \
        kroobject* target = handle != nullptr ? handle : &library_;                                \
        ret result = kro::Locked<ret>(                                                             \
            [&]() -> ret { return kro::entry::name(target, count - 1, &arguments); });             \
        va_end(arguments);                                                                         \
        return result;                                                                             \
    }

#define KRO_FORWARD_Pending_Fixed(name, ret, params, args)                                         \
    ret KROInstance::name params {                                                                 \
        kro::Unused args;                                                                          \
        return kro::Locked<ret>([&]() -> ret { return kro::FailNotAvailable<ret>(&library_); });   \
    }
#define KRO_FORWARD_Pending_Library KRO_FORWARD_Pending_Fixed
#define KRO_FORWARD_Pending_Object KRO_FORWARD_Pending_Fixed
#define KRO_FORWARD_Pending_None KRO_FORWARD_Pending_Fixed
#define KRO_FORWARD_Pending_VarLibrary(name, ret, params, args)                                    \
    ret KROInstance::name(int32_t, ...) {                                                          \
        return kro::Locked<ret>([&]() -> ret { return kro::FailNotAvailable<ret>(&library_); });   \
    }
#define KRO_FORWARD_Pending_VarObject(name, ret, params, args)                                     \
    ret KROInstance::name(int32_t, kroobject*, ...) {                                              \
        return kro::Locked<ret>([&]() -> ret { return kro::FailNotAvailable<ret>(&library_); });   \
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
