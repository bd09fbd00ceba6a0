// The text of the registry store, line by line.
#include "platform/registry_text.h"

#include <strings.h>

#include <charconv>
#include <utility>

namespace platform {
namespace {

// Keeps the store as a plain list of lines and interprets them afresh on each query, with no index
// to hold in step. SectionOf tells where a key's section begins, and ValueOf decodes the value
// lines below it until the next section line. Writing goes the other way: EncodeData turns the
// data into text, and the finished line replaces the old one or joins the key's section. Dword
// data travels as four bytes in memory and as a decimal number in the text.
constexpr char kTypeSeparator = '\t';

// The sizes are compared first because a string_view need not end in a NUL and strncasecmp would
// otherwise match a mere prefix.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// "[key]" answers the key; any other line answers nothing.
std::optional<std::string_view> SectionOf(std::string_view line) {
    // The size test comes first since front and back need a character; "[]" passes and names the
    // empty key.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return line.substr(1, line.size() - 2);
}

std::string_view TypeName(RegistryType type) {
    switch (type) {
    case RegistryType::kBinary:
        return "binary";
    case RegistryType::kDword:
        return "dword";
    case RegistryType::kString:
        break;
    }
    // A string has no type name, as its line carries no type field.
    return {};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> DecodeData(RegistryType type, std::string_view text) {
    if (type == RegistryType::kString) return std::string(text);
    if (type == RegistryType::kDword) {
        uint32_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be one number that fits: "12x" stops before the end, and
        // "4294967296" is out of range, so both are refused.
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            return std::nullopt;
        return DwordData(value);
    }
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigit(text[i]);
        int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Two digits make one byte: "1f" gives 1 * 16 + 15 = 31.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::string> EncodeData(const RegistryValue& value) {
    if (value.type == RegistryType::kString) {
        // A line break would split the entry into two lines when the text is parsed again.
        if (HasLineBreak(value.data) || value.data.find('\0') != std::string::npos)
            return std::nullopt;
        return value.data;
    }
    if (value.type == RegistryType::kDword) {
        auto number = DwordOf(value.data);
        if (!number) return std::nullopt;
        return std::to_string(*number);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // The unsigned type keeps byte >> 4 within 0..15; a negative char would index outside the
    // digits.
    for (unsigned char byte : value.data) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

// The value a line holds; nothing for a line that holds none (or one of an unknown type).
std::optional<RegistryValue> ValueOf(std::string_view line) {
    // The first '=' ends the name, so data may hold more of them: "path=a=b" is the value "path"
    // with the data "a=b".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view left = line.substr(0, equals);
    RegistryValue value;
    // A tab before the '=' sets off the type: "count\tdword=5" has the name "count" and the type
    // "dword". Without a tab the value stays a string.
    size_t tab = left.rfind(kTypeSeparator);
    if (tab != std::string_view::npos) {
        std::string_view type = left.substr(tab + 1);
        if (SameName(type, TypeName(RegistryType::kDword)))
            value.type = RegistryType::kDword;
        else if (SameName(type, TypeName(RegistryType::kBinary)))
            value.type = RegistryType::kBinary;
        else
            return std::nullopt;
        left = left.substr(0, tab);
    }
    auto data = DecodeData(value.type, line.substr(equals + 1));
    if (!data) return std::nullopt;
    value.name = std::string(left);
    value.data = std::move(*data);
    return value;
}

std::string SectionLine(std::string_view key) {
    std::string line = "[";
    line += key;
    line += ']';
    return line;
}

} // namespace

std::string DwordData(uint32_t value) {
    std::string data(4, '\0');
    // The lowest byte goes first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return data;
}

std::optional<uint32_t> DwordOf(const std::string& data) {
    if (data.size() != 4) return std::nullopt;
    uint32_t value = 0;
    // Starts at the highest byte, the last one stored. The cast to unsigned char stops a byte such
    // as 0xFF from being sign-extended over the bits already gathered.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return value;
}

RegistryText::RegistryText(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Dropping the carriage return lets files with CRLF line ends parse alike; Text writes
        // them back with a line feed alone.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines_.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::string RegistryText::Text() const {
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

bool RegistryText::KeyExists(std::string_view key) const {
    for (const std::string& line : lines_) {
        auto section = SectionOf(line);
        if (section && SameName(*section, key)) return true;
    }
    return false;
}

bool RegistryText::CreateKey(std::string_view key) {
    if (HasLineBreak(key)) return false;
    if (!KeyExists(key)) lines_.push_back(SectionLine(key));
    return true;
}

std::optional<RegistryValue> RegistryText::ReadValue(std::string_view key,
                                                     std::string_view name) const {
    auto values = EnumerateValues(key);
    if (!values) return std::nullopt;
    for (RegistryValue& value : *values)
        if (SameName(value.name, name)) return std::move(value);
    return std::nullopt;
}

std::optional<std::vector<RegistryValue>>
RegistryText::EnumerateValues(std::string_view key) const {
    std::optional<std::vector<RegistryValue>> values;
    bool inKey = false;
    for (const std::string& line : lines_) {
        if (auto section = SectionOf(line)) {
            inKey = SameName(*section, key);
            // The list comes into being at the key's first section line, which tells a key without
            // values from a missing one. A later section of the same key adds to the same list.
            if (inKey && !values) values.emplace();
            continue;
        }
        if (!inKey) continue;
        auto value = ValueOf(line);
        if (!value) continue;
        bool seen = false;
        for (const RegistryValue& earlier : *values)
            seen = seen || SameName(earlier.name, value->name);
        // The first of several equal names wins, which is also the line WriteValue replaces.
        if (!seen) values->push_back(std::move(*value));
    }
    return values;
}

bool RegistryText::WriteValue(std::string_view key, const RegistryValue& value) {
    // An '=' or a tab in the name would be taken for a separator when the line is read back.
    if (HasLineBreak(key) || HasLineBreak(value.name) ||
        value.name.find_first_of("=\t") != std::string::npos)
        return false;
    // Encoding comes before any change to the lines, so refused data leaves the text as it was.
    auto data = EncodeData(value);
    if (!data) return false;
    std::string entry = value.name;
    if (value.type != RegistryType::kString) {
        entry += kTypeSeparator;
        entry += TypeName(value.type);
    }
    entry += '=';
    entry += *data;
    bool inKey = false;
    size_t keyEnd = std::string::npos; // where a new value of the key goes
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (auto section = SectionOf(lines_[i])) {
            inKey = SameName(*section, key);
            if (inKey) keyEnd = i + 1;
            continue;
        }
        if (!inKey) continue;
        // Moves past each line of the section, so a new value goes after its last line. With
        // "[A]", "x=1", "[B]", a new value of A gets keyEnd 1, then 2, and lands just before
        // "[B]".
        keyEnd = i + 1;
        auto existing = ValueOf(lines_[i]);
        if (existing && SameName(existing->name, value.name)) {
            // The whole line is replaced, so the value may change its type as well as its data,
            // and takes the new spelling of the name.
            lines_[i] = std::move(entry);
            return true;
        }
    }
    if (keyEnd == std::string::npos) {
        lines_.push_back(SectionLine(key));
        lines_.push_back(std::move(entry));
    } else {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(keyEnd), std::move(entry));
    }
    return true;
}

} // namespace platform
