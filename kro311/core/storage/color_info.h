// Operations on the ColorInfo header that most objects' data begins with.
#ifndef KRO311_CORE_STORAGE_COLOR_INFO_H
#define KRO311_CORE_STORAGE_COLOR_INFO_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The version text the library writes into the objects it makes.
constexpr const char* kLibraryObjectVersion = "2.0.1R";

// Copies text into a fixed field of `size` bytes, cutting it at size - 1 characters; the field
// is NUL-padded to its end so no stale bytes reach a file. A null text empties the field.
void CopyFieldText(char* field, int size, const char* text);

// 1 when the candidate passes the filter. Empty filter texts and zero filter codes accept
// anything; the version must start with the filter's; the other texts and all codes must be
// equal; the candidate may not be dated later than the filter (when the filter has a date).
int32_t MatchColorInfo(const ColorInfo& candidate, const ColorInfo& filter);

// For an object turned round: stimulus and response names and codes exchanged. Into another
// record the rest is copied, the date becomes `now` and the creator `identification`; in place
// only the exchanges are made.
void ReverseColorInfo(const ColorInfo* source, ColorInfo* destination, int32_t now,
                      const char* identification);

// For two objects applied one after the other: the first's header with the second's response
// name and codes, the later date, and the creator `identification`.
void ChainColorInfo(const ColorInfo* first, const ColorInfo* second, ColorInfo* destination,
                    const char* identification);

// Empties Info, Comment and GeneralName.
void ClearColorInfoTexts(ColorInfo* info);

} // namespace kro

#endif
