// The ColorInfo header in text object files, and the texts of its single codes.
#include "kro311/core/storage/color_info_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/keyword_table.h"
#include "kro311/core/runtime/text/colon_field.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info_keys.h"

namespace kro {
namespace {

// Turns a ColorInfo header into key lines of a text object file, reads the coded values of such
// lines back, and answers the text of one code. Writing and reading mirror each other: the writer
// puts five tokens on each code group line it writes, and the reader copies five tokens straight
// into their places. Shorter lines, except for the general codes, go through a placement rule
// based on the low bits of each code. The reader takes a key that was already read and delivers
// the value through the caller's room.
constexpr const char* kDateLineFormat = "\t\"%Y %m %d\"";
// Has neither tab nor quotes, because it is applied to the text that ReadQuotedText returns, not
// to the raw line.
constexpr const char* kDateReadFormat = "%Y %m %d";

struct CodeLine {
    uint32_t key;
    const uint32_t* codes;
};

// The cast to signed makes a code with its top bit set come out negative: 0xffffffff is written as
// -1.
void PutNumber(TextObjectWriter& writer, uint32_t code) {
    char text[24];
    std::snprintf(text, sizeof text, " %d\t", static_cast<int32_t>(code));
    writer.WriteRaw(text);
}

// Nothing for 0, " *Name" for a named code, " number" and a tab for any other.
void PutCodeWord(TextObjectWriter& writer, uint32_t code) {
    // Code 0 leaves no token at all, so a caller that must keep a code's place on the line has to
    // use PutNumber for zeros.
    if (code == 0) return;
    if (const char* name = writer.NameOf(code)) {
        writer.WriteRaw(" *");
        writer.WriteRaw(name);
        return;
    }
    PutNumber(writer, code);
}

// Copies the text first because the header field may fill its size without a NUL. size must stay
// below kColorInfoTextSize, or the terminator would land past the end of field.
void PutQuotedLine(TextObjectWriter& writer, uint32_t key, const char* text, size_t size,
                   bool always) {
    const size_t length = strnlen(text, size);
    if (length == 0 && !always) return;
    char field[kColorInfoTextSize];
    std::memcpy(field, text, length);
    field[length] = '\0';
    writer.WriteKeyLine(RecordValue::Text(key, field));
}

bool IsCodeGroupKey(uint32_t key) {
    return key == kGeneralCodesKey || key == kStimulusCodesKey || key == kThroughCodesKey ||
           key == kResponseCodesKey || key == kModifierCodesKey || key == kUseCodesKey;
}

// Where the placement rule puts a code of a line that holds fewer than five: by its low four
// bits (1: first, or second when it has attribute bits; 4: fourth; 3: fifth), else the next in
// turn.
void PlaceCodes(const uint32_t* tokens, int count, uint32_t* codes, LibraryContext* context) {
    int next = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t code = tokens[i];
        int slot = next;
        switch (code & 0xf) {
        case 1:
            slot = (code & 0xff000) != 0 ? 1 : 0;
            break;
        case 4:
            slot = 3;
            break;
        case 3:
            slot = 4;
            break;
        default:
            break;
        }
        // Reached when a code without a fixed place follows one in the fifth: next is then 5 and
        // no place is left.
        if (slot > 4) RaiseError(kKroErrorSyntax, context);
        codes[slot] = code;
        // next only moves forward. After a code in the fourth place it is 4, and a later code for
        // the first place does not pull it back.
        if (slot >= next) next = slot + 1;
    }
}

} // namespace

void WriteColorInfoText(TextObjectWriter& writer, const ColorInfo& info) {
    PutQuotedLine(writer, kObjectVersionKey, info.objectVersion, kColorInfoVersionSize, true);
    const struct {
        uint32_t key;
        const char* text;
    } texts[] = {{kInfoKey, info.info},
                 {kCreatorKey, info.creator},
                 {kGeneralNameKey, info.generalName},
                 {kCommentKey, info.comment},
                 {kStimulusNameKey, info.stimulusName},
                 {kThroughNameKey, info.throughName},
                 {kResponseNameKey, info.responseName},
                 {kModifierNameKey, info.modifierName},
                 {kUseNameKey, info.useName}};
    // The size is one less than the field so that PutQuotedLine has room for its NUL; a longer
    // text is cut there.
    for (const auto& text : texts)
        PutQuotedLine(writer, text.key, text.text, kColorInfoTextSize - 1, false);
    if (info.infoCode != 0) {
        writer.WriteKey(kInfoCodeKey, true);
        PutCodeWord(writer, info.infoCode);
        writer.WriteRaw("\n");
    }
    if (info.dateCode != 0) {
        char date[64];
        FormatDate(date, sizeof date, info.dateCode, kDateLineFormat);
        writer.WriteKey(kDateCodeKey, true);
        writer.WriteRaw(date);
        writer.WriteRaw("\n");
    }
    // A group is written when any of its codes is set, always as five tokens (0 for an unset
    // code), so that the reader finds each code in its place whatever the codes are.
    const CodeLine groups[] = {
        {kGeneralCodesKey, info.generalCodes}, {kStimulusCodesKey, info.stimulusCodes},
        {kThroughCodesKey, info.throughCodes}, {kResponseCodesKey, info.responseCodes},
        {kUseCodesKey, info.useCodes},         {kModifierCodesKey, info.modifierCodes}};
    for (const CodeLine& group : groups) {
        const uint32_t* codes = group.codes;
        if (std::all_of(codes, codes + kColorInfoCodeCount, [](uint32_t c) { return c == 0; }))
            continue;
        writer.WriteKey(group.key, true);
        for (int i = 0; i < kColorInfoCodeCount; ++i) {
            // Numbers where the layout of the group holds plain values: the general codes 2 to
            // 4 (and the first for the info codes 33 to 36), the modifier codes 2 to 5.
            const bool plain = codes[i] == 0 ||
                               (group.key == kGeneralCodesKey &&
                                (i == 1 || i == 2 || i == 3 ||
                                 (i == 0 && info.infoCode >= 33 && info.infoCode <= 36))) ||
                               (group.key == kModifierCodesKey && i > 0);
            // Zeros must go through PutNumber. PutCodeWord would write nothing, the line would
            // hold fewer than five tokens, and the reader would place them by kind instead of by
            // position.
            if (plain)
                PutNumber(writer, codes[i]);
            else
                PutCodeWord(writer, codes[i]);
        }
        writer.WriteRaw("\n");
    }
}

bool ReadColorInfoTextValue(TextObjectReader& reader, uint32_t key, RecordRoom& room) {
    LibraryContext* context = reader.context();
    // Keys refused here leave the reader and the room untouched, so the caller can still read the
    // value as plain text.
    if (key != kInfoCodeKey && key != kDateCodeKey && !IsCodeGroupKey(key)) return false;
    if (room.values == nullptr) RaiseError(kKroErrorBadArgument, context);
    if (key == kDateCodeKey) {
        char text[kColorInfoTextSize];
        reader.ReadQuotedText(text, sizeof text);
        const int32_t date = ToDateCode(ParseDate(text, kDateReadFormat));
        std::memcpy(room.values, &date, sizeof date);
    } else if (key == kInfoCodeKey) {
        // A key with no token after it is a syntax error, not a code of 0.
        if (reader.AtLineEnd()) RaiseError(kKroErrorSyntax, context);
        const uint32_t code = reader.ReadCodeToken();
        std::memcpy(room.values, &code, sizeof code);
    } else {
        // All five codes are stored even when the line holds fewer, so the room must take the
        // whole group.
        if (room.capacity < kColorInfoCodeCount) RaiseError(kKroErrorBadArgument, context);
        uint32_t tokens[kColorInfoCodeCount] = {};
        int count = 0;
        while (!reader.AtLineEnd()) {
            // Checked before the token is read: a sixth one raises instead of running past the
            // array.
            if (count == kColorInfoCodeCount) RaiseError(kKroErrorSyntax, context);
            tokens[count++] = reader.ReadCodeToken();
        }
        uint32_t codes[kColorInfoCodeCount] = {};
        // General codes stay in line order even when there are fewer than five, and the zeroed
        // tail of tokens fills the rest. So two general codes 7 and 9 give 7, 9, 0, 0, 0.
        if (count == kColorInfoCodeCount || key == kGeneralCodesKey)
            std::memcpy(codes, tokens, sizeof tokens);
        else
            PlaceCodes(tokens, count, codes, context);
        std::memcpy(room.values, codes, sizeof codes);
    }
    // Set only after the value is stored; each error above raises before this point.
    room.found = true;
    return true;
}

void GetColorInfoText(const ColorInfo& info, uint32_t key, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    const struct {
        uint32_t firstKey;
        const uint32_t* codes;
        const char* name;
    } groups[] = {{0x3130a1, info.stimulusCodes, info.stimulusName},
                  {0x3190a1, info.throughCodes, info.throughName},
                  {0x31f0a1, info.responseCodes, info.responseName}};
    for (const auto& group : groups) {
        // The five keys of a group lie 0x1000 apart, and the remainder test turns away keys in
        // between. For 0x3150a1 the distance from 0x3130a1 is 0x2000, so k is 3, the third
        // stimulus code.
        if (key < group.firstKey || key > group.firstKey + 4 * 0x1000 ||
            (key - group.firstKey) % 0x1000 != 0)
            continue;
        const int k = static_cast<int>((key - group.firstKey) / 0x1000) + 1;
        char name[kColorInfoTextSize];
        const size_t length = strnlen(group.name, kColorInfoTextSize - 1);
        std::memcpy(name, group.name, length);
        name[length] = '\0';
        // Such headers answer all five codes from the name alone; the stored codes are not
        // consulted.
        if (std::strncmp(info.objectVersion, "1.2", kColorInfoVersionSize) == 0) {
            if (GetColonField(name, k, buffer, size) != 0) buffer[0] = '\0';
            return;
        }
        // The name's fields count from 1 here, so code 2 takes field 1 and code 3 takes field 2. A
        // field that cannot be had gives an empty text.
        if (k == 2 || k == 3) {
            if (GetColonField(name, k - 1, buffer, size) != 0) buffer[0] = '\0';
            return;
        }
        const char* keyword = GetKeywordName(group.codes[k - 1]);
        // A code without a keyword gives an empty text, and a keyword longer than the buffer is
        // cut with its NUL kept.
        std::snprintf(buffer, size, "%s", keyword != nullptr ? keyword : "");
        return;
    }
}

} // namespace kro
