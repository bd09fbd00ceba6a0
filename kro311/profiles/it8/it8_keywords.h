// The keywords of IT8.7 measurement files, the copy of them each library context keeps, and the
// case-blind text comparisons the readers use.
#ifndef KRO311_PROFILES_IT8_IT8_KEYWORDS_H
#define KRO311_PROFILES_IT8_IT8_KEYWORDS_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// Indices into the keyword list; the readers dispatch on them.
enum It8Keyword : int32_t {
    kIt8Transparent = 0, // "IT8.7/1"
    kIt8Reflective = 1,  // "IT8.7/2"
    kIt8Printer = 2,     // "IT8.7/3"
    kIt8Originator = 3,
    kIt8Descriptor = 4,
    kIt8Created = 5,
    kIt8Manufacturer = 6,
    kIt8ProdDate = 7,
    kIt8Serial = 8,
    kIt8Material = 9,
    kIt8BeginDataFormat = 10,
    kIt8EndDataFormat = 11,
    kIt8BeginData = 12,
    kIt8EndData = 13,
    kIt8Set = 14,
    kIt8KeywordKeyword = 15,
    kIt8SampleId = 16,
    kIt8String = 17,
    kIt8XyzX = 18,
    kIt8XyzY = 19,
    kIt8XyzZ = 20,
    kIt8SpectralNm = 21,
    kIt8SpectralPct = 22,
    kIt8LabL = 23,
    kIt8LabA = 24,
    kIt8LabB = 25,
    kIt8LabDe = 26,
    kIt8XStdev = 27,
    kIt8YStdev = 28,
    kIt8ZStdev = 29,
    kIt8DeStdev = 30,
    kIt8NumberOfFields = 31,
    kIt8NumberOfSets = 32,
    kIt8CmykC = 33,
    kIt8CmykM = 34,
    kIt8CmykY = 35,
    kIt8CmykK = 36,
    kIt8DRed = 37,
    kIt8DGreen = 38,
    kIt8DBlue = 39,
    kIt8DVis = 40,
    kIt8RgbR = 41,
    kIt8RgbG = 42,
    kIt8RgbB = 43,
    kIt8Instrumentation = 44,
    kIt8MeasurementSource = 45,
    kIt8PrintConditions = 46,
    kIt8SampleLoc = 47,
    kIt8PrinterName = 48,
    kIt8Illuminant = 49,
    kIt8Observer = 50,
    kIt8FilterStatus = 51,
};
constexpr int32_t kIt8KeywordCount = 52;

// The fixed list, in index order.
extern const char* const kIt8KeywordTexts[kIt8KeywordCount];

// Builds the context's copy (one memory block: the 53 text pointers, the last null, then the
// texts) when it has none. Raises kKroErrorNoMemory when the block cannot be had.
void CopyIt8KeywordTable(LibraryContext* context);
// Frees the copy and clears the context's fields; nothing when there is none.
void FreeIt8KeywordTable(LibraryContext* context);
// The pointer array of the context's copy (made when missing).
const char* const* It8KeywordsOf(LibraryContext* context);
// The text of keyword `index` from the context's copy.
const char* It8KeywordText(LibraryContext* context, int32_t index);

// Compares after upper-casing each character: 0 when equal, else the difference of the first
// pair that differs.
int32_t CompareTextNoCase(const char* a, const char* b);
// The index of the first of the count texts equal to name by CompareTextNoCase; -1 when none.
int32_t FindNameNoCase(const char* name, const char* const* texts, int64_t count);

// Fills the context's hook slots of the IT8.7 form (loader, saver, keyword release).
void RegisterIt8FormHooks(kroobject* library);

} // namespace kro

#endif
