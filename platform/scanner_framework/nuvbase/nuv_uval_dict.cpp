// The framework's typed dictionary: values of a few types, each an array of a fixed dimension,
// under slash-separated paths, kept in the order they were defined.
#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"

#include <fstream>
#include <limits>
#include <sstream>

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_uval_text.h"

namespace {

// Keeps values in a vector in definition order and finds them through a hash index from path to
// vector position. Reads go through Find and fall back to a default, while writes go through
// Element and raise instead. The vector and the index must change together, because a stored
// position is used without a bounds check. Text input is parsed elsewhere into a complete vector,
// which then replaces both.
bool IsPathChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '+' || c == '-';
}

[[noreturn]] void BadValue(const NUV_DictPath& path) {
    NUV_ThrowError(ERR_SCAN_DICTIONARY_VALUE, "<<path>>", path.Text());
}

} // namespace

bool NUV_DictPath::IsValid() const {
    if (path_.empty() || path_.front() == '/' || path_.back() == '/') return false;
    // Starting as if a slash had just been read lets one test cover every position: a slash after
    // a slash fails, so "a//b" is rejected at its second slash.
    char previous = '/';
    for (char c : path_) {
        if (c == '/' ? previous == '/' : !IsPathChar(c)) return false;
        previous = c;
    }
    return true;
}

// Text and unknown types answer false, so only the three number types can accept a value.
bool NUV_UValInRange(int type, int64_t value) {
    switch (type) {
    case kNuvUValInt16:
        return value >= std::numeric_limits<int16_t>::min() &&
               value <= std::numeric_limits<int16_t>::max();
    case kNuvUValInteger:
        return value >= std::numeric_limits<int32_t>::min() &&
               value <= std::numeric_limits<int32_t>::max();
    case kNuvUValTime:
        return true;
    default:
        return false;
    }
}

const NUV_UVal* NUV_UValDict::Find(const NUV_DictPath& path) const {
    auto found = index_.find(path.Text());
    // The pointer goes into values_, so it must not be kept across a call that adds, clears or
    // replaces values.
    return found == index_.end() ? nullptr : &values_[found->second];
}

int64_t NUV_UValDict::GetValue(const NUV_DictPath& path, int64_t def, size_t index) const {
    const NUV_UVal* value = Find(path);
    if (value == nullptr || value->type == kNuvUValText || index >= value->numbers.size())
        return def;
    return value->numbers[index];
}

int NUV_UValDict::GetValue(const NUV_DictPath& path, int def, size_t index) const {
    int64_t value = GetValue(path, static_cast<int64_t>(def), index);
    // Reads at 64 bits first, then checks the width: a time of 3000000000 does not fit an int and
    // answers def rather than a truncated number.
    return NUV_UValInRange(kNuvUValInteger, value) ? static_cast<int>(value) : def;
}

std::string NUV_UValDict::GetValue(const NUV_DictPath& path, const std::string& def,
                                   size_t index) const {
    const NUV_UVal* value = Find(path);
    if (value == nullptr || value->type != kNuvUValText || index >= value->texts.size()) return def;
    return value->texts[index];
}

std::string NUV_UValDict::GetValue(const NUV_DictPath& path, const char* def, size_t index) const {
    return GetValue(path, std::string(def), index);
}

void NUV_UValDict::DefineUVal(const NUV_DictPath& path, int type, size_t dimension) {
    bool known = type == kNuvUValInt16 || type == kNuvUValInteger || type == kNuvUValTime ||
                 type == kNuvUValText;
    // All checks come before any change, so a refused definition leaves the dictionary untouched.
    if (!path.IsValid() || !known || dimension > kNuvMaxUValDimension) BadValue(path);
    NUV_UVal value{path.Text(), type, {}, {}};
    if (type == kNuvUValText)
        value.texts.resize(dimension);
    else
        value.numbers.resize(dimension);
    auto found = index_.find(path.Text());
    if (found != index_.end()) {
        // Redefining reuses the slot, so the value keeps its place in the order and the index
        // entry stays right.
        values_[found->second] = std::move(value);
        return;
    }
    values_.push_back(std::move(value));
    // The value is already appended, so its position is the size less one: the first value gets 0.
    index_.emplace(path.Text(), values_.size() - 1);
}

NUV_UVal& NUV_UValDict::Element(const NUV_DictPath& path, int type, size_t index) {
    auto found = index_.find(path.Text());
    if (found == index_.end()) BadValue(path);
    NUV_UVal& value = values_[found->second];
    bool isText = value.type == kNuvUValText;
    // Only text against number is compared here, not the exact number type; SetValue passes
    // kNuvUValInteger for all three and checks the range itself.
    if (isText != (type == kNuvUValText) || index >= value.Dimension()) BadValue(path);
    return value;
}

void NUV_UValDict::SetValue(const NUV_DictPath& path, int64_t number, size_t index) {
    NUV_UVal& value = Element(path, kNuvUValInteger, index);
    // The range is that of the stored type: 40000 is refused for an int16 but accepted for an int.
    if (!NUV_UValInRange(value.type, number)) BadValue(path);
    value.numbers[index] = number;
}

void NUV_UValDict::SetValue(const NUV_DictPath& path, std::string_view text, size_t index) {
    Element(path, kNuvUValText, index).texts[index] = std::string(text);
}

long NUV_UValDict::GetUValDimension(const NUV_DictPath& path) const {
    const NUV_UVal* value = Find(path);
    return value == nullptr ? -1 : static_cast<long>(value->Dimension());
}

int NUV_UValDict::GetUValType(const NUV_DictPath& path) const {
    const NUV_UVal* value = Find(path);
    return value == nullptr ? 0 : value->type;
}

void NUV_UValDict::Clear() {
    values_.clear();
    index_.clear();
}

void NUV_UValDict::ReadText(std::string_view text) {
    // Parsing and indexing work on locals, so an error raised by the parser leaves the members
    // unchanged. Moving the vector keeps the element order, so the positions in the new index
    // still hold.
    std::vector<NUV_UVal> values = NUV_ReadUValText(text);
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < values.size(); ++i)
        index.emplace(values[i].path, i);
    values_ = std::move(values);
    index_ = std::move(index);
}

std::string NUV_UValDict::WriteText() const {
    return NUV_WriteUValText(values_);
}

void NUV_UValDict::ReadTextFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // An empty file ends here too, because streaming a buffer that yields no characters sets the
    // fail bit.
    if (!in || !(text << in.rdbuf())) NUV_ThrowError(ERR_SCAN_FILE_ACCESS, "<<file>>", file);
    try {
        ReadText(text.str());
    } catch (const NUV_ErrorException& raised) {
        // The caught error is const, so a copy takes the file name; it is raised with both the
        // line and the file as arguments.
        NUV_Error error = raised.Error();
        error.AddArg("<<file>>", file);
        NUV_ThrowErrorException(error);
    }
}

void NUV_UValDict::WriteTextFile(const std::string& file) const {
    // The text is made before the file is opened, since opening truncates the old contents.
    std::string text = WriteText();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The flush brings out write failures that buffering would otherwise hide until the stream is
    // destroyed.
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
        NUV_ThrowError(ERR_SCAN_FILE_ACCESS, "<<file>>", file);
}

void NUV_I18nDef2Dict(NUV_UValDict* dict, const char* key, const char* text) {
    if (dict == nullptr || key == nullptr) return;
    // A key "+++a/b" is defined under the path "a/b"; a text already there is replaced, and a null
    // text is stored as empty.
    NUV_DictPath path(NUV_KeyName(key));
    dict->DefineUVal(path, kNuvUValText, 1);
    dict->SetValue(path, text != nullptr ? text : "");
}
