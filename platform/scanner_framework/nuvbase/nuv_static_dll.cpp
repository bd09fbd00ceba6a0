// The registry of driver modules: each module holds one static record that registers itself when
// the module is loaded and leaves when it is unloaded.
#include "platform/scanner_framework/nuvbase/nuv_static_dll.h"

#include <algorithm>
#include <mutex>

namespace {

// Modules register from their static constructors, so the registry is made on first use.
struct Registry {
    std::mutex mutex;
    std::vector<const NUV_StaticDll*> records;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

} // namespace

NUV_StaticDll::NUV_StaticDll(const char* name, NUV_CreateObjectFn create, NUV_FreeObjectFn free,
                             NUV_I18nDefsFn i18nDefs)
    : name_(name != nullptr ? name : ""), create_(create), free_(free), i18nDefs_(i18nDefs) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.records.push_back(this);
}

NUV_StaticDll::~NUV_StaticDll() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.records, this);
}

const NUV_StaticDll* NUV_StaticDll::Find(const std::string& name) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = std::find_if(registry.records.rbegin(), registry.records.rend(),
                              [&](const NUV_StaticDll* record) { return record->name_ == name; });
    return found == registry.records.rend() ? nullptr : *found;
}

std::vector<std::string> NUV_StaticDll::Names() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<std::string> names;
    for (const NUV_StaticDll* record : registry.records)
        names.push_back(record->name_);
    return names;
}
