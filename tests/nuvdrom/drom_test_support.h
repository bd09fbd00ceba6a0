// What the driver's tests share: a simulated scanner on a fake clock and a host queue, a
// capability file, a master that records reports, and a pump that runs the queue until the
// device is idle, moving the fake time to each next timer.
#ifndef TESTS_NUVDROM_DROM_TEST_SUPPORT_H
#define TESTS_NUVDROM_DROM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nuvdrom/drom_scanner.h"
#include "platform/clock.h"
#include "platform/scanner_framework/nuvbase/nuv_config.h"
#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"
#include "tests/nuvdrom/simulator/drom_simulator.h"

namespace dromtest {

inline constexpr const char* kGroup = "VEZIVUVUV_ODIDE";

inline const char* kCapabilities = "NUV_UValDict 1\n"
                                   "OpticalResolution int 1 600\n"
                                   "Resolutions int 5 75 150 300 600 1200\n"
                                   "BitDepths int 3 1 8 24\n"
                                   "Originals text 1 \"Reflective\"\n"
                                   "Reflective/ScanArea int 4 0 0 8500 11700\n"
                                   "Reflective/DynamicRange int 2 0 3200\n";

class RecordingMaster : public NUV_ScannerMaster {
  public:
    void ReportError(const std::string& text, const NUV_Error& error) override {
        texts.push_back(text);
        errors.push_back(error);
    }
    std::vector<std::string> texts;
    std::vector<NUV_Error> errors;
};

// A private folder for the test's files, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nuvdrom-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string Write(const std::string& name, const std::string& text) const {
        std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The configuration: a capability file and integer keys of the device's group.
class Configuration {
  public:
    explicit Configuration(const std::string& capabilityFile) {
        SetText("CAPABILITY_FILE", capabilityFile);
    }
    void SetText(const std::string& key, const std::string& value) {
        std::string path = std::string(kGroup) + "/" + key;
        dict_.DefineUVal(path, kNuvUValText, 1);
        dict_.SetValue(path, value);
        NUV_ConfigSet(dict_);
    }
    // A key outside the device's group ("NUV/SCANLIB/...").
    void SetGlobalText(const std::string& path, const std::string& value) {
        dict_.DefineUVal(path, kNuvUValText, 1);
        dict_.SetValue(path, value);
        NUV_ConfigSet(dict_);
    }
    void Set(const std::string& key, int value) {
        std::string path = std::string(kGroup) + "/" + key;
        dict_.DefineUVal(path, kNuvUValInteger, 1);
        dict_.SetValue(path, value);
        NUV_ConfigSet(dict_);
    }

  private:
    NUV_UValDict dict_;
};

// Everything a device under test needs, in the order they must outlive each other.
template <class Scanner = NUV_DromScanner> struct Rig {
    explicit Rig(bool dram = false)
        : clockSet(&clock), config(folder.Write("caps.txt", kCapabilities)),
          simulator(queue, dram) {
        scanner = std::make_unique<Scanner>();
        scanner->SetEventQueue(&queue);
        scanner->SetMaster(&master);
        scanner->SetBusDriver(&simulator);
    }
    ~Rig() {
        scanner.reset();
        NUV_ConfigSet(NUV_UValDict());
    }

    // Runs posted events; when none is left, moves the fake time to the next timer. Stops
    // when nothing is left, or at the time limit. Answers how many deliveries ran.
    size_t RunUntilIdle(int64_t limitMs = 600000) {
        size_t delivered = 0;
        int64_t end = NUV_CurrentTime() + limitMs;
        while (true) {
            delivered += queue.Pump();
            std::optional<int64_t> due = queue.NextTimerDue();
            if (!due || *due > end) break;
            int64_t now = NUV_CurrentTime();
            if (*due > now) NUV_MilliSleep(*due - now);
        }
        return delivered;
    }
    void Post(uint32_t type) {
        NUV_Event event;
        event.type = type;
        queue.Post(scanner.get(), event);
    }

    struct ClockSet {
        explicit ClockSet(platform::Clock* clock) { NUV_SetClock(clock); }
        ~ClockSet() { NUV_SetClock(nullptr); }
    };
    platform::FakeClock clock;
    ClockSet clockSet;
    TempFolder folder;
    Configuration config;
    NUV_EventQueue queue;
    dromsim::DromSimulator simulator;
    RecordingMaster master;
    std::unique_ptr<Scanner> scanner;
};

// The key of the error that run raises (and the error into raised), or "" when it raises none.
inline std::string RaisedKey(const std::function<void()>& run, NUV_Error* raised = nullptr) {
    try {
        run();
    } catch (const NUV_ErrorException& exception) {
        if (raised != nullptr) *raised = exception.Error();
        return exception.Error().Key();
    }
    return {};
}

} // namespace dromtest

#endif
