// Where this program's executable file is.
#include "platform/process/own_path.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string OwnExecutablePath() {
    // The link's length is not known beforehand: grow until the answer fits.
    for (size_t size = 256; size <= (size_t{1} << 20); size *= 2) {
        std::vector<char> buffer(size);
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
    }
    return {};
}

} // namespace platform
