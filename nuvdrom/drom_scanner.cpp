#include "nuvdrom/drom_scanner.h"

#include "nuvdrom/drom_messages.h"

const NUV_RuntimeClass NUV_DromScanner::classNUV_DromScanner{
    "NUV_DromScanner", sizeof(NUV_DromScanner), &NUV_Scanner::_GetBaseClass};

NUV_DromScanner::NUV_DromScanner() {
    ResetRegisterImage();
}

NUV_DromScanner::~NUV_DromScanner() = default;

const NUV_RuntimeClass* NUV_DromScanner::GetRuntimeClass() const {
    return &classNUV_DromScanner;
}

void NUV_DromScanner::ResetRegisterImage() {
    registers_.fill(0);
    exposureSetting_ = 0;
    dramModel_ = 0;
}

int NUV_DromScanner::LoadCalibrationDictionary() {
    return 0;
}

void NUV_DromScanner::SetupForScanning(const NUV_UValDict& scanParameters) {
    (void)scanParameters;
    const std::string& key = deviceError_.Key();
    if (key == ERR_DROM_LAMP_FAILURE || key == ERR_DROM_CARRIAGE_LOCKED ||
        key == ERR_DROM_CARRIAGE_NOT_HOME) {
        NUV_ThrowErrorException(deviceError_);
    }
    if (LoadCalibrationDictionary() == 0) NUV_ThrowError(ERR_DROM_LOAD_FAILURE);
}
