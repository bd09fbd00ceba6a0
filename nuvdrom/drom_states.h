// The driver's 58 device states: names, time-out keys and defaults, progress tags, and the
// device operations each state's class calls.
#ifndef NUVDROM_DROM_STATES_H
#define NUVDROM_DROM_STATES_H

#include <cstdint>
#include <span>

#include "nuvdrom/drom_scanner.h"

inline constexpr int kDromStateCount = 58;

using DromInitiateOperation = int (NUV_DromScanner::*)();
using DromValidateOperation = void (NUV_DromScanner::*)(int errorState);
using DromCleanupOperation = void (NUV_DromScanner::*)();

struct DromStateRow {
    uint16_t id;
    const char* name;
    const char* timeoutKey; // null: the time-out is fixed
    int timeout;            // ms: the fixed time-out or the key's default
    DromInitiateOperation initiate;
    DromValidateOperation validate; // null: the framework's
    DromCleanupOperation cleanup;   // null: the framework's
    const char* tag0;
    const char* tag1;
};

std::span<const DromStateRow> DromStateTable();

// A state of the DromDeviceState family: its initiate operation calls the row's device
// operation; validation and clean-up call the row's when it names one.
class DromDeviceState : public NUV_DeviceState {
  public:
    DromDeviceState(NUV_DromScanner* device, const DromStateRow& row, int64_t timeout);
    const NUV_RuntimeClass* GetRuntimeClass() const override;
    int Initiate() override;
    void ValidateState(int errorState) override;
    void Cleanup() override;

  private:
    NUV_DromScanner* scanner_;
    const DromStateRow& row_;
};

#endif
