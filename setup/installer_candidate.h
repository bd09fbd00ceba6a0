// The places where the scanning application's installer may be, and the choice among them.
#ifndef KRO311_SETUP_INSTALLER_CANDIDATE_H
#define KRO311_SETUP_INSTALLER_CANDIDATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process/process_start.h"

namespace setup {

// The installer's path below a disc's folder.
inline constexpr const char kInstallerPath[] = "VUVEVU/LINTROVA.EXE";

struct InstallerCandidate {
    std::string path;
    int32_t disk = 0; // negative: never started
    bool operator==(const InstallerCandidate&) const = default;
};

// The path up to and including its last '/'; empty when it has none.
std::string GetDirectoryPart(const std::string& path);
// A registry value naming a folder (with '\' or '/' separators) and holding a disk number.
InstallerCandidate CandidateFromRegistryValue(const std::string& name, const std::string& data);
// The stub's own entry, written by "/WL": a value "Path", or the default value of the sub-key
// "Path", whose data is the stub's folder; its disk is 0.
InstallerCandidate CandidateFromOwnFolderEntry(const std::string& folder);
// The index of the last candidate that can be started and whose disk is 0 or more; -1 for none.
int FindInstallerCandidate(const std::vector<InstallerCandidate>& candidates,
                           platform::ProcessStarter& processes);

} // namespace setup

#endif
