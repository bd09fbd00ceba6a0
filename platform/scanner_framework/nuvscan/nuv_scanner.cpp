// The device base that scanner drivers derive from.
#include "platform/scanner_framework/nuvscan/nuv_scanner.h"

#include <algorithm>
#include <new>

#include "platform/scanner_framework/nuvbase/nuv_config.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"

namespace {
// Keeps a device's state bookkeeping and timer, and carries a scan's image from the band buffer to
// the sink. SetState leaves one state and marks the next as not yet initiated; InitiateState and
// ValidateState then act on the record found for the current state. InitializeOptions loads the
// capabilities first and picks defaults from them in a second call. For an image, SetImageBand and
// PrepareImageTarget come before HandleImageBand(0, true), which allocates the buffer, and
// imageOpen_ tells whether the sink is still owed an ending band.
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
NUV_InputDev::~NUV_InputDev() {
    // The queue was given this device's pointer for events and timers, so it is told before the
    // object is gone.
    if (queue_ != nullptr) queue_->Forget(this);
}

void NUV_InputDev::SetEventQueue(NUV_EventQueue* queue) {
    if (queue_ != nullptr && queue_ != queue) {
        queue_->Forget(this);
        // The id was issued by the old queue; kept, it would later be used to remove a timer from
        // the new one.
        timerId_ = -1;
    }
    queue_ = queue;
}

void NUV_ScannerMaster::EndOfAsyncCommand(NUV_InputDev* device, NUV_Event event) {
    if (device != nullptr && device->GetEventQueue() != nullptr)
        device->GetEventQueue()->Post(device, std::move(event));
}

void NUV_InputDev::SetState(int state, bool nextPass) {
    // The clean-up needs the old state_, so it runs before the assignment below. Entering the same
    // state again skips it.
    if (state != state_)
        if (NUV_DeviceState* left = states_.Find(state_)) left->Cleanup();
    // Compared before state_ changes: entering states 4, 4, 5 from another state gives step counts
    // 0, 1, 0.
    stepCount_ = state == state_ ? stepCount_ + 1 : 0;
    if (nextPass) --iterations_;
    state_ = state;
    phase_ = 0;
}

int NUV_InputDev::InitiateState() {
    NUV_DeviceState* current = GetCurrentState();
    return current != nullptr ? current->Initiate() : 0;
}

void NUV_InputDev::ValidateState(int errorState) {
    if (NUV_DeviceState* current = GetCurrentState()) current->ValidateState(errorState);
}

void NUV_InputDev::QueueTriggerEvent() {
    if (queue_ == nullptr) return;
    NUV_Event event;
    event.type = kNuvEventTrigger;
    queue_->Post(this, std::move(event));
}

void NUV_InputDev::RegisterTimer(int64_t milliseconds) {
    if (queue_ == nullptr) return;
    // Only one id is stored, so an earlier timer must be removed before its id is overwritten.
    UnRegisterTimer();
    timerId_ = queue_->AddTimer(this, milliseconds);
}

void NUV_InputDev::UnRegisterTimer() {
    if (timerId_ >= 0 && queue_ != nullptr) queue_->RemoveTimer(timerId_);
    timerId_ = -1;
}

const NUV_RuntimeClass* NUV_Scanner::GetRuntimeClass() const {
    return &kScannerClass;
}
const NUV_RuntimeClass* NUV_Scanner::_GetBaseClass() {
    return &kScannerClass;
}

void NUV_Scanner::Connect(const std::string& deviceId) {
    (void)deviceId;
    NUV_ThrowError(ERR_SCAN_NO_BUS_DRIVER);
}

std::string NUV_Scanner::ConfigurationPath(const char* key) const {
    std::string group = GetConfigurationGroup();
    // A group "G" and key "CAPABILITY_FILE" give "G/CAPABILITY_FILE"; the slash is left out
    // without a group.
    return group.empty() ? std::string(key) : group + "/" + key;
}

int NUV_Scanner::GetDeviceConfiguration(const char* key, int def) const {
    return NUV_ConfigGet(ConfigurationPath(key).c_str(), def);
}

std::string NUV_Scanner::GetDeviceConfigurationText(const char* key, const std::string& def) const {
    return NUV_ConfigGet(ConfigurationPath(key).c_str(), def);
}

std::string NUV_Scanner::GetCapabilityFile() const {
    return GetDeviceConfigurationText("CAPABILITY_FILE", std::string());
}

int NUV_Scanner::InitializeOptions(const std::string& file, bool setDefaults) {
    if (setDefaults) {
        const NUV_Capabilities& caps = capabilities_;
        // The calls to back and front below need non-empty lists. Checking all three first also
        // means a refusal leaves every option as it was.
        if (caps.resolutions.empty() || caps.bitDepths.empty() || caps.originals.empty()) return 0;
        bool optical = std::find(caps.resolutions.begin(), caps.resolutions.end(),
                                 caps.opticalResolution) != caps.resolutions.end();
        options_.resolution = optical ? caps.opticalResolution : caps.resolutions.back();
        options_.bitDepth = caps.bitDepths.back();
        options_.original = caps.originals.front().name;
        return 1;
    }
    try {
        NUV_UValDict dict;
        dict.ReadTextFile(file);
        // Assigned only once reading and checking have succeeded, so a NUV_ErrorException from
        // either step keeps the previous capabilities. Other exception types pass through to the
        // caller.
        capabilities_ = NUV_ReadCapabilities(dict);
    } catch (const NUV_ErrorException&) {
        return 0;
    }
    return 1;
}

std::string NUV_Scanner::FormatError(const NUV_Error& error) const {
    std::string text = NUV_MessageText(error);
    return error.IsWarning() ? "warning: " + text : text;
}

void NUV_Scanner::ReportError(const std::string& text, const NUV_Error& error) const {
    if (NUV_ScannerMaster* master = GetMaster()) master->ReportError(text, error);
}

void NUV_Scanner::SetupForScanning(const NUV_ScanParameters& parameters,
                                   const NUV_UValDict& calibration) {
    scanParameters_ = parameters;
    calibration_ = calibration;
}

void NUV_Scanner::SetImageBand(int bandSize, int linesPerBand, int bytesPerLine) {
    // Negative sizes become 0, and HandleImageBand then allocates no buffer or counts no lines.
    bandSize_ = std::max(bandSize, 0);
    linesPerBand_ = std::max(linesPerBand, 0);
    bandBytesPerLine_ = std::max(bytesPerLine, 0);
}

bool NUV_Scanner::PrepareImageTarget() {
    // Drops the buffer of an earlier image, so the next request allocates one to the current band
    // size.
    band_.reset();
    imageOpen_ = sink_ != nullptr;
    return imageOpen_;
}

void NUV_Scanner::HandleImageBand(int lines, bool more) {
    NUV_BandKind kind = more ? NUV_BandKind::kMore : NUV_BandKind::kLast;
    if (lines <= 0) {
        // A buffer already made is kept. When memory runs out, the nothrow form leaves band_ null,
        // which the caller sees through GetBandBuffer.
        if (more && band_ == nullptr && bandSize_ > 0)
            band_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bandSize_) + 128]);
        if (!more && sink_ != nullptr) {
            // Cleared before the sink is called, so an EndOpenImage made from inside ReceiveBand
            // does not send a second ending.
            imageOpen_ = false;
            sink_->ReceiveBand(band_.get(), 0, bandBytesPerLine_, kind);
        }
        return;
    }
    // Never more lines than the band holds.
    int count = bandBytesPerLine_ > 0 ? std::min(lines, bandSize_ / bandBytesPerLine_) : 0;
    // With a 1000 byte band and 300 byte lines, a request for 5 lines sends 3. Without a buffer
    // nothing is sent and imageOpen_ stays set, so EndOpenImage can still deliver the ending band.
    if (sink_ != nullptr && band_ != nullptr) {
        if (!more) imageOpen_ = false;
        sink_->ReceiveBand(band_.get(), count, bandBytesPerLine_, kind);
    }
}

void NUV_Scanner::EndOpenImage(bool complete) {
    if (!imageOpen_) return;
    imageOpen_ = false;
    if (sink_ != nullptr)
        sink_->ReceiveBand(band_.get(), 0, bandBytesPerLine_,
                           complete ? NUV_BandKind::kLast : NUV_BandKind::kCancelled);
}

void NUV_Scanner::EndImageCancelled() {
    imageOpen_ = false;
    // With a sink this sends a band on each call, even for an image already ended; EndOpenImage is
    // the one that stays silent then.
    if (sink_ != nullptr)
        sink_->ReceiveBand(band_.get(), 0, bandBytesPerLine_, NUV_BandKind::kCancelled);
}

void NUV_Scanner::CleanupRead() {
    band_.reset();
    // With the sizes at 0, a buffer request allocates nothing until SetImageBand is called again.
    // The sink and imageOpen_ are left alone.
    bandSize_ = linesPerBand_ = bandBytesPerLine_ = 0;
}

int NUV_Scanner::GetOpticalResolution(int which) const {
    (void)which;
    return capabilities_.opticalResolution;
}

NUV_ScanArea NUV_Scanner::GetScanArea(const std::string& original, int adf) const {
    (void)adf;
    const NUV_Original* found = capabilities_.FindOriginal(original);
    if (found == nullptr) return {};
    // The capabilities hold thousandths of an inch: 8500 becomes 8.5. Dividing by a double keeps
    // the fraction.
    return NUV_ScanArea{found->scanArea[0] / 1000.0, found->scanArea[1] / 1000.0,
                        found->scanArea[2] / 1000.0, found->scanArea[3] / 1000.0};
}

void NUV_Scanner::GetDynamicRange(const std::string& original, double* minimum,
                                  double* maximum) const {
    // Both output pointers are written without a check, for an unknown original too, so neither
    // may be null.
    const NUV_Original* found = capabilities_.FindOriginal(original);
    *minimum = found != nullptr ? found->minDensity / 1000.0 : 0.0;
    *maximum = found != nullptr ? found->maxDensity / 1000.0 : 0.0;
}

double NUV_Scanner::GetIntensityParameter(const std::string& original) const {
    (void)original;
    return 1.0;
}
