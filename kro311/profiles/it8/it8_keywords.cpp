// The keywords of IT8.7 measurement files, the copy of them each library context keeps, and the
// case-blind text comparisons the readers use.
#include "kro311/profiles/it8/it8_keywords.h"

#include <cctype>
#include <cstring>

#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/memory.h"

namespace kro {

// Keeps the fixed keyword texts in the order of the It8Keyword values, so an entry moved here
// changes what the readers dispatch on. Each context gets its own copy in one block, made on first
// need by the lookups and given back by FreeIt8KeywordTable, after which pointers taken from it
// are dead. The comparisons below work on plain text and need no context.
const char* const kIt8KeywordTexts[kIt8KeywordCount] = {
    "IT8.7/1",
    "IT8.7/2",
    "IT8.7/3",
    "ORIGINATOR",
    "DESCRIPTOR",
    "CREATED",
    "MANUFACTURER",
    "PROD_DATE",
    "SERIAL",
    "MATERIAL",
    "BEGIN_DATA_FORMAT",
    "END_DATA_FORMAT",
    "BEGIN_DATA",
    "END_DATA",
    "SET",
    "KEYWORD",
    "SAMPLE_ID",
    "STRING",
    "XYZ_X",
    "XYZ_Y",
    "XYZ_Z",
    "SPECTRAL_NM",
    "SPECTRAL_PCT",
    "LAB_L",
    "LAB_A",
    "LAB_B",
    "LAB_DE",
    "X_STDEV",
    "Y_STDEV",
    "Z_STDEV",
    "DE_STDEV",
    "NUMBER_OF_FIELDS",
    "NUMBER_OF_SETS",
    "CMYK_C",
    "CMYK_M",
    "CMYK_Y",
    "CMYK_K",
    "DRED",
    "DGREEN",
    "DBLUE",
    "DVIS",
    "RGB_R",
    "RGB_G",
    "RGB_B",
    "INSTRUMENTATION",
    "MEASUREMENT_SOURCE",
    "PRINT_CONDITIONS",
    "SAMPLE_LOC",
    "PRINTER_NAME",
    "ILLUMINANT",
    "OBSERVER",
    "FILTER_STATUS",
};

void CopyIt8KeywordTable(LibraryContext* context) {
    // A copy already made is kept, so pointers handed out earlier stay valid when the function is
    // called again.
    if (context->it87Keywords != nullptr) return;
    size_t texts = 0;
    for (const char* text : kIt8KeywordTexts)
        texts += std::strlen(text) + 1;
    // Pointers are as wide as the machine's, not the 4 bytes of the stored record.
    const size_t pointers = (kIt8KeywordCount + 1) * sizeof(char*);
    auto* block = static_cast<char*>(AllocMemory(pointers + texts, context));
    auto** table = reinterpret_cast<char**>(block);
    char* at = block + pointers;
    for (int32_t i = 0; i < kIt8KeywordCount; ++i) {
        const size_t length = std::strlen(kIt8KeywordTexts[i]) + 1;
        table[i] = at;
        std::memcpy(at, kIt8KeywordTexts[i], length);
        at += length;
    }
    table[kIt8KeywordCount] = nullptr;
    // The context takes the block once it is filled, so a failed allocation leaves its fields as
    // they were.
    context->it87Keywords = block;
    context->it87KeywordCount = kIt8KeywordCount;
}

void FreeIt8KeywordTable(LibraryContext* context) {
    if (context == nullptr || context->it87Keywords == nullptr) return;
    FreeMemory(context->it87Keywords, context);
    context->it87Keywords = nullptr;
    context->it87KeywordCount = 0;
}

const char* const* It8KeywordsOf(LibraryContext* context) {
    CopyIt8KeywordTable(context);
    return static_cast<const char* const*>(context->it87Keywords);
}

// The index is not checked: 0 to 51 give a text, 52 gives the closing null.
const char* It8KeywordText(LibraryContext* context, int32_t index) {
    return It8KeywordsOf(context)[index];
}

int32_t CompareTextNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // The cast keeps bytes above 127 from reaching toupper as negative numbers, which it does
        // not accept. "set" against "SETS" first differs at the end of the shorter text and gives
        // 0 - 'S' = -83.
        const int upperA = std::toupper(static_cast<unsigned char>(*a));
        const int upperB = std::toupper(static_cast<unsigned char>(*b));
        if (upperA != upperB) return upperA - upperB;
        if (upperA == 0) return 0;
    }
}

int32_t FindNameNoCase(const char* name, const char* const* texts, int64_t count) {
    // Null entries are passed over, so a list may have gaps without shifting the index returned.
    for (int64_t i = 0; i < count; ++i)
        if (texts[i] != nullptr && CompareTextNoCase(name, texts[i]) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

} // namespace kro
