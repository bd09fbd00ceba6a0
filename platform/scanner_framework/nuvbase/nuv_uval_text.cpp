// The dictionary's text form, one value a line after a header line.
#include "platform/scanner_framework/nuvbase/nuv_uval_text.h"

#include <charconv>
#include <cstdint>
#include <unordered_set>

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_message.h"

namespace {

// Converts between a list of dictionary values and their line-based text. Reading splits the input
// into lines, checks the header and gives each value line to ReadValue, which takes its fields
// from the front of a LineReader in a fixed order. Any fault raises at once with the current
// line's number, so no partial list is returned. Writing walks the values in order and uses the
// same type table and escapes.
struct TypeName {
    int type;
    std::string_view name;
};
constexpr TypeName kTypeNames[] = {{kNuvUValInt16, "int16"},
                                   {kNuvUValInteger, "int"},
                                   {kNuvUValTime, "time"},
                                   {kNuvUValText, "text"}};

constexpr char kHexDigits[] = "0123456789abcdef";

// Answers -1 for anything but a hexadecimal digit, which lets Text test a digit before using it.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one line's fields; any fault raises with the line's number.
class LineReader {
  public:
    LineReader(std::string_view line, size_t number) : rest_(line), number_(number) {}

    [[noreturn]] void Fail() const {
        NUV_ThrowError(ERR_SCAN_DICTIONARY_SYNTAX, "<<line>>", std::to_string(number_));
    }

    // A field up to the next space (or the end); empty fields are faults.
    std::string_view Word() {
        // Without a space, find answers npos and substr takes the whole rest. The space itself is
        // left for Space to consume, so two spaces in a row make the next word empty and fail.
        size_t end = rest_.find(' ');
        std::string_view word = rest_.substr(0, end);
        if (word.empty()) Fail();
        rest_.remove_prefix(word.size());
        return word;
    }

    // The separator before a further field.
    void Space() {
        if (rest_.empty() || rest_.front() != ' ') Fail();
        rest_.remove_prefix(1);
    }

    int64_t Number() {
        std::string_view word = Word();
        int64_t value = 0;
        auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // Gives each number a single spelling: "0" and "-5" pass, while "007", "-05" and "-0"
        // fail. The end check refuses trailing characters as in "12a", and a number beyond 64 bits
        // sets the error.
        if (error != std::errc() || end != word.data() + word.size() || word.starts_with("-0") ||
            (word.size() > 1 && word.front() == '0'))
            Fail();
        return value;
    }

    // Reads byte by byte instead of through Word, because a quoted text may contain spaces. The
    // closing quote ends it, and a line that runs out first is a fault.
    std::string Text() {
        if (rest_.empty() || rest_.front() != '"') Fail();
        rest_.remove_prefix(1);
        std::string text;
        while (true) {
            if (rest_.empty()) Fail();
            char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == '"') return text;
            // The cast matters where char is signed: a byte such as 0xe9 would be negative there
            // and compare wrongly.
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
                Fail();
            if (c != '\\') {
                text += c;
                continue;
            }
            if (rest_.empty()) Fail();
            char escape = rest_.front();
            rest_.remove_prefix(1);
            if (escape == '\\' || escape == '"') {
                text += escape;
            } else if (escape == 'x' && rest_.size() >= 2 && HexValue(rest_[0]) >= 0 &&
                       HexValue(rest_[1]) >= 0) {
                // Two digits make one byte: "\x41" gives 4 * 16 + 1 = 65, the letter A.
                text += static_cast<char>(HexValue(rest_[0]) * 16 + HexValue(rest_[1]));
                rest_.remove_prefix(2);
            } else {
                Fail();
            }
        }
    }

    bool AtEnd() const { return rest_.empty(); }

  private:
    std::string_view rest_;
    size_t number_;
};

NUV_UVal ReadValue(LineReader& line) {
    NUV_UVal value;
    value.path = std::string(line.Word());
    if (!NUV_DictPath(value.path).IsValid()) line.Fail();
    line.Space();
    std::string_view typeName = line.Word();
    // Zero marks an unknown type name, so no entry of kTypeNames may use it as its type.
    value.type = 0;
    for (const TypeName& entry : kTypeNames)
        if (entry.name == typeName) value.type = entry.type;
    if (value.type == 0) line.Fail();
    line.Space();
    int64_t dimension = line.Number();
    // The sign is tested before the cast to unsigned. Zero is allowed, and the line must then end
    // right after the dimension.
    if (dimension < 0 || static_cast<uint64_t>(dimension) > kNuvMaxUValDimension) line.Fail();
    for (int64_t i = 0; i < dimension; ++i) {
        line.Space();
        if (value.type == kNuvUValText) {
            value.texts.push_back(line.Text());
        } else {
            int64_t number = line.Number();
            if (!NUV_UValInRange(value.type, number)) line.Fail();
            value.numbers.push_back(number);
        }
    }
    // Surplus input is a fault: "a int 1 5 6" reads one element and still has " 6" left.
    if (!line.AtEnd()) line.Fail();
    return value;
}

void AppendText(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7e) {
            out += "\\x";
            // The high four bits come first: byte 0x0a becomes "\x0a", and the reader turns it
            // back into the same byte.
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

std::vector<NUV_UVal> NUV_ReadUValText(std::string_view text) {
    std::vector<NUV_UVal> values;
    std::unordered_set<std::string> paths;
    bool header = false;
    size_t number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Drops the line with its break; a last line without a break takes all that remains, which
        // ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        LineReader reader(line, number);
        if (!header) {
            // The first line must match exactly, so neither an empty line nor a comment may come
            // before the header.
            if (line != kNuvUValTextHeader) reader.Fail();
            header = true;
            continue;
        }
        // Skipped lines have already been counted, so reported numbers match the lines of the
        // text.
        if (line.empty() || line.front() == '#') continue;
        NUV_UVal value = ReadValue(reader);
        // The set keeps its own copy of the path, so the value can be moved afterwards. A
        // duplicate is reported at its later line.
        if (!paths.insert(value.path).second) reader.Fail();
        values.push_back(std::move(value));
    }
    if (!header) LineReader({}, 1).Fail();
    return values;
}

std::string NUV_WriteUValText(const std::vector<NUV_UVal>& values) {
    std::string out(kNuvUValTextHeader);
    out += '\n';
    for (const NUV_UVal& value : values) {
        out += value.path;
        for (const TypeName& entry : kTypeNames)
            if (entry.type == value.type) {
                out += ' ';
                out += entry.name;
            }
        out += ' ';
        out += std::to_string(value.Dimension());
        // Number types fill only numbers and text fills only texts, so one of the two loops has
        // nothing to write.
        for (const int64_t number : value.numbers) {
            out += ' ';
            out += std::to_string(number);
        }
        for (const std::string& text : value.texts) {
            out += ' ';
            AppendText(out, text);
        }
        out += '\n';
    }
    return out;
}
