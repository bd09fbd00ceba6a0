// The driver's 58 device states: names, time-out keys and defaults, progress tags, and the device
// operations each state's class calls.
#include "nuvdrom/drom_states.h"

#include "platform/scanner_framework/nuvbase/nuv_keys.h"

namespace {

// The states in id order. The idle state's operations are the framework's.
const DromStateRow kStates[] = {
    {0, "IDLE", nullptr, 0, &NUV_DromScanner::InitiateDeviceIdle,
     &NUV_DromScanner::ValidateDeviceIdle, nullptr, SCAN_PROGRESS_IDLE, SCAN_PROGRESS_IDLE},
    {1, "SELECT SCANNER", "SELECT_SCANNER_TIMEOUT", 6000, &NUV_DromScanner::InitiateSelectScanner,
     nullptr, nullptr, nullptr, nullptr},
    {2, "READ REGISTERS", "READ_REGISTERS_TIMEOUT", 6000, &NUV_DromScanner::InitiateReadRegisters,
     nullptr, nullptr, nullptr, nullptr},
    {3, "START WARMUP", "START_WARMUP_TIMEOUT", 6000, &NUV_DromScanner::InitiateStartWarmup,
     nullptr, nullptr, SCAN_PROGRESS_WARMUP, SCAN_PROGRESS_WARMUP},
    {4, "WAIT WARMUP", "WAIT_WARMUP_TIMEOUT", 15000, &NUV_DromScanner::InitiateWait, nullptr,
     nullptr, nullptr, nullptr},
    {5, "STOP WARMUP", "STOP_WARMUP_TIMEOUT", 6000, &NUV_DromScanner::InitiateStopWarmup, nullptr,
     nullptr, nullptr, nullptr},
    {6, "SET WATCHDOG", "SET_WATCHDOG_TIMEOUT", 6000, &NUV_DromScanner::InitiateSetWatchdog,
     nullptr, nullptr, nullptr, nullptr},
    {7, "SET REGISTERS FOR ADC", "SET_REGISTERS_FOR_ADC_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateSetRegistersForAdc, nullptr, nullptr, nullptr, nullptr},
    {8, "SET REGISTERS FOR CCD", "SET_REGISTERS_FOR_CCD_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateSetRegistersForCcd, nullptr, nullptr, nullptr, nullptr},
    {9, "SET REGISTERS FOR MOTOR", "SET_REGISTERS_FOR_MOTOR_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateSetRegistersForMotor, nullptr, nullptr, nullptr, nullptr},
    {10, "SET REGISTERS FOR LAMP", "SET_REGISTERS_FOR_LAMP_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateSetRegistersForLamp, nullptr, nullptr, nullptr, nullptr},
    {11, "BLACK SHADING TEST CARRIAGE HOME", nullptr, 60000, &NUV_DromScanner::InitiateTestCarriage,
     &NUV_DromScanner::ValidateCarriageHome, nullptr, nullptr, nullptr},
    {12, "BLACK SHADING WAIT FOR CARRIAGE", nullptr, 333, &NUV_DromScanner::InitiateWait, nullptr,
     nullptr, nullptr, nullptr},
    {13, "BLACK SHADING START UNBLOCK CARRIAGE", "BLACK_SHADING_START_UNBLOCK_CARRIAGE_TIMEOUT",
     6000, &NUV_DromScanner::InitiateStartUnblockCarriage, nullptr, nullptr, nullptr, nullptr},
    {14, "BLACK SHADING STOP UNBLOCK CARRIAGE", "BLACK_SHADING_STOP_UNBLOCK_CARRIAGE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStopUnblockCarriage, nullptr, nullptr, nullptr, nullptr},
    {15, "BLACK SHADING SWITCH OFF LAMP", "BLACK_SHADING_SWITCH_OFF_LAMP_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateSwitchOffLamp, nullptr, nullptr, nullptr, nullptr},
    {16, "BLACK SHADING STABILISATION", "BLACK_SHADING_STABILISATION_TIMEOUT", 250,
     &NUV_DromScanner::InitiateWait, nullptr, nullptr, nullptr, nullptr},
    {17, "BLACK SHADING START", "BLACK_SHADING_START_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateBlackShadingStart, nullptr, nullptr, SCAN_PROGRESS_SHADING,
     SCAN_PROGRESS_SHADING},
    {18, "BLACK SHADING TEST CARRIAGE LOCKED", "BLACK_SHADING_TEST_CARRIAGE_LOCKED_TIMEOUT", 1000,
     &NUV_DromScanner::InitiateTestCarriage, &NUV_DromScanner::ValidateCarriageLocked, nullptr,
     nullptr, nullptr},
    {19, "BLACK SHADING START READ SEQUENCE", "BLACK_SHADING_START_READ_SEQUENCE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStartReadSequence, nullptr, nullptr, nullptr, nullptr},
    {20, "BLACK SHADING READ DATA", "BLACK_SHADING_READ_DATA_TIMEOUT", 60000,
     &NUV_DromScanner::InitiateShadingReadData, &NUV_DromScanner::ValidateShadingReadData, nullptr,
     nullptr, nullptr},
    {21, "BLACK SHADING STOP", "BLACK_SHADING_STOP_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateReadStop, nullptr, &NUV_DromScanner::CleanupReadState, nullptr,
     nullptr},
    {22, "WHITE SHADING TEST CARRIAGE HOME", nullptr, 60000, &NUV_DromScanner::InitiateTestCarriage,
     &NUV_DromScanner::ValidateCarriageHome, nullptr, nullptr, nullptr},
    {23, "WHITE SHADING WAIT FOR CARRIAGE", nullptr, 333, &NUV_DromScanner::InitiateWait, nullptr,
     nullptr, nullptr, nullptr},
    {24, "WHITE SHADING START UNBLOCK CARRIAGE", "WHITE_SHADING_START_UNBLOCK_CARRIAGE_TIMEOUT",
     6000, &NUV_DromScanner::InitiateStartUnblockCarriage, nullptr, nullptr, nullptr, nullptr},
    {25, "WHITE SHADING STOP UNBLOCK CARRIAGE", "WHITE_SHADING_STOP_UNBLOCK_CARRIAGE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStopUnblockCarriage, nullptr, nullptr, nullptr, nullptr},
    {26, "WHITE SHADING START", "WHITE_SHADING_START_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateWhiteShadingStart, nullptr, nullptr, SCAN_PROGRESS_SHADING,
     SCAN_PROGRESS_SHADING},
    {27, "WHITE SHADING TEST CARRIAGE LOCKED", "WHITE_SHADING_TEST_CARRIAGE_LOCKED_TIMEOUT", 1000,
     &NUV_DromScanner::InitiateTestCarriage, &NUV_DromScanner::ValidateCarriageLocked, nullptr,
     nullptr, nullptr},
    {28, "WHITE SHADING START READ SEQUENCE", "WHITE_SHADING_START_READ_SEQUENCE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStartReadSequence, nullptr, nullptr, nullptr, nullptr},
    {29, "WHITE SHADING READ DATA", "WHITE_SHADING_READ_DATA_TIMEOUT", 60000,
     &NUV_DromScanner::InitiateShadingReadData, &NUV_DromScanner::ValidateShadingReadData, nullptr,
     nullptr, nullptr},
    {30, "WHITE SHADING STOP", "WHITE_SHADING_STOP_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateReadStop, nullptr, &NUV_DromScanner::CleanupReadState, nullptr,
     nullptr},
    {31, "CALCULATE SHADING VALUES", nullptr, 0, &NUV_DromScanner::InitiateCalculateShading,
     nullptr, nullptr, nullptr, nullptr},
    {32, "START DOWNLOAD TABLE", "START_DOWNLOAD_TABLE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStartDownloadTable, nullptr, nullptr, SCAN_PROGRESS_PREPARING,
     SCAN_PROGRESS_PREPARING},
    {33, "WRITE TABLE", "WRITE_TABLE_TIMEOUT", 6000, &NUV_DromScanner::InitiateWriteTable, nullptr,
     nullptr, nullptr, nullptr},
    {34, "STOP DOWNLOAD TABLE", "STOP_DOWNLOAD_TABLE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStopDownloadTable, nullptr, nullptr, nullptr, nullptr},
    {35, "SCAN TEST CARRIAGE HOME", nullptr, 60000, &NUV_DromScanner::InitiateTestCarriage,
     &NUV_DromScanner::ValidateCarriageHome, nullptr, nullptr, nullptr},
    {36, "SCAN WAIT FOR CARRIAGE", nullptr, 333, &NUV_DromScanner::InitiateWait, nullptr, nullptr,
     nullptr, nullptr},
    {37, "SCAN START UNBLOCK CARRIAGE", "SCAN_START_UNBLOCK_CARRIAGE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStartUnblockCarriage, nullptr, nullptr, nullptr, nullptr},
    {38, "SCAN STOP UNBLOCK CARRIAGE", "SCAN_STOP_UNBLOCK_CARRIAGE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStopUnblockCarriage, nullptr, nullptr, nullptr, nullptr},
    {39, "SCAN START", "SCAN_START_TIMEOUT", 6000, &NUV_DromScanner::InitiateScanStart, nullptr,
     nullptr, SCAN_PROGRESS_PRESCAN, SCAN_PROGRESS_SCANNING},
    {40, "SCAN TEST CARRIAGE LOCKED", "SCAN_TEST_CARRIAGE_LOCKED_TIMEOUT", 1000,
     &NUV_DromScanner::InitiateTestCarriage, &NUV_DromScanner::ValidateCarriageLocked, nullptr,
     nullptr, nullptr},
    {41, "SCAN START READ SEQUENCE", "SCAN_START_READ_SEQUENCE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStartReadSequence, nullptr, nullptr, nullptr, nullptr},
    {42, "SCAN READ DATA", "SCAN_READ_DATA_TIMEOUT", 60000, &NUV_DromScanner::InitiateScanReadData,
     &NUV_DromScanner::ValidateScanReadData, nullptr, nullptr, nullptr},
    {43, "SCAN DUMMY READ DATA", nullptr, 0, &NUV_DromScanner::InitiateScanDummyReadData,
     &NUV_DromScanner::ValidateScanReadData, nullptr, nullptr, nullptr},
    {44, "SCAN STOP", "SCAN_STOP_TIMEOUT", 6000, &NUV_DromScanner::InitiateReadStop, nullptr,
     &NUV_DromScanner::CleanupReadState, nullptr, SCAN_PROGRESS_STOPPED},
    {45, "RESET BUTTON STATUS", "RESET_BUTTON_STATUS_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateReadButtonStatus, nullptr, nullptr, nullptr, nullptr},
    {46, "READ BUTTON STATUS", "READ_BUTTON_STATUS_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateReadButtonStatus, &NUV_DromScanner::ValidateButtonStatus, nullptr,
     nullptr, nullptr},
    {47, "WAIT BUTTON STATUS", "WAIT_BUTTON_STATUS_TIMEOUT", 500, &NUV_DromScanner::InitiateWait,
     nullptr, nullptr, nullptr, nullptr},
    {48, "SET GAIN FOR ADC", "SET_GAIN_FOR_ADC_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateSetGainForAdc, nullptr, nullptr, nullptr, nullptr},
    {49, "SET OFFSET FOR ADC", "SET_OFFSET_FOR_ADC_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateSetOffsetForAdc, nullptr, nullptr, nullptr, nullptr},
    {50, "SAVE CALIBRATION DICTIONARY", "SAVE_CALIBRATION_DICTIONARY_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateSaveCalibration, nullptr, nullptr, nullptr, nullptr},
    {51, "POSITIONING TEST CARRIAGE HOME", nullptr, 60000, &NUV_DromScanner::InitiateTestCarriage,
     &NUV_DromScanner::ValidateCarriageHome, nullptr, nullptr, nullptr},
    {52, "POSITIONING WAIT FOR CARRIAGE", nullptr, 333, &NUV_DromScanner::InitiateWait, nullptr,
     nullptr, nullptr, nullptr},
    {53, "POSITIONING START", "POSITIONING_START_TIMEOUT", 6000,
     &NUV_DromScanner::InitiatePositioningStart, nullptr, nullptr, SCAN_PROGRESS_SHADING,
     SCAN_PROGRESS_SHADING},
    {54, "POSITIONING TEST CARRIAGE LOCKED", "POSITIONING_TEST_CARRIAGE_LOCKED_TIMEOUT", 1000,
     &NUV_DromScanner::InitiateTestCarriage, &NUV_DromScanner::ValidateCarriageLocked, nullptr,
     nullptr, nullptr},
    {55, "POSITIONING START READ SEQUENCE", "POSITIONING_START_READ_SEQUENCE_TIMEOUT", 6000,
     &NUV_DromScanner::InitiateStartReadSequence, nullptr, nullptr, nullptr, nullptr},
    {56, "POSITIONING READ DATA", "POSITIONING_READ_DATA_TIMEOUT", 60000,
     &NUV_DromScanner::InitiatePositioningReadData, &NUV_DromScanner::ValidatePositioning, nullptr,
     nullptr, nullptr},
    {57, "POSITIONING STOP", "POSITIONING_STOP_TIMEOUT", 6000, &NUV_DromScanner::InitiateReadStop,
     nullptr, &NUV_DromScanner::CleanupReadState, nullptr, nullptr},
};
// Catches a row dropped or added without a change to kDromStateCount. It doesn't check the ids:
// each row carries its own, and they run from 0 to 57 in step with the position in the array. A
// new or moved row has to keep that by hand, since two swapped rows would still compile.
static_assert(std::size(kStates) == kDromStateCount);

// One descriptor serves all 58 states: the class name, the object size and the function that leads
// to the base class's descriptor. It tells this class from other classes, not one state from
// another; for that there are the id and the name handed to the base constructor.
const NUV_RuntimeClass kDromDeviceStateClass{"DromDeviceState", sizeof(DromDeviceState),
                                             &NUV_DeviceState::_GetBaseClass};

} // namespace

// The only way to the table from outside this file, as kStates sits in an unnamed namespace. The
// span copies nothing and stays valid because the array has static storage. It shows the table's
// default time-outs, not the configured ones that BuildDeviceStateList gives to the state objects.
std::span<const DromStateRow> DromStateTable() {
    return kStates;
}

// The time-out comes as its own argument because a configured value may have replaced row.timeout;
// using the row's number here would lose that setting. The device is also kept as a
// NUV_DromScanner in scanner_, since the row's operations are pointers to members of that class
// and can't be called through a base pointer.
DromDeviceState::DromDeviceState(NUV_DromScanner* device, const DromStateRow& row, int64_t timeout)
    : NUV_DeviceState(device, row.id, row.name, timeout), scanner_(device), row_(row) {
    // The two tags are tested separately because a row may have just one. SCAN STOP (44) has no
    // first tag and sets only slot 1, while SCAN START (39) sets a different tag in each slot. A
    // null tag leaves its slot as the base constructor made it.
    if (row.tag0 != nullptr) SetProgressTag(0, row.tag0);
    if (row.tag1 != nullptr) SetProgressTag(1, row.tag1);
}

const NUV_RuntimeClass* DromDeviceState::GetRuntimeClass() const {
    return &kDromDeviceStateClass;
}

// There is no fallback here, unlike in ValidateState and Cleanup, so each row must name an
// initiate operation; a call through a null member pointer is undefined. The operation's result
// goes back unchanged. NotAvailable, for example, returns 1 after queuing a trigger event, and
// that event is what later ends the state.
int DromDeviceState::Initiate() {
    return (scanner_->*row_.initiate)();
}

// A validator in the row replaces the framework's validation entirely: the base version isn't
// called as well. The validator also receives states that ended badly, with 2 for a warning and 3
// for an error, so it has to test errorState before it relies on any data, as
// ValidateShadingReadData does.
void DromDeviceState::ValidateState(int errorState) {
    // The carriage tests depend on this choice. States 11 and 18 start the same
    // InitiateTestCarriage, but 11 is judged by ValidateCarriageHome and 18 by
    // ValidateCarriageLocked.
    if (row_.validate != nullptr)
        (scanner_->*row_.validate)(errorState);
    else
        NUV_DeviceState::ValidateState(errorState);
}

// Only the four stop states, 21, 30, 44 and 57, name a cleanup, and it is CleanupReadState each
// time; the others use the framework's. FailInitiation and AbortRead call the same operation
// directly, so a change to it affects those exits too.
void DromDeviceState::Cleanup() {
    if (row_.cleanup != nullptr)
        (scanner_->*row_.cleanup)();
    else
        NUV_DeviceState::Cleanup();
}

// Creates one state object per table row, in id order, each pointing back at this device.
// Time-outs are looked up during the build and handed to the constructors, so a configuration
// value has to be in place before this runs.
void NUV_DromScanner::BuildDeviceStateList() {
    NUV_DeviceStateList& list = GetDeviceStateList();
    // Emptied first, so that building again replaces the states instead of adding a second set
    // with the same ids.
    list.Clear();
    for (const DromStateRow& row : kStates) {
        // A row without a key keeps the table's number and can't be configured: state 12 gets 333
        // whatever the configuration holds. State 16 has a key, so its 250 is only the default
        // passed to the lookup. The result is what SetState later reads through GetTimeout and
        // sets as the USB command time-out.
        int timeout = row.timeoutKey != nullptr
                          ? GetDeviceConfiguration(row.timeoutKey, row.timeout)
                          : row.timeout;
        // Ownership of the new state passes to the list through the unique_ptr.
        list.Add(std::make_unique<DromDeviceState>(this, row, timeout));
    }
}
