// The device operations whose subjects (calibration and shading, calibration files,
// positioning, lookup tables) are not built yet. Each reports ERR_SCAN_NOT_AVAILABLE naming itself
// and ends its state with modifier 4, so a job that reaches one leaves through its failure
// transitions.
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

int NUV_DromScanner::InitiateBlackShadingStart() {
    return NotAvailable("InitiateBlackShadingStart", true);
}
int NUV_DromScanner::InitiateShadingReadData() {
    return NotAvailable("InitiateShadingReadData", true);
}
int NUV_DromScanner::InitiateWhiteShadingStart() {
    return NotAvailable("InitiateWhiteShadingStart", true);
}
int NUV_DromScanner::InitiateCalculateShading() {
    return NotAvailable("InitiateCalculateShading", true);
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
void NUV_DromScanner::ValidateShadingReadData(int errorState) {
    if (errorState == 0 && GetTransitionModifier() != kNuvModifierFailure)
        NotAvailable("ValidateShadingReadData", false);
}
void NUV_DromScanner::ValidatePositioning(int errorState) {
    if (errorState == 0 && GetTransitionModifier() != kNuvModifierFailure)
        NotAvailable("ValidatePositioning", false);
}

// Calibration: the schedule, the lookup tables and the calibration files.
bool NUV_DromScanner::IsCalibrationDue() {
    NotAvailable("IsCalibrationDue", false);
    return false;
}
int NUV_DromScanner::FillLookupTables() {
    NotAvailable("FillLookupTables", false);
    return 0;
}
int NUV_DromScanner::ReadShadingDataFile(uint8_t* shadingTable) {
    (void)shadingTable;
    NotAvailable("ReadShadingDataFile", false);
    return 0;
}
int NUV_DromScanner::FinishShadingRead() {
    NotAvailable("FinishShadingRead", false);
    return 0;
}
void NUV_DromScanner::InvalidateCalibrationDictionary() {
    NotAvailable("InvalidateCalibrationDictionary", false);
}
