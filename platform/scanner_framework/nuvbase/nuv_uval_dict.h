// The framework's typed dictionary: values of a few types, each an array of a fixed dimension,
// under slash-separated paths, kept in the order they were defined.
#ifndef NUV_UVAL_DICT_H
#define NUV_UVAL_DICT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum NUV_UValType : int {
    kNuvUValInt16 = 5,
    kNuvUValInteger = 6,
    kNuvUValTime = 7, // milliseconds
    kNuvUValText = 10,
};

// The largest dimension a value may have.
inline constexpr size_t kNuvMaxUValDimension = 65536;

// A path: components of letters, digits and "_.+-", joined by '/'.
class NUV_DictPath {
  public:
    NUV_DictPath(const char* path) : path_(path) {}
    NUV_DictPath(std::string path) : path_(std::move(path)) {}
    NUV_DictPath(std::string_view path) : path_(path) {}
    NUV_DictPath operator/(std::string_view component) const {
        return path_ + "/" + std::string(component);
    }
    const std::string& Text() const { return path_; }
    bool IsValid() const;

  private:
    std::string path_;
};

struct NUV_UVal {
    std::string path;
    int type = kNuvUValInteger;
    std::vector<int64_t> numbers;   // the elements of a number type
    std::vector<std::string> texts; // the elements of a text
    size_t Dimension() const { return type == kNuvUValText ? texts.size() : numbers.size(); }
    bool operator==(const NUV_UVal&) const = default;
};

class NUV_UValDict {
  public:
    // Missing paths, wrong types and indices past the dimension answer the default.
    int64_t GetValue(const NUV_DictPath& path, int64_t def, size_t index = 0) const;
    int GetValue(const NUV_DictPath& path, int def, size_t index = 0) const;
    std::string GetValue(const NUV_DictPath& path, const std::string& def, size_t index = 0) const;
    std::string GetValue(const NUV_DictPath& path, const char* def, size_t index = 0) const;

    // Defines (or redefines, dropping old elements) a value of zeros or empty texts. A bad
    // path, type or dimension raises ERR_SCAN_DICTIONARY_VALUE.
    void DefineUVal(const NUV_DictPath& path, int type, size_t dimension);
    // Sets one element of a defined value; an undefined path, a wrong type, an index past the
    // dimension or a number outside the type's range raises ERR_SCAN_DICTIONARY_VALUE.
    void SetValue(const NUV_DictPath& path, int64_t value, size_t index = 0);
    void SetValue(const NUV_DictPath& path, std::string_view value, size_t index = 0);
    void SetValue(const NUV_DictPath& path, const char* value, size_t index = 0) {
        SetValue(path, std::string_view(value), index);
    }

    // -1 when the path is not defined.
    long GetUValDimension(const NUV_DictPath& path) const;
    int GetUValType(const NUV_DictPath& path) const; // 0 when not defined
    bool Contains(const NUV_DictPath& path) const { return Find(path) != nullptr; }
    const std::vector<NUV_UVal>& Values() const { return values_; }
    size_t Size() const { return values_.size(); }
    void Clear();
    bool operator==(const NUV_UValDict& other) const { return values_ == other.values_; }

    // The text form (see nuv_uval_text.h). A failed read leaves the dictionary as it was and
    // raises ERR_SCAN_DICTIONARY_SYNTAX (or ERR_SCAN_FILE_ACCESS for a file).
    void ReadText(std::string_view text);
    std::string WriteText() const;
    void ReadTextFile(const std::string& file);
    void WriteTextFile(const std::string& file) const;

  private:
    const NUV_UVal* Find(const NUV_DictPath& path) const;
    NUV_UVal& Element(const NUV_DictPath& path, int type, size_t index);

    std::vector<NUV_UVal> values_;
    std::unordered_map<std::string, size_t> index_;
};

// Defines a message key's text in a dictionary, under the key's name without "+++".
void NUV_I18nDef2Dict(NUV_UValDict* dict, const char* key, const char* text);

// Whether a number fits a number type.
bool NUV_UValInRange(int type, int64_t value);

#endif
