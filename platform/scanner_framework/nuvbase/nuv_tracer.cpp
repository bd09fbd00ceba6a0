// Named trace channels: a channel writes a line only when the line's flag bit is set on it and it
// has an output stream.
#include "platform/scanner_framework/nuvbase/nuv_tracer.h"

#include <map>
#include <memory>
#include <mutex>

NUV_Tracer* tr_scan = nullptr;
const char tr_scan_name[] = "tr_scan";

namespace {

struct Channels {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<NUV_Tracer>, std::less<>> byName;
};

Channels& TheChannels() {
    static Channels channels;
    return channels;
}

} // namespace

NUV_Tracer* NUV_Tracer::FindOrCreate(const char* name) {
    Channels& channels = TheChannels();
    std::lock_guard lock(channels.mutex);
    auto& channel = channels.byName[name];
    if (channel == nullptr) channel = std::make_unique<NUV_Tracer>(name);
    return channel.get();
}

NUV_Tracer* NUV_Tracer::Find(const char* name) {
    Channels& channels = TheChannels();
    std::lock_guard lock(channels.mutex);
    auto found = channels.byName.find(std::string_view(name));
    return found == channels.byName.end() ? nullptr : found->second.get();
}

void NUV_Tracer::Write(unsigned flag, std::string_view line) {
    if (!IsOn(flag)) return;
    *stream_ << line << '\n';
}
