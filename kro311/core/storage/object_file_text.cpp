// The text object file: one key line per attribute, its values separated by tabs.
#include "kro311/core/storage/object_file_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/keys/keyword_table.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_text.h"

namespace kro {
namespace {

// Both the magic line and the format version line are held to this value; the file version is not
// compared with it.
constexpr float kVersionThousandths = 1100.0f;

// Whether a header value, times 1000 and truncated, is 1100. Compared as a float: a huge, infinite
// or NaN value from the file has no integer to convert to.
bool IsVersionElevenHundred(float version) {
    // 1.1f times 1000 rounds to 1100 and passes. 1.1004 gives about 1100.4 and is truncated to
    // 1100 as well, while 1.0999 gives 1099 and fails.
    return std::trunc(version * 1000.0f) == kVersionThousandths;
}

// The line feed is a blank here, so a value may stand on a later line than its key. Code that must
// stop at the line end, such as AtLineEnd, uses its own shorter test.
bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* PairName(const void* table, uint32_t code) {
    // 0 marks the end of the table and cannot be the code of an entry.
    if (code == 0) return nullptr;
    for (const auto* pair = static_cast<const KeywordPair*>(table); pair->code != 0; ++pair)
        if (pair->code == code) return pair->name;
    return nullptr;
}

uint32_t PairCode(const void* table, const char* name) {
    return GetKeywordCode(static_cast<const KeywordPair*>(table), name);
}

// The table argument exists only to fit the function pointer in KeywordLookup; LibraryKeywords
// passes null for it.
const char* LibraryName(const void*, uint32_t code) {
    return GetKeywordName(code);
}

uint32_t LibraryCode(const void*, const char* name) {
    return name != nullptr ? FindKeywordCode(name) : 0;
}

} // namespace

KeywordLookup LibraryKeywords() {
    return {LibraryName, LibraryCode, nullptr};
}

// Only the pointer is kept, so the pairs must live as long as any reader or writer that uses the
// lookup.
KeywordLookup PairTableLookup(const KeywordPair* pairs) {
    return {PairName, PairCode, pairs};
}

// The first entry with exactly this name wins. An unknown name gives 0, the same value that ends
// the table, so no real key may have the code 0.
uint32_t GetKeywordCode(const KeywordPair* pairs, const char* name) {
    if (pairs == nullptr || name == nullptr) return 0;
    for (const KeywordPair* pair = pairs; pair->code != 0; ++pair)
        if (pair->name != nullptr && std::strcmp(pair->name, name) == 0) return pair->code;
    return 0;
}

// ---- writer ----

TextObjectWriter::TextObjectWriter(Stream* stream, LibraryContext* context,
                                   const KeywordLookup& keywords)
    : stream_(stream), context_(context), keywords_(keywords) {}

void TextObjectWriter::Put(const char* text, size_t length) {
    WriteStreamBytes(stream_, text, static_cast<int64_t>(length), context_);
}

void TextObjectWriter::Put(const char* text) {
    Put(text, std::strlen(text));
}

void TextObjectWriter::PutInteger(int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars writes no
    // terminating zero, so the length comes from the returned pointer.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    Put(buffer, static_cast<size_t>(result.ptr - buffer));
}

namespace {

// A real as text: with six decimals (the form the format has always written) where that reads
// back as the same value, else in the shortest form that does, so that no value is lost (a
// fixed form alone loses every value under 5e-7 and moves a table by 1e-4 relative).
template <class Real> size_t RealText(Real value, char* buffer, size_t size) {
    // For 0.5 the text 0.500000 reads back equal and is kept. For 1e-7 it is 0.000000, which reads
    // back as 0, so the shortest form 1e-07 replaces it.
    auto fixed = std::to_chars(buffer, buffer + size, value, std::chars_format::fixed, 6);
    if (fixed.ec == std::errc()) {
        Real back = 0;
        auto read = std::from_chars(buffer, fixed.ptr, back, std::chars_format::general);
        // Comparing bytes instead of using == keeps -0.0 apart from 0.0 and lets a NaN match
        // itself.
        if (read.ec == std::errc() && std::memcmp(&back, &value, sizeof value) == 0)
            return static_cast<size_t>(fixed.ptr - buffer);
    }
    auto shortest = std::to_chars(buffer, buffer + size, value);
    return static_cast<size_t>(shortest.ptr - buffer);
}

} // namespace

void TextObjectWriter::PutReal(double value) {
    char buffer[400]; // the largest double needs 316 bytes in the fixed form
    Put(buffer, RealText(value, buffer, sizeof buffer));
}

// A float must not go through the double overload: 0.1f is written as 0.100000 here, but as a
// double it would need the much longer 0.10000000149011612.
void TextObjectWriter::PutReal(float value) {
    char buffer[400];
    Put(buffer, RealText(value, buffer, sizeof buffer));
}

// One value after its tab, in the form of its type.
void TextObjectWriter::PutValue(uint32_t type, const void* value) {
    // Each value gets a tab in front and, except for a byte, one behind. Two integers 5 and 6 are
    // thus separated by two tabs, which the reader skips as blanks.
    Put("\t", 1);
    switch (type) {
    case kValueByte:
        // The byte is written as the raw character, not as a number, and returns before the
        // closing tab.
        Put(static_cast<const char*>(value), 1);
        return;
    case kValueInt16: {
        // The pointer comes from a byte offset into the caller's data, so the value is copied out
        // instead of being read through a cast pointer.
        int16_t v;
        std::memcpy(&v, value, sizeof v);
        PutInteger(v);
        break;
    }
    case kValueInt32:
    case kValueCode: {
        // The code 0xFFFFFFFF is printed as -1, and the reader turns that back into the same 32
        // bits.
        int32_t v; // codes print as the signed 32-bit value
        std::memcpy(&v, value, sizeof v);
        PutInteger(v);
        break;
    }
    // The pair 3 and 4 becomes 3, a tab, then /4. The reader accepts blanks in front of the slash,
    // but needs the slash to tell a second half from the next value.
    case kValuePair: {
        int32_t v[2];
        std::memcpy(v, value, sizeof v);
        PutInteger(v[0]);
        Put("\t/", 2);
        PutInteger(v[1]);
        break;
    }
    case kValueFloat: {
        float v;
        std::memcpy(&v, value, sizeof v);
        PutReal(v);
        break;
    }
    case kValueDouble: {
        double v;
        std::memcpy(&v, value, sizeof v);
        PutReal(v);
        break;
    }
    default:
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordUnknownType);
    }
    Put("\t", 1);
}

void TextObjectWriter::WriteHeader() {
    const float one = 1.0f;
    const float oneOne = 1.1f;
    // The order matters: ReadHeader insists on the magic line first and accepts the format version
    // only directly after it.
    const RecordValue lines[] = {RecordValue::Plain(kTextMagicKey, &oneOne),
                                 RecordValue::Plain(kFormatVersionKey, &oneOne),
                                 RecordValue::Plain(kFileVersionKey, &one)};
    WriteKeyLines(lines);
    // The empty line needs no handling on reading, since ReadKey skips line feeds in front of a
    // key.
    Put("\n", 1);
}

// The colon is what KeyHasValues later looks for. For a key without values the line feed is
// written here, so the line is already complete.
void TextObjectWriter::WriteKey(uint32_t key, bool hasValues) {
    const char* name =
        keywords_.nameOf != nullptr ? keywords_.nameOf(keywords_.table, key) : nullptr;
    if (name != nullptr) {
        Put("*", 1);
        Put(name);
    } else {
        // A code without a name is written as its number, which reads back as the same key.
        PutInteger(static_cast<int32_t>(key));
    }
    Put(hasValues ? ":" : "\n", 1);
}

void TextObjectWriter::WriteValues(const RecordValue& value) {
    const uint32_t type = StoredValueType(value.key, value.type);
    const int64_t count = KeyCount(value.key);
    // For a counted array, KeyCount gives the number of arrays; the number of elements comes from
    // each array's own count.
    if (KeyIsCountedArray(value.key)) {
        if (static_cast<int64_t>(value.arrays.size()) < count)
            RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordTooManyArrays);
        const int64_t element = StoredValueSize(type);
        for (int64_t i = 0; i < count; ++i) {
            const ConstArray& array = value.arrays[i];
            // An empty array may have a null pointer, since none of its elements is touched.
            if (array.count > 0 && array.elements == nullptr)
                RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoValuesToWrite);
            for (int64_t j = 0; j < array.count; ++j) {
                PutValue(type, static_cast<const uint8_t*>(array.elements) + j * element);
                // Each double of an array is put on a line of its own. The line feed is a blank to
                // the reader, so the values still follow one another.
                if (type == kValueDouble) Put("\n", 1);
            }
        }
        return;
    }
    // Must precede the null test: a key that carries no values has no need of a pointer.
    if (count == 0) return;
    if (value.values == nullptr)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoValuesToWrite);

    if (type == kValueText) {
        // A quote inside the text is doubled: the reader takes two quotes as one, and a text
        // of the older files (none held a quote) reads as it did.
        Put("\t\"", 2);
        // Copies whole stretches up to the next quote. For a"b it writes a, then two quotes, then
        // b; a text that begins with a quote gives an empty first stretch.
        for (const char* text = static_cast<const char*>(value.values); *text != '\0';) {
            const size_t run = std::strcspn(text, "\"");
            Put(text, run);
            text += run;
            if (*text == '"') {
                Put("\"\"", 2);
                ++text;
            }
        }
        Put("\"", 1);
        return;
    }
    const int64_t element = StoredValueSize(type);
    for (int64_t i = 0; i < count; ++i)
        PutValue(type, static_cast<const uint8_t*>(value.values) + i * element);
}

void TextObjectWriter::WriteKeyLine(const RecordValue& value) {
    // A ColorInfo lays out its own lines through this writer, so no key line is written for it
    // here.
    if (value.kind == ValueKind::ColorInfo) {
        WriteColorInfoText(*this, *static_cast<const ColorInfo*>(value.values));
        return;
    }
    if (value.kind == ValueKind::Object) RaiseError(kKroErrorBadArgument, context_);
    const bool hasValues = KeyCount(value.key) > 0;
    WriteKey(value.key, hasValues);
    // WriteKey has already ended the line, and another line feed would add an empty one.
    if (!hasValues) return;
    WriteValues(value);
    Put("\n", 1);
}

void TextObjectWriter::WriteKeyLines(std::span<const RecordValue> values) {
    for (const RecordValue& value : values)
        WriteKeyLine(value);
}

void TextObjectWriter::WriteEnd() {
    WriteKey(kEndKey, false);
}

// ---- reader ----

TextObjectReader::TextObjectReader(Stream* stream, LibraryContext* context,
                                   const KeywordLookup& keywords)
    : stream_(stream), context_(context), keywords_(keywords) {}

int TextObjectReader::Next() {
    return ReadStreamChar(stream_);
}

void TextObjectReader::Unget(int character) {
    UngetStreamChar(character, stream_);
}

// Stops in front of the first character that is neither a blank nor part of a comment, so the
// caller can still read it.
void TextObjectReader::SkipBlanks() {
    for (;;) {
        int c = Next();
        // The end of the file is no error between items, but it is one inside a comment, which has
        // to be closed by a line feed.
        if (c == EOF) return;
        if (IsBlank(c)) continue;
        if (c == '%') {
            do {
                c = Next();
                if (c == EOF) RaiseError(kKroErrorReadPastEnd, context_);
            } while (c != '\n');
            continue;
        }
        Unget(c);
        return;
    }
}

int TextObjectReader::ReadNonBlankChar() {
    SkipBlanks();
    return Next();
}

// Passing EOF as stop means that only a blank ends the token. The blank that ends it is consumed,
// while the stop character is put back for the caller.
void TextObjectReader::ReadToken(int stop) {
    int c = Next();
    while (c != EOF && IsBlank(c))
        c = Next();
    int32_t length = 0;
    while (c != EOF && !IsBlank(c) && c != stop) {
        // token_ has one character more than the limit, so the terminating zero below still fits
        // after 127 characters.
        if (length == kTextTokenLimit) RaiseError(kKroErrorSyntax, context_);
        token_[length++] = static_cast<char>(c);
        c = Next();
    }
    // A token that runs into the end of the file counts as cut off, so even the last number of a
    // file needs a blank behind it.
    if (c == EOF) RaiseError(kKroErrorReadPastEnd, context_);
    // With a stop of EOF this cannot apply, because the line above has already raised for it.
    if (c == stop) Unget(c);
    token_[length] = '\0';
}

int64_t TextObjectReader::TokenInteger(int64_t low, int64_t high) {
    // from_chars does not accept a leading plus, so it is stepped over.
    const char* first = token_[0] == '+' ? token_ + 1 : token_;
    const char* last = token_ + std::strlen(token_);
    int64_t value = 0;
    auto result = std::from_chars(first, last, value);
    // The whole token has to be used up: 12x stops at the x and is refused. Overflow shows in ec,
    // and the empty token left when a stop character comes first fails too.
    if (result.ec != std::errc() || result.ptr != last || first == last || value < low ||
        value > high)
        RaiseError(kKroErrorSyntax, context_, Refusal::kRecordNotANumber);
    return value;
}

namespace {

// A real of the token, read in its own type so that the shortest form of a float reads back
// as that float (parsing through a double would round twice).
template <class Real>
Real ParseReal(const char* token, LibraryContext* context, bool finite = true) {
    const char* first = token[0] == '+' ? token + 1 : token;
    const char* last = token + std::strlen(token);
    Real value = 0;
    // The general format reads both forms that RealText writes, 0.500000 as well as 1e-07. A value
    // past the range of its type, such as 1e39 for a float, sets ec and is refused.
    auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != last || first == last)
        RaiseError(kKroErrorSyntax, context, Refusal::kRecordNotANumber);
    // from_chars also understands inf and nan, so these need a test of their own.
    if (finite && !std::isfinite(value))
        RaiseError(kKroErrorSyntax, context, Refusal::kRecordRealNotFinite);
    return value;
}

} // namespace

double TextObjectReader::TokenReal() {
    return ParseReal<double>(token_, context_);
}

float TextObjectReader::TokenFloat() {
    return ParseReal<float>(token_, context_);
}

// Between the quotes every character is taken as it stands, line feeds and percent signs included,
// because SkipBlanks runs only before the opening quote.
void TextObjectReader::ReadQuotedText(char* destination, int32_t capacity) {
    SkipBlanks();
    int c = Next();
    if (c == EOF) RaiseError(kKroErrorReadPastEnd, context_);
    if (c != '"') RaiseError(kKroErrorSyntax, context_, Refusal::kRecordTextNotQuoted);
    int32_t length = 0;
    for (;;) {
        c = Next();
        if (c == EOF) RaiseError(kKroErrorReadPastEnd, context_);
        if (c == '"') {
            // Two quotes are one quote of the text; one ends it.
            const int after = Next();
            if (after != '"') {
                Unget(after);
                break;
            }
        }
        // The capacity includes the terminating zero: with a capacity of 4, three characters fit
        // and a fourth raises the error.
        if (length + 1 >= capacity)
            RaiseError(kKroErrorSyntax, context_, Refusal::kRecordTextPastItsRoom);
        destination[length++] = static_cast<char>(c);
    }
    destination[length] = '\0';
}

void TextObjectReader::ReadValue(uint32_t type, void* destination) {
    switch (type) {
    case kValueByte: {
        int c = Next();
        while (c != EOF && IsBlank(c))
            c = Next();
        if (c == EOF) RaiseError(kKroErrorReadPastEnd, context_);
        *static_cast<uint8_t*>(destination) = static_cast<uint8_t>(c);
        return;
    }
    case kValueInt16: {
        ReadToken(EOF);
        // The range covers the signed and the unsigned reading of 16 bits: -1 and 65535 are both
        // accepted and store the same bits, 0xFFFF.
        auto v = static_cast<uint16_t>(TokenInteger(INT16_MIN, UINT16_MAX));
        std::memcpy(destination, &v, sizeof v);
        return;
    }
    case kValueInt32:
    case kValueCode: {
        ReadToken(EOF);
        // Takes the signed form the writer prints as well as the unsigned one, so -1 and
        // 4294967295 give the same code.
        auto v = static_cast<uint32_t>(TokenInteger(INT32_MIN, UINT32_MAX));
        std::memcpy(destination, &v, sizeof v);
        return;
    }
    case kValuePair: {
        // The second half is 1 unless the file gives one: 3 alone is stored as 3 and 1.
        int32_t v[2] = {0, 1};
        // Stopping at the slash lets 3/4 be split without blanks; the slash stays unread and is
        // found below.
        ReadToken('/');
        v[0] = static_cast<int32_t>(TokenInteger(INT32_MIN, INT32_MAX));
        SkipBlanks();
        int c = Next();
        if (c == '/') {
            ReadToken(EOF);
            v[1] = static_cast<int32_t>(TokenInteger(INT32_MIN, INT32_MAX));
        } else {
            // The character begins the next value or the line end and must stay in the stream.
            Unget(c);
        }
        std::memcpy(destination, v, sizeof v);
        return;
    }
    case kValueFloat: {
        ReadToken(EOF);
        const float v = TokenFloat();
        std::memcpy(destination, &v, sizeof v);
        return;
    }
    case kValueDouble: {
        ReadToken(EOF);
        const double v = TokenReal();
        std::memcpy(destination, &v, sizeof v);
        return;
    }
    default:
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordUnknownType);
    }
}

// Skips what is left of blank lines and comments, then reads the key. A name the table does not
// know gives 0 and no error, so a caller can step over its line.
uint32_t TextObjectReader::ReadKey() {
    int c = ReadNonBlankChar();
    if (c == EOF) RaiseError(kKroErrorReadPastEnd, context_);
    const bool named = c == '*';
    int32_t length = 0;
    // The star only marks a name and is dropped, but the first character of a number belongs to
    // the token.
    if (!named) token_[length++] = static_cast<char>(c);
    for (;;) {
        c = Next();
        if (c == EOF) RaiseError(kKroErrorReadPastEnd, context_);
        if (IsBlank(c) || c == ':') break;
        if (length == kTextTokenLimit) RaiseError(kKroErrorSyntax, context_);
        token_[length++] = static_cast<char>(c);
    }
    token_[length] = '\0';
    // Kept for KeyHasValues and SkipLine, which have to know whether a colon, a line feed or
    // another blank ended the key.
    keyTerminator_ = c;
    if (named) return keywords_.codeOf != nullptr ? keywords_.codeOf(keywords_.table, token_) : 0;
    return static_cast<uint32_t>(TokenInteger(INT32_MIN, UINT32_MAX));
}

// The line feed is left out of the loop on purpose: it is the answer sought here, and SkipBlanks
// would run past it to the next line.
bool TextObjectReader::AtLineEnd() {
    int c = Next();
    while (c == ' ' || c == '\t' || c == '\r')
        c = Next();
    Unget(c);
    return c == '\n' || c == '%' || c == EOF;
}

uint32_t TextObjectReader::ReadCodeToken() {
    // Like ReadToken, but the character that ends the token stays unread: a line end ends
    // the group of codes.
    int c = Next();
    while (c == ' ' || c == '\t' || c == '\r')
        c = Next();
    int32_t length = 0;
    while (c != EOF && !IsBlank(c)) {
        if (length == kTextTokenLimit) RaiseError(kKroErrorSyntax, context_);
        token_[length++] = static_cast<char>(c);
        c = Next();
    }
    // Putting the character back keeps a line feed visible to AtLineEnd, which ends a group of
    // codes.
    Unget(c);
    token_[length] = '\0';
    // Happens when the line is already at its end, so a caller reading a group has to ask
    // AtLineEnd before each code.
    if (length == 0) RaiseError(kKroErrorSyntax, context_);
    if (token_[0] == '*')
        return keywords_.codeOf != nullptr ? keywords_.codeOf(keywords_.table, token_ + 1) : 0;
    return static_cast<uint32_t>(TokenInteger(INT32_MIN, UINT32_MAX));
}

void TextObjectReader::SkipLine() {
    // The line feed was consumed together with the key; reading on would swallow the whole next
    // line.
    if (keyTerminator_ == '\n') return;
    for (int c = Next(); c != '\n'; c = Next())
        if (c == EOF) return;
    // Marks the line as finished, so a second call before the next ReadKey does nothing.
    keyTerminator_ = '\n';
}

// Fills the room according to the key's kind and sets found only once all values are read, so an
// error on the way does not mark the room as found.
void TextObjectReader::ReadValues(uint32_t key, RecordRoom& room) {
    if (ReadColorInfoTextValue(*this, key, room)) return;
    const uint32_t type = StoredValueType(key, room.type);
    const int64_t count = KeyCount(key);
    const int64_t element = StoredValueSize(type);
    if (KeyIsCountedArray(key)) {
        if (static_cast<int64_t>(room.arrays.size()) < count)
            RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordTooManyArrays);
        for (int64_t i = 0; i < count; ++i) {
            ArrayRoom& array = room.arrays[i];
            // The caller sets count beforehand; exactly that many elements are read, and the file
            // has no say in the number.
            if (array.count < 0 || array.count > array.capacity)
                RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordArrayPastItsRoom);
            if (array.count > 0 && array.elements == nullptr)
                RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoRoomForValues);
            for (int64_t j = 0; j < array.count; ++j) {
                SkipBlanks();
                ReadValue(type, static_cast<uint8_t*>(array.elements) + j * element);
            }
        }
        room.found = true;
        return;
    }
    if (count == 0) {
        // For a key without values, its presence in the file is the whole information.
        room.found = true;
        return;
    }
    if (room.values == nullptr)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordNoRoomForValues);
    // Texts are handled before the capacity test below, because their room is measured in
    // characters and checked by ReadQuotedText.
    if (type == kValueText) {
        ReadQuotedText(static_cast<char*>(room.values), room.capacity);
        room.found = true;
        return;
    }
    if (count > room.capacity)
        RaiseError(kKroErrorBadArgument, context_, Refusal::kRecordValuesPastTheirRoom);
    for (int64_t i = 0; i < count; ++i) {
        // A byte may itself be a percent sign, which SkipBlanks would take for the start of a
        // comment. ReadValue skips the plain blanks in front of it.
        if (type != kValueByte) SkipBlanks();
        ReadValue(type, static_cast<uint8_t*>(room.values) + i * element);
    }
    room.found = true;
}

float TextObjectReader::ReadHeaderVersion() {
    // A version that is no number of the format (NaN, an infinity) makes the file no object
    // file of this format, which the version check answers, not a syntax fault.
    SkipBlanks();
    ReadToken(EOF);
    // Parsed as a double and then narrowed, 1e300 becomes an infinity that fails the version
    // check; parsed as a float it would raise a syntax error instead.
    return static_cast<float>(ParseReal<double>(token_, context_, false));
}

void TextObjectReader::ReadHeader() {
    // The only line that must be present. An unknown first name gives the key 0 and is refused
    // here as well.
    if (ReadKey() != kTextMagicKey)
        RaiseError(kKroErrorNotObjectFile, context_, Refusal::kNotAnObjectFile);
    float version = ReadHeaderVersion();
    if (!IsVersionElevenHundred(version)) RaiseError(kKroErrorNotObjectFile, context_);
    // The format version and file version lines may each be absent. The loop ends at the file
    // version, at the end of the file or at a key that is neither.
    for (int line = 0; line < 2; ++line) {
        SkipBlanks();
        // Noted after the blanks, so that it is the exact start of the key and the stream can
        // return there.
        const int64_t start = TellStream(stream_);
        int c = Next();
        if (c == EOF) return;
        Unget(c);
        const uint32_t key = ReadKey();
        if (key == kFormatVersionKey && line == 0) {
            version = ReadHeaderVersion();
            if (!IsVersionElevenHundred(version)) RaiseError(kKroErrorFormatVersion, context_);
        } else if (key == kFileVersionKey) {
            // The value has to be a readable number but is otherwise ignored.
            ReadHeaderVersion();
            return;
        } else {
            // This key already belongs to the contents. More than one character has been read, so
            // the stream is moved back and the caller's next ReadKey finds the key again.
            SeekStreamOrRaise(stream_, start, kSeekFromStart, context_);
            return;
        }
    }
}

} // namespace kro
