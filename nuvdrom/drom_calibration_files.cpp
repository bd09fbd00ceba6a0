// The calibration dictionary kept per connected scanner, its checks on loading, its
// invalidation, and the shading data file of service work.
#include <algorithm>
#include <string>

#include "nuvdrom/drom_calibration_checks.h"
#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_shading.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_config.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"
#include "platform/state_directory.h"

namespace {

constexpr const char* kChannels[3] = {"RED", "GREEN", "BLUE"};

// The list sets both the dimension and the values, so the two cannot disagree; CheckCalibration
// refuses an entry whose dimension is not the expected one.
void SetNumbers(NUV_UValDict& d, const char* key, std::initializer_list<int64_t> values) {
    d.DefineUVal(key, kNuvUValInteger, values.size());
    size_t i = 0;
    for (int64_t v : values)
        d.SetValue(key, v, i++);
}

} // namespace

// The temporary directory falls back to the library's own directory when it is not configured.
// Callers append a file name directly, which is why a configured folder is given its closing slash
// here.
std::string NUV_DromScanner::GetCalibrationFolder() const {
    std::string directory = NUV_ConfigGet("NUV/SCANLIB/DIRECTORY", std::string());
    std::string folder = NUV_ConfigGet("NUV/SCANLIB/TEMPORARY_DIRECTORY", directory);
    // Never the current folder: without a configured one, the user's own state folder.
    if (folder.empty()) return platform::UserStateDirectory("nuvdrom");
    if (folder.back() != '/') folder += '/';
    return folder;
}

// Slashes of both kinds become dashes, so the id stays a single file name and adds no folders to
// the path: "a/b" with extension "dic" gives "a-b.dic".
std::string NUV_DromScanner::CalibrationFileName(const std::string& deviceId,
                                                 const std::string& extension) {
    std::string name = deviceId;
    std::replace(name.begin(), name.end(), '\\', '-');
    std::replace(name.begin(), name.end(), '/', '-');
    return extension.empty() ? name : name + "." + extension;
}

// The device id in the name keeps one dictionary per scanner. An empty folder raises an error, so
// the callers here do this inside their try blocks.
std::string NUV_DromScanner::GetCalibrationFilePath() const {
    std::string folder = GetCalibrationFolder();
    if (folder.empty()) NUV_ThrowError(ERR_SCAN_FILE_ACCESS, "<<file>>", "calibration folder");
    std::string extension = NUV_ConfigGet("NUV/SCANLIB/TEMPORARY_EXTENSION", std::string("dic"));
    return folder + CalibrationFileName(usb_.GetId(), extension);
}

// Unlike the calibration file, the name carries no device id, so scanners that use the same folder
// share one service file.
std::string NUV_DromScanner::GetServiceFilePath(const char* name) const {
    std::string folder = GetCalibrationFolder();
    if (folder.empty()) NUV_ThrowError(ERR_SCAN_FILE_ACCESS, "<<file>>", name);
    return folder + name;
}

// Returns 1 only when every check passed, but values accepted on the way are taken over even when
// the result is 0. A first pixel of 200, for example, is out of range and gives 0, yet
// firstPixelOfScanBed_ becomes 200. Callers have to go by the result, not by the members.
int NUV_DromScanner::LoadCalibrationDictionary() {
    try {
        NUV_UValDict d;
        d.ReadTextFile(GetCalibrationFilePath());
        drom::CalibrationValues taken;
        int usable =
            drom::CheckCalibration(d, NUV_WallSeconds(), GetProduct(), exposureSetting_, &taken);
        if (taken.adcTaken) {
            adcOffsets_ = taken.offsets;
            for (size_t c = 0; c < 3; ++c)
                adcGains_[c] = taken.gains[c];
            // The file holds one black level per channel, repeated here along the whole line;
            // index i belongs to channel i % 3.
            if (blackLine_ != nullptr)
                for (size_t i = 0; i < kDromReferenceValues; ++i)
                    blackLine_[i] = static_cast<uint16_t>(taken.black[i % 3]);
        }
        if (taken.linesTaken >= 1) firstLineOfScanBed_ = taken.firstLineOfScanBed;
        if (taken.linesTaken >= 2) firstPixelOfScanBed_ = taken.firstPixelOfScanBed;
        if (taken.linesTaken >= 3) firstCalibrationLine_ = taken.firstCalibrationLine;
        return usable;
    } catch (const NUV_ErrorException&) {
        // Errors come from reading or checking the dictionary, before the first member is
        // assigned, so the device keeps its present values.
        return 0;
    }
}

// Writes the entries that CheckCalibration asks for, with the same types and dimensions; a change
// to one side needs the same change to the other.
void NUV_DromScanner::SaveCalibrationDictionary() {
    try {
        NUV_UValDict d;
        d.DefineUVal("TIME", kNuvUValTime, 1);
        d.SetValue("TIME", NUV_WallSeconds());
        d.DefineUVal("PRODUCT", kNuvUValText, 1);
        d.SetValue("PRODUCT", GetProduct());
        SetNumbers(d, "EXPOSURE_SETTING", {exposureSetting_});
        SetNumbers(d, "ADC_OFFSET", {adcOffsets_[0], adcOffsets_[1], adcOffsets_[2]});
        SetNumbers(d, "ADC_GAIN", {adcGains_[0], adcGains_[1], adcGains_[2]});
        // Only the first pixel's three values are saved to stand for the whole line. Without a
        // black line they are zeros, which the range check on loading accepts.
        const uint16_t* black = blackLine_.get();
        SetNumbers(d, "PXW_OFFSET",
                   {black != nullptr ? black[0] : 0, black != nullptr ? black[1] : 0,
                    black != nullptr ? black[2] : 0});
        SetNumbers(d, "FIRST_LINE_OF_SCANBED", {firstLineOfScanBed_});
        SetNumbers(d, "FIRST_PIXEL_OF_SCANBED", {firstPixelOfScanBed_});
        SetNumbers(d, "FIRST_CALIBRATION_LINE", {firstCalibrationLine_});
        d.WriteTextFile(GetCalibrationFilePath());
    } catch (const NUV_ErrorException& raised) {
        NUV_Error error(ERR_DROM_SAVE_FAILURE);
        (void)raised;
        ReportError(FormatError(error), error);
    }
}

// A count of 0 makes the next IsCalibrationDue return true. A dictionary that could not be written
// is reported inside the save, and the trigger event is queued all the same.
int NUV_DromScanner::InitiateSaveCalibration() {
    calibrationCount_ = 0;
    lastCalibrationTime_ = NUV_CurrentTime();
    SaveCalibrationDictionary();
    QueueTriggerEvent();
    return 1;
}

// Keeps the file and changes only its exposure to 0, so CheckCalibration refuses it for any other
// exposure setting, before it takes over a single value.
void NUV_DromScanner::InvalidateCalibrationDictionary() {
    try {
        std::string path = GetCalibrationFilePath();
        NUV_UValDict d;
        d.ReadTextFile(path);
        d.DefineUVal("EXPOSURE_SETTING", kNuvUValInteger, 1);
        d.SetValue("EXPOSURE_SETTING", int64_t{0});
        d.WriteTextFile(path);
    } catch (const NUV_ErrorException&) {
        // Nothing saved, nothing to invalidate.
    }
}

// The reverse of FillShadingTable: the table's interleaved words are split into a gain and an
// offset entry per channel, in the form that ShadingDataIsUsable demands.
void NUV_DromScanner::WriteShadingDataFile(const uint8_t* table) {
    try {
        NUV_UValDict d;
        for (size_t c = 0; c < 3; ++c) {
            std::string gain = std::string(kChannels[c]) + "_GAIN";
            std::string offset = std::string(kChannels[c]) + "_OFFSET";
            d.DefineUVal(gain, kNuvUValInt16, drom::kShadingPixels);
            for (size_t p = 0; p < static_cast<size_t>(drom::kShadingPixels); ++p) {
                size_t i = p * 3 + c;
                // The shift drops the six offset bits: bytes 0x14 and 0xC8 form 51220, which gives
                // a gain of 800.
                d.SetValue(gain, (table[2 * i] | table[2 * i + 1] << 8) >> 6, p);
            }
            // The offset lies wholly in the low byte of each word, so the high byte is not needed:
            // 0x14 gives 20.
            d.DefineUVal(offset, kNuvUValInt16, drom::kShadingPixels);
            for (size_t p = 0; p < static_cast<size_t>(drom::kShadingPixels); ++p)
                d.SetValue(offset, table[2 * (p * 3 + c)] & 0x3F, p);
        }
        d.WriteTextFile(GetServiceFilePath("shadingdata.txt"));
    } catch (const NUV_ErrorException&) {
        // Traced only and not reported as a device error, so a failed write does not stop the
        // calibration that asked for it.
        DromTrace(kDromTraceEvents, "shading data file not written");
    }
}

// Returns 1 when the file's values replaced the table and 0 when the table was left untouched.
int NUV_DromScanner::ReadShadingDataFile(uint8_t* shadingTable) {
    try {
        NUV_UValDict d;
        d.ReadTextFile(GetServiceFilePath("shadingdata.txt"));
        // The whole file first: a damaged one must not leave a half-replaced table.
        if (!drom::ShadingDataIsUsable(d)) {
            DromTrace(kDromTraceEvents, "shading data file refused, the computed table stays");
            return 0;
        }
        drom::FillShadingTable(d, shadingTable);
        return 1;
    } catch (const NUV_ErrorException&) {
        DromTrace(kDromTraceEvents, "shading data file not read, the computed table stays");
        return 0;
    }
}
