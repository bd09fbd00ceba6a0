// Calibration on the device: the shading reads, the reference lines they leave, the ADC gain
// and offset steps, the shading table with its trace, and the recalibration schedule.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_shading.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"
#include "platform/scanner_framework/nuvscan/nuv_bus_driver.h"

namespace {

// Seconds a calibration stays good for, by how many calibrations ran in a row.
constexpr int kRecalibrationIntervals[22] = {0,  2,  5,  5,  10, 10, 15, 15, 20,  20,  20,
                                             30, 30, 30, 30, 60, 60, 60, 60, 120, 120, 300};

} // namespace

// The kind set here is what FinishShadingRead later goes by to send the lines into blackLine_ or
// whiteLine_, so it has to be set before the read is prepared.
int NUV_DromScanner::InitiateBlackShadingStart() {
    readKind_ = kDromReadBlackShading;
    return PrepareShadingRead();
}

int NUV_DromScanner::InitiateWhiteShadingStart() {
    readKind_ = kDromReadWhiteShading;
    return PrepareShadingRead();
}

// Until a read has succeeded, linesRead_ is 0 and a nonzero extraLines_ sets the size of the read;
// from then on each read takes linesPerRead_ lines.
int NUV_DromScanner::InitiateShadingReadData() {
    linesThisRead_ = linesRead_ == 0 && extraLines_ > 0 ? extraLines_ : linesPerRead_;
    bytesThisRead_ = linesThisRead_ * bytesPerLine_;
    DromTrace(kDromTraceRegisters, "reading " + std::to_string(linesThisRead_) + " lines (" +
                                       std::to_string(bytesThisRead_) + " bytes)");
    readCommand_ =
        NUV_UsbCommand{kNuvUsbBulkRead, readBuffer_.get(), static_cast<size_t>(bytesThisRead_), 0};
    usb_.Execute(readCommand_, false);
    return 1;
}

// Counts the lines chosen by InitiateShadingReadData only when the read succeeded. A failed read
// adds nothing, so linesRead_ stays the measure of lines that really arrived.
void NUV_DromScanner::ValidateShadingReadData(int errorState) {
    if (errorState == 0) linesRead_ += linesThisRead_;
}

int NUV_DromScanner::FinishShadingRead() {
    // Only a read whose every line arrived measures anything; after a failed one the
    // reference lines stay as they were.
    if (readBuffer_ == nullptr || whiteLine_ == nullptr || blackLine_ == nullptr ||
        !AllLinesRead() || linesPerRead_ != drom::kShadingLines ||
        bytesPerLine_ != static_cast<int>(drom::kShadingLineBytes))
        return 1;
    uint8_t* lines = readBuffer_.get();
    // Has to come before the branches below: the averaging, the estimate and the image dump all
    // take their lines from this same buffer.
    if (IsDramModel()) drom::InterleavePackedLines(lines, linesPerRead_);
    if (readKind_ == kDromReadBlackShading) {
        // The average goes into blackLine_ first and is then flattened in place, so the offset
        // step and the shading table both work from the flattened line.
        drom::AverageBlackLines(lines, linesPerRead_, blackLine_.get());
        drom::FlattenBlackLine(blackLine_.get(), IsQuickCalibration());
    } else {
        if (GetDeviceConfiguration("DUMP_CALIBRATION_IMAGES", 0) == 1)
            DumpWhiteStripImage(GetKroInstance(), lines, pixelsPerLine_, linesPerRead_);
        drom::EstimateWhiteLine(lines, linesPerRead_, whiteLine_.get());
    }
    return 1;
}

// The trigger event is queued even when the gain step reported a lamp failure, so the sequence
// goes on in either case.
int NUV_DromScanner::InitiateSetGainForAdc() {
    AdjustAdcGains();
    QueueTriggerEvent();
    return 1;
}

int NUV_DromScanner::InitiateSetOffsetForAdc() {
    AdjustAdcOffsets();
    QueueTriggerEvent();
    return 1;
}

// Works from both reference lines, so the black and white reads come first. On failure the count
// goes back to 0, which makes the next IsCalibrationDue return true whatever time has passed.
void NUV_DromScanner::AdjustAdcGains() {
    if (!drom::AdjustAdcGains(adcGains_, whiteLine_.get(), blackLine_.get())) {
        calibrationCount_ = 0;
        lastCalibrationTime_ = NUV_CurrentTime();
        ReportDeviceFailure(ERR_DROM_LAMP_FAILURE, ERR_DROM_LAMP_FAILURE_COMMENT);
    }
}

// Derives the offsets from the lowest black values, one per color channel. The full calibration
// searches all kShadingPixels, the quick one only a short stretch of the line.
void NUV_DromScanner::AdjustAdcOffsets() {
    bool quick = IsQuickCalibration();
    std::array<int, 3> minima =
        quick ? drom::ChannelMinima(blackLine_.get(), 30, 30)
              : drom::ChannelMinima(blackLine_.get(), 0, drom::kShadingPixels);
    drom::AdjustAdcOffsets(adcOffsets_, minima);
}

// The table occupies the last kDromShadingTableBytes of tableBuffer_, so the buffer must be at
// least that long. Null means there is no buffer, which ComputeShadingTable turns into a failure.
uint8_t* NUV_DromScanner::ShadingTable() {
    return tableBuffer_ != nullptr ? tableBuffer_.get() + tableBufferSize_ - kDromShadingTableBytes
                                   : nullptr;
}

// False means either a missing buffer or an average gain that reached kShadingGainLimit. In the
// second case the table has already been written, and traced if tracing is on; the caller decides
// what the failure means.
bool NUV_DromScanner::ComputeShadingTable() {
    uint8_t* table = ShadingTable();
    if (table == nullptr || whiteLine_ == nullptr || blackLine_ == nullptr) return false;
    std::array<uint16_t, drom::kShadingSamples> words{};
    double average =
        drom::ComputeShadingWords(whiteLine_.get(), blackLine_.get(),
                                  GetDeviceConfiguration("CALIBRATION_GAIN", 102), words.data());
    DromTrace(kDromTraceTables,
              "average gain (0 - 1023): " + std::to_string(static_cast<int>(average)));
    // Little-endian words for the scanner, whatever the host.
    for (size_t i = 0; i < words.size(); ++i) {
        table[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        table[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    if (GetDeviceConfiguration("SAVE_SHADING_DATA", 0) != 0) WriteShadingDataFile(table);
    for (int c = 0; c < 3; ++c)
        TraceShadingTable(table, c);
    return average < drom::kShadingGainLimit;
}

void NUV_DromScanner::TraceShadingTable(const uint8_t* table, int channel) const {
    if (!DromTraceOn(kDromTraceTables)) return;
    DromTrace(kDromTraceTables, "SCANNERTABLE                      Gain: 0 - 1023, Offset: 0 - 63");
    DromTrace(kDromTraceTables, std::string(64, '-'));
    // At least 1, as a configured step of 0 would keep the loop below on the same pixel forever.
    int increment = std::max(GetDeviceConfiguration("PIXEL_INCREMENT", 60), 1);
    for (int p = 0; p < drom::kShadingPixels; p += increment) {
        // Words run pixel by pixel with the three channels side by side: pixel 60 of channel 2 is
        // word 182, at bytes 364 and 365.
        size_t i = static_cast<size_t>(p) * 3 + static_cast<size_t>(channel);
        int word = table[2 * i] | table[2 * i + 1] << 8;
        DromTrace(kDromTraceTables, ShadingBar(word));
    }
    DromTrace(kDromTraceTables, "");
}

// One trace line with O at the offset's column and G at the gain's, or a single star where they
// meet. The offset is the low six bits; the gain above it is cut to its top six bits, a sixteenth
// of its value, so both fit 64 columns. Gain 800 with offset 20 is the word 51220: O at column 20,
// G at column 50.
std::string NUV_DromScanner::ShadingBar(int word) {
    int o = word & 0x3F;
    int g = word >> 10 & 0x3F;
    // One longer than the larger column, so both indexes stay inside the string even when both are
    // 0.
    std::string bar(static_cast<size_t>(std::max(o, g)) + 1, ' ');
    if (o == g) {
        bar[static_cast<size_t>(o)] = '*';
    } else {
        bar[static_cast<size_t>(o)] = 'O';
        bar[static_cast<size_t>(g)] = 'G';
    }
    return bar;
}

// The calibration is counted and timed before its result is known; a failure takes the count back
// to 0 and also spoils the saved dictionary, so that its values are not taken over later.
int NUV_DromScanner::InitiateCalculateShading() {
    ++calibrationCount_;
    lastCalibrationTime_ = NUV_CurrentTime();
    if (!ComputeShadingTable()) {
        calibrationCount_ = 0;
        lastCalibrationTime_ = NUV_CurrentTime();
        ReportDeviceFailure(ERR_DROM_LAMP_FAILURE, ERR_DROM_LAMP_FAILURE_COMMENT);
        InvalidateCalibrationDictionary();
    }
    QueueTriggerEvent();
    return 1;
}

// Tells whether to calibrate again, and moves the count along the interval table as it does so;
// asking is therefore not free of side effects.
bool NUV_DromScanner::IsCalibrationDue() {
    bool always = GetDeviceConfiguration("ALWAYS_CALIBRATE", 0) != 0;
    int index = std::min(calibrationCount_, 21);
    int64_t elapsed = NUV_ElapsedTime(lastCalibrationTime_) / 1000;
    NUV_BusDriver* bus = usb_.GetBusDriver();
    int64_t validFor = bus != nullptr ? bus->GetDuration() / 1000 : 0;
    // Once more time has passed than the bus duration, the row of calibrations is broken and
    // starts again at 0. Without a bus driver the limit is 0, so one whole second is enough.
    if (elapsed > validFor) {
        calibrationCount_ = 0;
        index = 0;
    }
    if (calibrationCount_ != 0 && elapsed <= kRecalibrationIntervals[index]) return always;
    if (calibrationCount_ < 22) {
        // Uses up the elapsed time interval by interval, so a long pause moves the count several
        // places. With a count of 3 and 12 seconds gone, the 5 at index 3 leaves 7 and raises the
        // count to 4; 7 does not exceed the 10 at index 4, so it stops there.
        for (int i = index; i <= 21 && elapsed > kRecalibrationIntervals[i]; ++i) {
            elapsed -= kRecalibrationIntervals[i];
            ++calibrationCount_;
        }
    }
    return true;
}
