// A device state: one short action of a device (a bus command, a timer or a trigger) with its
// name, time-out and progress tags, and the list a device keeps them in by id.
#ifndef NUV_DEVICE_STATE_H
#define NUV_DEVICE_STATE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scanner_framework/nuvbase/nuv_object.h"

class NUV_InputDev;

class NUV_DeviceState : public NUV_Object {
  public:
    // The time-out in milliseconds bounds the bus command the state starts; 0: none.
    NUV_DeviceState(NUV_InputDev* device, uint16_t id, std::string name, int64_t timeout);
    const NUV_RuntimeClass* GetRuntimeClass() const override;
    static const NUV_RuntimeClass* _GetBaseClass();

    // Starts the state's action: 1 when an asynchronous action was started. The framework's
    // state starts nothing.
    virtual int Initiate() { return 0; }
    // Checks the completed action with the step's error state.
    virtual void ValidateState(int errorState) { (void)errorState; }
    // Runs when the device leaves the state.
    virtual void Cleanup() {}

    // Tag 0 or 1 (others are ignored); unset tags stay empty.
    void SetProgressTag(int which, std::string tag);
    const std::string& GetProgressTag(int which) const;

    NUV_InputDev* GetDevice() const { return device_; }
    uint16_t GetId() const { return id_; }
    const std::string& GetName() const { return name_; }
    int64_t GetTimeout() const { return timeout_; }

  private:
    NUV_InputDev* device_;
    uint16_t id_;
    std::string name_;
    int64_t timeout_;
    std::array<std::string, 2> tags_;
};

class NUV_DeviceStateList {
  public:
    // Puts the state at its id, replacing one already there.
    void Add(std::unique_ptr<NUV_DeviceState> state);
    // The state of that id, or null.
    NUV_DeviceState* Find(int id) const;
    // One past the highest id held.
    size_t Size() const { return states_.size(); }
    size_t Count() const;
    void Clear() { states_.clear(); }

  private:
    std::vector<std::unique_ptr<NUV_DeviceState>> states_;
};

#endif
