// A device state: one short action of a device (a bus command, a timer or a trigger) with its name,
// time-out and progress tags, and the list a device keeps them in by id.
#include "platform/scanner_framework/nuvscan/nuv_device_state.h"

#include <algorithm>

namespace {
const NUV_RuntimeClass kDeviceStateClass{"NUV_DeviceState", sizeof(NUV_DeviceState),
                                         &NUV_Object::_GetBaseClass};
const std::string kNoTag;
} // namespace

NUV_DeviceState::NUV_DeviceState(NUV_InputDev* device, uint16_t id, std::string name,
                                 int64_t timeout)
    : device_(device), id_(id), name_(std::move(name)), timeout_(std::max<int64_t>(timeout, 0)) {}

const NUV_RuntimeClass* NUV_DeviceState::GetRuntimeClass() const {
    return &kDeviceStateClass;
}
const NUV_RuntimeClass* NUV_DeviceState::_GetBaseClass() {
    return &kDeviceStateClass;
}

void NUV_DeviceState::SetProgressTag(int which, std::string tag) {
    if (which == 0 || which == 1) tags_[static_cast<size_t>(which)] = std::move(tag);
}

const std::string& NUV_DeviceState::GetProgressTag(int which) const {
    return which == 0 || which == 1 ? tags_[static_cast<size_t>(which)] : kNoTag;
}

void NUV_DeviceStateList::Add(std::unique_ptr<NUV_DeviceState> state) {
    if (state == nullptr) return;
    size_t id = state->GetId();
    if (states_.size() <= id) states_.resize(id + 1);
    states_[id] = std::move(state);
}

NUV_DeviceState* NUV_DeviceStateList::Find(int id) const {
    if (id < 0 || static_cast<size_t>(id) >= states_.size()) return nullptr;
    return states_[static_cast<size_t>(id)].get();
}

size_t NUV_DeviceStateList::Count() const {
    return static_cast<size_t>(
        std::count_if(states_.begin(), states_.end(), [](const auto& s) { return s != nullptr; }));
}
