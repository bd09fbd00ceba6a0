// The device operations whose subjects (register programming, calibration, positioning,
// reading, jobs) are not built yet. Each reports ERR_SCAN_NOT_AVAILABLE naming itself and ends
// its state with modifier 4, so a job that reaches one leaves through its failure transitions.
#include "nuvdrom/drom_scanner.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"

int NUV_DromScanner::NotAvailable(const char* operation, bool initiate) {
    deviceError_.Set(ERR_SCAN_NOT_AVAILABLE);
    deviceError_.AddArg("<<operation>>", operation);
    SetTransitionModifier(kNuvModifierFailure);
    ReportError(FormatError(deviceError_), deviceError_);
    if (initiate) QueueTriggerEvent();
    return 1;
}

int NUV_DromScanner::InitiateStartWarmup() {
    return NotAvailable("InitiateStartWarmup", true);
}
int NUV_DromScanner::InitiateStopWarmup() {
    return NotAvailable("InitiateStopWarmup", true);
}
int NUV_DromScanner::InitiateSetWatchdog() {
    return NotAvailable("InitiateSetWatchdog", true);
}
int NUV_DromScanner::InitiateSetRegistersForAdc() {
    return NotAvailable("InitiateSetRegistersForAdc", true);
}
int NUV_DromScanner::InitiateSetRegistersForCcd() {
    return NotAvailable("InitiateSetRegistersForCcd", true);
}
int NUV_DromScanner::InitiateSetRegistersForMotor() {
    return NotAvailable("InitiateSetRegistersForMotor", true);
}
int NUV_DromScanner::InitiateSetRegistersForLamp() {
    return NotAvailable("InitiateSetRegistersForLamp", true);
}
int NUV_DromScanner::InitiateTestCarriage() {
    return NotAvailable("InitiateTestCarriage", true);
}
int NUV_DromScanner::InitiateStartUnblockCarriage() {
    return NotAvailable("InitiateStartUnblockCarriage", true);
}
int NUV_DromScanner::InitiateStopUnblockCarriage() {
    return NotAvailable("InitiateStopUnblockCarriage", true);
}
int NUV_DromScanner::InitiateSwitchOffLamp() {
    return NotAvailable("InitiateSwitchOffLamp", true);
}
int NUV_DromScanner::InitiateBlackShadingStart() {
    return NotAvailable("InitiateBlackShadingStart", true);
}
int NUV_DromScanner::InitiateStartReadSequence() {
    return NotAvailable("InitiateStartReadSequence", true);
}
int NUV_DromScanner::InitiateShadingReadData() {
    return NotAvailable("InitiateShadingReadData", true);
}
int NUV_DromScanner::InitiateReadStop() {
    return NotAvailable("InitiateReadStop", true);
}
int NUV_DromScanner::InitiateWhiteShadingStart() {
    return NotAvailable("InitiateWhiteShadingStart", true);
}
int NUV_DromScanner::InitiateCalculateShading() {
    return NotAvailable("InitiateCalculateShading", true);
}
int NUV_DromScanner::InitiateStartDownloadTable() {
    return NotAvailable("InitiateStartDownloadTable", true);
}
int NUV_DromScanner::InitiateWriteTable() {
    return NotAvailable("InitiateWriteTable", true);
}
int NUV_DromScanner::InitiateStopDownloadTable() {
    return NotAvailable("InitiateStopDownloadTable", true);
}
int NUV_DromScanner::InitiateScanStart() {
    return NotAvailable("InitiateScanStart", true);
}
int NUV_DromScanner::InitiateScanReadData() {
    return NotAvailable("InitiateScanReadData", true);
}
int NUV_DromScanner::InitiateScanDummyReadData() {
    return NotAvailable("InitiateScanDummyReadData", true);
}
int NUV_DromScanner::InitiateSetGainForAdc() {
    return NotAvailable("InitiateSetGainForAdc", true);
}
int NUV_DromScanner::InitiateSetOffsetForAdc() {
    return NotAvailable("InitiateSetOffsetForAdc", true);
}
int NUV_DromScanner::InitiateSaveCalibration() {
    return NotAvailable("InitiateSaveCalibration", true);
}
int NUV_DromScanner::InitiatePositioningStart() {
    return NotAvailable("InitiatePositioningStart", true);
}
int NUV_DromScanner::InitiatePositioningReadData() {
    return NotAvailable("InitiatePositioningReadData", true);
}

// A state that already failed has nothing left to validate.
void NUV_DromScanner::ValidateCarriageHome(int errorState) {
    if (errorState == 0 && GetTransitionModifier() != kNuvModifierFailure)
        NotAvailable("ValidateCarriageHome", false);
}
void NUV_DromScanner::ValidateCarriageLocked(int errorState) {
    if (errorState == 0 && GetTransitionModifier() != kNuvModifierFailure)
        NotAvailable("ValidateCarriageLocked", false);
}
void NUV_DromScanner::ValidateShadingReadData(int errorState) {
    if (errorState == 0 && GetTransitionModifier() != kNuvModifierFailure)
        NotAvailable("ValidateShadingReadData", false);
}
void NUV_DromScanner::ValidateScanReadData(int errorState) {
    if (errorState == 0 && GetTransitionModifier() != kNuvModifierFailure)
        NotAvailable("ValidateScanReadData", false);
}
void NUV_DromScanner::ValidateButtonStatus(int errorState) {
    if (errorState == 0 && GetTransitionModifier() != kNuvModifierFailure)
        NotAvailable("ValidateButtonStatus", false);
}
void NUV_DromScanner::ValidatePositioning(int errorState) {
    if (errorState == 0 && GetTransitionModifier() != kNuvModifierFailure)
        NotAvailable("ValidatePositioning", false);
}

// The jobs end at once: no job is built yet.
int NUV_DromScanner::NextScanJobState(int state) {
    (void)state;
    NotAvailable("NextScanJobState", false);
    return 0;
}
int NUV_DromScanner::NextWaitForCommandState(int state) {
    (void)state;
    NotAvailable("NextWaitForCommandState", false);
    return 0;
}
int NUV_DromScanner::NextInitializationState(int state) {
    (void)state;
    NotAvailable("NextInitializationState", false);
    return 0;
}
