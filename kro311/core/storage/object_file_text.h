// The text object file: one key line per attribute ("*Name:" then tab-separated values and a
// line feed, or "*Name" and a line feed for a key without values), '%' comments, three header
// lines and an empty line in front, a line "*End" behind each object. Numbers are printed and
// parsed in the C locale whatever the host set; 32-bit values are printed as 32-bit.
#ifndef KRO311_CORE_STORAGE_OBJECT_FILE_TEXT_H
#define KRO311_CORE_STORAGE_OBJECT_FILE_TEXT_H

#include <cstdint>
#include <span>

#include "kro311/core/storage/record_values.h"
#include "kro311/core/storage/stream.h"

struct LibraryContext;

namespace kro {

constexpr uint32_t kTextMagicKey = 0x2060e1;
constexpr uint32_t kFileVersionKey = 0x2070e1;
constexpr uint32_t kFormatVersionKey = 0x2080e1;
constexpr uint32_t kStimulusMinimaKey = 0x5050f1;
constexpr uint32_t kStimulusMaximaKey = 0x5060f1;
constexpr uint32_t kRowKey = 0x51a0f1;
// Tokens, names and numbers: at most this many characters.
constexpr int32_t kTextTokenLimit = 127;

// The keyword table as the text form sees it: names of codes and codes of names.
struct KeywordLookup {
    // The name of the code, or null when it has none.
    const char* (*nameOf)(const void* table, uint32_t code);
    // The code of the name (exact, case-sensitive), or 0.
    uint32_t (*codeOf)(const void* table, const char* name);
    const void* table;
};

// A keyword table as a list of {code, name} pairs that ends with a code of 0.
struct KeywordPair {
    uint32_t code;
    const char* name;
};
KeywordLookup PairTableLookup(const KeywordPair* pairs);
// The library's keyword table.
KeywordLookup LibraryKeywords();
uint32_t GetKeywordCode(const KeywordPair* pairs, const char* name);

class TextObjectWriter {
  public:
    TextObjectWriter(Stream* stream, LibraryContext* context, const KeywordLookup& keywords);

    // "CMD-Kelm" 1.1, "FormatVersion" 1.1, "FileVersion" 1.0, an empty line.
    void WriteHeader();
    // "*" and the key's name (or, for a key without a name, its decimal number), then ":" when
    // values follow, else a line feed.
    void WriteKey(uint32_t key, bool hasValues);
    // The values of one key, each after a tab.
    void WriteValues(const RecordValue& value);
    // One line per value: the key, its values, a line feed. A key that carries no values (a
    // count of 0) is written alone. A ColorInfo becomes one line per present field.
    void WriteKeyLine(const RecordValue& value);
    void WriteKeyLines(std::span<const RecordValue> values);
    void WriteEnd();
    // Text as it stands, for the forms that lay out their own values.
    void WriteRaw(const char* text) { Put(text); }
    // The name of a code in the writer's keyword table, or null.
    const char* NameOf(uint32_t code) const {
        return keywords_.nameOf != nullptr ? keywords_.nameOf(keywords_.table, code) : nullptr;
    }
    // Minima and maxima lines, the array's key line, one "Row" line per sample and "End".
    void WriteArrayDesc(uint32_t key, const ArrayDescriptor& array);

  private:
    void Put(const char* text, size_t length);
    void Put(const char* text);
    void PutInteger(int64_t value);
    // The shortest text that reads back as the same value, bit for bit, in its own type.
    void PutReal(double value);
    void PutReal(float value);
    void PutValue(uint32_t type, const void* value);
    void PutArrayDescValue(const ArrayDescriptor& array, int32_t channel, int64_t sample);

    Stream* stream_;
    LibraryContext* context_;
    KeywordLookup keywords_;
};

class TextObjectReader {
  public:
    TextObjectReader(Stream* stream, LibraryContext* context, const KeywordLookup& keywords);

    // Checks the header lines (kKroErrorNotObjectFile for a missing or wrong "CMD-Kelm",
    // kKroErrorFormatVersion for a wrong "FormatVersion") and leaves the stream at the first line
    // after them.
    void ReadHeader();
    // The key at the start of the next line: a name after '*' (0 when unknown) or a decimal
    // number. The end of the file raises kKroErrorReadPastEnd; a name or number too long or not a
    // number, kKroErrorSyntax.
    uint32_t ReadKey();
    // Whether the key just read was followed by ':' (values follow on its line).
    bool KeyHasValues() const { return keyTerminator_ == ':'; }
    // The values of the key into the room. Texts must be quoted; counted arrays read `count`
    // elements of each array (kKroErrorBadArgument when that exceeds its capacity). kKroErrorSyntax
    // for a malformed value or one that does not fit, kKroErrorReadPastEnd at the end of the file.
    void ReadValues(uint32_t key, RecordRoom& room);
    // Steps over the rest of the current key line.
    void SkipLine();
    // Reads "Row" lines into the descriptor's samples until "End"; other lines are stepped
    // over. More rows than samples raise kKroErrorSyntax.
    void ReadArrayDesc(ArrayDescriptor& array);

    // Blanks, tabs, line ends and comments; the next character is left unread.
    void SkipBlanks();
    // After SkipBlanks: the next character, consumed; EOF at the end.
    int ReadNonBlankChar();
    void ReadQuotedText(char* destination, int32_t capacity);
    // Skips blanks and tabs; whether the current line ends here (a line feed, a comment or the
    // end of the file), which is left unread.
    bool AtLineEnd();
    // One code token: "*Name" (0 for a name the table does not know) or a decimal number.
    uint32_t ReadCodeToken();
    LibraryContext* context() const { return context_; }

  private:
    int Next();
    void Unget(int character);
    // Skips blanks and line ends, collects up to the next blank (or `stop`, left unread) into
    // token_; raises kKroErrorReadPastEnd when the file ends in or right after the token.
    void ReadToken(int stop);
    int64_t TokenInteger(int64_t low, int64_t high);
    double TokenReal();
    float TokenFloat();
    float ReadHeaderVersion();
    void ReadValue(uint32_t type, void* destination);
    void ReadArrayDescValue(ArrayDescriptor& array, int32_t channel, int64_t sample);

    Stream* stream_;
    LibraryContext* context_;
    KeywordLookup keywords_;
    char token_[kTextTokenLimit + 1] = {};
    int keyTerminator_ = 0;
};

} // namespace kro

#endif
