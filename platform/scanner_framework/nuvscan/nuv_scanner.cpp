#include "platform/scanner_framework/nuvscan/nuv_scanner.h"

#include "platform/scanner_framework/nuvbase/nuv_config.h"

namespace {
const NUV_RuntimeClass kInputDevClass{"NUV_InputDev", sizeof(NUV_InputDev),
                                      &NUV_Object::_GetBaseClass};
const NUV_RuntimeClass kScannerClass{"NUV_Scanner", sizeof(NUV_Scanner),
                                     &NUV_InputDev::_GetBaseClass};
} // namespace

const NUV_RuntimeClass* NUV_InputDev::GetRuntimeClass() const {
    return &kInputDevClass;
}
const NUV_RuntimeClass* NUV_InputDev::_GetBaseClass() {
    return &kInputDevClass;
}
const NUV_RuntimeClass* NUV_Scanner::GetRuntimeClass() const {
    return &kScannerClass;
}
const NUV_RuntimeClass* NUV_Scanner::_GetBaseClass() {
    return &kScannerClass;
}

int NUV_Scanner::GetDeviceConfiguration(const char* key, int def) const {
    std::string group = GetConfigurationGroup();
    std::string path = group.empty() ? std::string(key) : group + "/" + key;
    return NUV_ConfigGet(path.c_str(), def);
}

std::string NUV_Scanner::FormatError(const NUV_Error& error) const {
    std::string text = NUV_MessageText(error);
    return error.IsWarning() ? "warning: " + text : text;
}

void NUV_Scanner::ReportError(const std::string& text, const NUV_Error& error) const {
    if (NUV_ScannerMaster* master = GetMaster()) master->ReportError(text, error);
}
