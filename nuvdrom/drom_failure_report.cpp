// The scanner's report of a device failure: the failure transition and its message by key.
#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_scanner.h"

void NUV_DromScanner::ReportDeviceFailure(const char* failureKey, const char* commentKey) {
    SetTransitionModifier(kNuvModifierFailure);
    NUV_Error& error = GetDeviceError();
    error.Set(failureKey);
    error.AddArg("<<error>>", commentKey, kNuvArgMessage);
    bool initialization = GetAction() == kNuvActionInitialization;
    if (initialization) error.AddArg("<<error>>", ERR_DROM_RESTART_APPLICATION, kNuvArgMessage);
    ReportError(FormatError(error), error);
    // After an initialization the failure stays pending for SetupForScanning.
    if (!initialization) error.Set("");
}
