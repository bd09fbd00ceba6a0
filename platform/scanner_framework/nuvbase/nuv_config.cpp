// The framework's configuration: one dictionary per process that the host sets or reads from a
// file; drivers read integers and texts from it by key, with defaults.
#include "platform/scanner_framework/nuvbase/nuv_config.h"

#include <mutex>

namespace {

struct Config {
    std::mutex mutex;
    NUV_UValDict dict;
};

Config& TheConfig() {
    static Config config;
    return config;
}

} // namespace

int NUV_ConfigGet(const char* key, int def) {
    Config& config = TheConfig();
    std::lock_guard lock(config.mutex);
    return config.dict.GetValue(key, def);
}

std::string NUV_ConfigGet(const char* key, const std::string& def) {
    Config& config = TheConfig();
    std::lock_guard lock(config.mutex);
    return config.dict.GetValue(key, def);
}

void NUV_ConfigSet(NUV_UValDict dict) {
    Config& config = TheConfig();
    std::lock_guard lock(config.mutex);
    config.dict = std::move(dict);
}

void NUV_ConfigLoad(const std::string& file) {
    NUV_UValDict dict;
    dict.ReadTextFile(file);
    NUV_ConfigSet(std::move(dict));
}
