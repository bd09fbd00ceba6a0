// Operations on the ColorInfo header that most objects' data begins with.
#include "kro311/core/storage/color_info.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kro {

// Copies text into fixed header fields, and compares, turns round, chains and clears whole
// ColorInfo records. The functions keep no state and work on records the caller owns. Text written
// through CopyFieldText ends in at least one NUL, while the exchange and the chaining move whole
// fields as they are.
void CopyFieldText(char* field, int size, const char* text) {
    if (size <= 0) return;
    size_t length = text != nullptr ? strnlen(text, static_cast<size_t>(size - 1)) : 0;
    // memmove, since the text may overlap the field it is copied into.
    if (length > 0) std::memmove(field, text, length);
    // With size 8 and the text abc, length is 3 and the last 5 bytes are zeroed.
    std::memset(field + length, 0, static_cast<size_t>(size) - length);
}

namespace {

// Equality over the whole field, not a prefix as for the version.
bool TextPasses(const char* candidate, const char* filter) {
    return filter[0] == '\0' || std::strncmp(candidate, filter, kColorInfoTextSize) == 0;
}

// Zero is a wildcard in the filter only: a candidate code of 0 fails against a non-zero filter
// code.
bool CodesPass(const uint32_t* candidate, const uint32_t* filter) {
    for (int i = 0; i < kColorInfoCodeCount; ++i)
        if (filter[i] != 0 && candidate[i] != filter[i]) return false;
    return true;
}

} // namespace

int32_t MatchColorInfo(const ColorInfo& candidate, const ColorInfo& filter) {
    // A filter version 2.0 accepts a candidate 2.0.1R, but a filter 2.0.1R refuses a candidate
    // 2.0.
    size_t versionLength = strnlen(filter.objectVersion, kColorInfoVersionSize);
    if (versionLength > 0 &&
        std::strncmp(candidate.objectVersion, filter.objectVersion, versionLength) != 0)
        return 0;
    const char* const candidateTexts[] = {
        candidate.info,         candidate.creator,      candidate.comment,
        candidate.generalName,  candidate.stimulusName, candidate.throughName,
        candidate.responseName, candidate.modifierName, candidate.useName};
    // Must list the fields in the same order as candidateTexts, because the loop pairs them by
    // index.
    const char* const filterTexts[] = {filter.info,         filter.creator,      filter.comment,
                                       filter.generalName,  filter.stimulusName, filter.throughName,
                                       filter.responseName, filter.modifierName, filter.useName};
    for (size_t i = 0; i < std::size(filterTexts); ++i)
        if (!TextPasses(candidateTexts[i], filterTexts[i])) return 0;
    if (filter.infoCode != 0 && candidate.infoCode != filter.infoCode) return 0;
    if (!CodesPass(candidate.generalCodes, filter.generalCodes) ||
        !CodesPass(candidate.stimulusCodes, filter.stimulusCodes) ||
        !CodesPass(candidate.throughCodes, filter.throughCodes) ||
        !CodesPass(candidate.responseCodes, filter.responseCodes) ||
        !CodesPass(candidate.modifierCodes, filter.modifierCodes) ||
        !CodesPass(candidate.useCodes, filter.useCodes))
        return 0;
    // With a filter date of 1000, candidates dated 900 or 1000 pass and 1001 fails; an undated
    // candidate (0) passes as well.
    if (filter.dateCode != 0 && candidate.dateCode > filter.dateCode) return 0;
    return 1;
}

void ReverseColorInfo(const ColorInfo* source, ColorInfo* destination, int32_t now,
                      const char* identification) {
    // In place, now and identification are not used, so callers may pass 0 and null.
    if (source != destination) {
        *destination = *source;
        destination->dateCode = now;
        CopyFieldText(destination->creator, kColorInfoTextSize, identification);
    }
    // Works on the destination after the copy, so a separate source stays unchanged.
    std::swap_ranges(destination->stimulusName, destination->stimulusName + kColorInfoTextSize,
                     destination->responseName);
    std::swap_ranges(destination->stimulusCodes, destination->stimulusCodes + kColorInfoCodeCount,
                     destination->responseCodes);
}

void ChainColorInfo(const ColorInfo* first, const ColorInfo* second, ColorInfo* destination,
                    const char* identification) {
    // Read what is needed of both before writing: the destination may be either of them.
    int32_t later = std::max(first->dateCode, second->dateCode);
    ColorInfo response = *second;
    // When the destination is the second record this overwrites it, which is why its response half
    // was saved above.
    if (destination != first) *destination = *first;
    std::memcpy(destination->responseName, response.responseName, kColorInfoTextSize);
    std::memcpy(destination->responseCodes, response.responseCodes, sizeof response.responseCodes);
    destination->dateCode = later;
    CopyFieldText(destination->creator, kColorInfoTextSize, identification);
}

// Creator, version, the other names, the codes and the date stay.
void ClearColorInfoTexts(ColorInfo* info) {
    CopyFieldText(info->info, kColorInfoTextSize, nullptr);
    CopyFieldText(info->comment, kColorInfoTextSize, nullptr);
    CopyFieldText(info->generalName, kColorInfoTextSize, nullptr);
}

} // namespace kro
