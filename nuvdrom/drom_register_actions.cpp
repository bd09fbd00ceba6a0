// The register commands of connecting and of the states built so far.
#include "nuvdrom/drom_register_sequences.h"
#include "nuvdrom/drom_scanner.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"

int NUV_DromScanner::StartRacCommand(size_t entries) {
    rac_.SetNumberOfRacs(entries);
    usb_.ExecuteRacList(rac_, false);
    return 1;
}

int NUV_DromScanner::SelectScanner(int synchronous) {
    carriageTestTime_ = NUV_CurrentTime();
    size_t index = AppendControlCodeSequence(rac_, 0);
    index = AppendStrobeSequence(rac_, index);
    index = AppendWriteRegister(rac_, index, 2, registers_[2] & 0xF7);
    if (synchronous != 1) return StartRacCommand(index);
    // At connect a failing select is ignored: the model probe that follows decides.
    rac_.SetNumberOfRacs(index);
    try {
        NUV_BusResult result = usb_.ExecuteRacList(rac_, true);
        return !result || result->IsWarning() ? 1 : 0;
    } catch (const NUV_ErrorException&) {
        return 0;
    }
}

int NUV_DromScanner::ProbeDramVersion() {
    auto run = [&](size_t entries) {
        rac_.SetNumberOfRacs(entries);
        NUV_BusResult result = usb_.ExecuteRacList(rac_, true);
        return !result || result->IsWarning();
    };
    try {
        if (!run(AppendReadRegister(rac_, 0, 3))) return 0;
        uint8_t first = registers_[3];
        size_t index = AppendWriteRegister(rac_, 0, 3, first | 0x02);
        if (!run(AppendReadRegister(rac_, index, 3))) return 0;
        int dram = (registers_[3] & 0x02) != 0 ? 1 : 0;
        if (!run(AppendWriteRegister(rac_, 0, 3, first))) return 0;
        return dram;
    } catch (const NUV_ErrorException&) {
        return 0;
    }
}

int NUV_DromScanner::InitiateSelectScanner() {
    return SelectScanner(0);
}

int NUV_DromScanner::InitiateReadRegisters() {
    registers_.fill(0);
    size_t index = 0;
    for (uint8_t reg : {0, 3, 4, 32, 36, 46})
        index = AppendReadRegister(rac_, index, reg);
    return StartRacCommand(index);
}

int NUV_DromScanner::InitiateWait() {
    NUV_DeviceState* state = GetCurrentState();
    int64_t wait = state != nullptr ? state->GetTimeout() : 0;
    // The first warm-up of an initialization waits for the lamp's full warm-up.
    if (GetState() == 4 && GetAction() == kNuvActionInitialization && GetIterationCount() != 0)
        wait = GetDeviceConfiguration("WAIT_FULL_WARMUP_TIMEOUT", 40000);
    RegisterTimer(wait);
    return 1;
}

int NUV_DromScanner::InitiateReadButtonStatus() {
    return StartRacCommand(AppendReadRegister(rac_, 0, 46));
}
