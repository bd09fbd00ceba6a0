// The scanner device the driver gives the framework.
#ifndef NUVDROM_DROM_SCANNER_H
#define NUVDROM_DROM_SCANNER_H

#include <array>
#include <cstdint>
#include <string>

#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"
#include "platform/scanner_framework/nuvscan/nuv_scanner.h"

// Scanner registers 0-48: the DRAM motor set-up writes registers 47 and 48 too.
inline constexpr size_t kDromRegisterCount = 49;

class NUV_DromScanner : public NUV_Scanner {
  public:
    // The run-time class record: "NUV_DromScanner", the object's size, the base class query.
    static const NUV_RuntimeClass classNUV_DromScanner;

    NUV_DromScanner();
    ~NUV_DromScanner() override;

    const NUV_RuntimeClass* GetRuntimeClass() const override;
    std::string GetConfigurationGroup() const override { return "VEZIVUVUV_ODIDE"; }
    std::string GetDriverVersion() const { return "1.0"; }

    virtual NUV_Error& GetDeviceError() { return deviceError_; }
    const NUV_Error& DeviceError() const { return deviceError_; }

    // A hardware fault found by a lamp, carriage or calibration check: modifier 4, the failure
    // key with its comment (and, during an initialization, the restart advice), reported to the
    // master; outside an initialization the key is cleared so nothing stays pending.
    void ReportDeviceFailure(const char* failureKey, const char* commentKey);

    // Raises a failure still pending from an initialization, else loads the calibration and
    // raises ERR_DROM_LOAD_FAILURE when it is not usable.
    void SetupForScanning(const NUV_UValDict& scanParameters);
    // The calibration dictionary's reader; answers 0 (nothing usable) until calibration files
    // are read.
    virtual int LoadCalibrationDictionary();

    const std::array<uint8_t, kDromRegisterCount>& RegisterImage() const { return registers_; }
    bool IsDramModel() const { return dramModel_ != 0; }

    // Clears the register image and the device's working values.
    void ResetRegisterImage();

  private:
    NUV_Error deviceError_;
    std::array<uint8_t, kDromRegisterCount> registers_{};
    int exposureSetting_ = 0;
    int dramModel_ = 0;
};

#endif
