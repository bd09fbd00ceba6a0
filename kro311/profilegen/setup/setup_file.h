// "setup.311": profile generation's reference objects in one binary object file of the setup
// folder. Its users find an entry by a ColorInfo filter (InfoCode and the fifth stimulus and
// response codes), never by its place in the file.
#ifndef KRO311_PROFILEGEN_SETUP_SETUP_FILE_H
#define KRO311_PROFILEGEN_SETUP_SETUP_FILE_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/exports/postscript_resources.h"

namespace kro {

constexpr const char* kSetupFileName = kPostScriptSetupFile;

// The InfoCodes of the catalogue.
namespace setup_entry {
constexpr uint32_t kColorBookGrid = 2;         // Lab to CMYK Table4d: the ColorBook index grid
constexpr uint32_t kReflectivePolynom = 3001;  // camera and reflective scanner terms
constexpr uint32_t kTransparentPolynom = 3002; // transparency scanner terms
constexpr uint32_t kReflectiveGrid = 4001;     // device grid the fitted terms are sampled on
constexpr uint32_t kTransparentGrid = 4002;
constexpr uint32_t kTransparentLowerLimits = 999001;
constexpr uint32_t kTransparentUpperLimits = 999002;
constexpr uint32_t kReflectiveLowerLimits = 999003;
constexpr uint32_t kReflectiveUpperLimits = 999004;
} // namespace setup_entry

// What one load asks of the file: 0 matches anything.
struct SetupEntryFilter {
    uint32_t infoCode = 0;
    uint32_t stimulusClass = 0; // StimulusCodes[0]
    uint32_t stimulusSpace = 0; // StimulusCodes[4]
    uint32_t responseSpace = 0; // ResponseCodes[4]
    bool floatEntries = false;  // ask for 32-bit float entries (the polynomial and grid entries)
};

// Loads the first entry of the setup file that passes the filter into the target (the owner
// gives the context); the loader's errors pass unchanged (kKroErrorFileOpen without the file,
// kKroErrorReadPastEnd without a matching entry).
void LoadSetupFileEntry(kroobject* owner, kroobject* target, const SetupEntryFilter& filter);

} // namespace kro

#endif
