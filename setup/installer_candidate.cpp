// The places where the scanning application's installer may be, and the choice among them.
#include "setup/installer_candidate.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

namespace setup {
namespace {

// The decimal number at the start of a text, as atoi reads it; 0 for none, clamped to 32 bits.
int32_t LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 32);
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

} // namespace

std::string GetDirectoryPart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

InstallerCandidate CandidateFromRegistryValue(const std::string& name, const std::string& data) {
    std::string folder = name;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (folder.empty() || folder.back() != '/') folder += '/';
    return {folder + kInstallerPath, LeadingNumber(data)};
}

InstallerCandidate CandidateFromOwnFolderEntry(const std::string& folder) {
    // Data written with the whole buffer behind the text ends at its first NUL.
    return {CandidateFromRegistryValue(folder.substr(0, folder.find('\0')), "").path, 0};
}

int FindInstallerCandidate(const std::vector<InstallerCandidate>& candidates,
                           platform::ProcessStarter& processes) {
    int found = -1;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].disk >= 0 && processes.IsStartable(candidates[i].path))
            found = static_cast<int>(i);
    return found;
}

} // namespace setup
