// The printer target's stimulus file: the device values of the patches of an IT8.7/3 file that
// holds only measurements, matched by location name.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/it8/it8_keywords.h"
#include "kro311/profiles/it8/it8_reader.h"
#include "kro311/profiles/it8/it8_tokens.h"

namespace kro {
namespace {

// Pointers of the texts, for FindNameNoCase.
std::vector<const char*> TextsOf(const std::vector<std::string>& list, int64_t count) {
    // The pointers borrow from the strings of the list, which must outlive the result and stay
    // unchanged. The count is held between 0 and the list's size: 300 asked of 264 texts gives
    // 264.
    std::vector<const char*> texts;
    const size_t n = static_cast<size_t>(
        std::min<int64_t>(std::max<int64_t>(count, 0), static_cast<int64_t>(list.size())));
    texts.reserve(n);
    for (size_t i = 0; i < n; ++i)
        texts.push_back(list[i].c_str());
    return texts;
}

int32_t Find(const std::string& name, const std::vector<const char*>& texts) {
    return FindNameNoCase(name.c_str(), texts.data(), static_cast<int64_t>(texts.size()));
}

bool StartsUpper(const std::string& text) {
    return !text.empty() && std::isupper(static_cast<unsigned char>(text[0])) != 0;
}

// A stimulus-file name among the caller's locations, with the leading zeros the two lists may
// write differently.
int32_t FindFileName(const std::string& name, const std::vector<const char*>& locations) {
    // The name as written goes first, so an exact match wins over a padded one. After that "A1"
    // tries "0A1" and "00A1", "00A1" tries "0A1" and "A1", and "1A" tries "01A"; a name starting
    // with a lower-case letter gets no second try.
    int32_t found = Find(name, locations);
    if (found >= 0 || name.empty()) return found;
    if (StartsUpper(name)) {
        found = Find("0" + name, locations);
        if (found < 0) found = Find("00" + name, locations);
    } else if (name[0] == '0') {
        const std::string rest = name.substr(1);
        found = Find(rest, locations);
        if (found < 0 && !rest.empty() && rest[0] == '0') found = Find(rest.substr(1), locations);
    } else if (name[0] >= '1' && name[0] <= '9') {
        found = Find("0" + name, locations);
    }
    return found;
}

int32_t FindLocation(const std::string& text, const std::vector<const char*>& fileNames) {
    // The search runs the other way here, from a caller's location to the names the file gave,
    // with one zero added or removed: "A1" also tries "0A1", and "0A1" also tries "A1".
    int32_t found = Find(text, fileNames);
    if (found >= 0 || text.empty()) return found;
    if (StartsUpper(text)) return Find("0" + text, fileNames);
    if (text[0] == '0') return Find(text.substr(1), fileNames);
    return -1;
}

// The token already held is not tested, and the keyword found is left in it. A file without the
// keyword ends the loop too, as ReadIt8Token raises kKroErrorSyntax at the end of the stream.
void SkipTo(It8TokenReader* reader, It8Token* token, int32_t keyword) {
    do {
        ReadIt8Token(reader, token);
    } while (!IsIt8Keyword(*token, keyword));
}

} // namespace

void ReadIt873StimulusFile(kroobject* library, kroobject* table,
                           const std::vector<std::string>& locations, int64_t rowCount) {
    LibraryContext* context = library->context;
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(kIt873StimulusFile).Word(kObjectKindKey).Int(kKroKindTargets);
    keys.Word(kFileFormKey).Int(kFormIt8);
    OpenedObjectFile opened;
    OpenObjectFile(kObjectFileRead, keys.List(), &opened, context);
    StreamPtr stream(opened.io.stream, StreamCloser(context));
    // Declared after the stream so that it is destroyed first: its destructor puts the stream's
    // own operations back, which needs the stream still open.
    It8TokenReader reader(stream.get(), context);
    It8Token token;
    TableData* data = TableDataOf(table);
    const int64_t samples = data->arraylength;
    const std::vector<const char*> wanted = TextsOf(locations, rowCount);

    SkipTo(&reader, &token, kIt8BeginDataFormat);
    int32_t cmyk[4] = {-1, -1, -1, -1};
    int32_t nameColumn = -1;
    int32_t columns = 0;
    // Unknown names advance the column count too, so that the positions match the data rows. A
    // format of location, C, M, Y, K gives nameColumn 0, cmyk {1, 2, 3, 4} and columns 5.
    for (;; ++columns) {
        ReadIt8Token(&reader, &token);
        if (IsIt8Keyword(token, kIt8EndDataFormat)) break;
        if (token.kind != kIt8TokenKeyword) continue;
        if (token.keyword >= kIt8CmykC && token.keyword <= kIt8CmykK)
            cmyk[token.keyword - kIt8CmykC] = columns;
        else if (token.keyword == kIt8SampleLoc)
            nameColumn = columns;
    }
    for (int32_t column : cmyk)
        if (column < 0) RaiseError(kKroErrorSyntax, context);
    if (nameColumn < 0) RaiseError(kKroErrorSyntax, context);

    SkipTo(&reader, &token, kIt8BeginData);
    std::vector<std::string> fileNames;
    // One row; false at the END_DATA that stands where a row begins.
    auto readRow = [&] {
        float values[4] = {};
        std::string name;
        // Rows are cut by token count, not by line breaks, which the tokenizer treats as blanks; a
        // row may therefore span lines.
        for (int32_t column = 0; column < columns; ++column) {
            ReadIt8Token(&reader, &token);
            if (column == 0 && IsIt8Keyword(token, kIt8EndData)) return false;
            if (column == nameColumn) name = token.text;
            for (int32_t c = 0; c < 4; ++c) {
                if (column != cmyk[c]) continue;
                if (token.kind != kIt8TokenNumber) RaiseError(kKroErrorSyntax, context);
                values[c] = token.number;
            }
        }
        if (name.empty()) RaiseError(kKroErrorSyntax, context);
        // Names without a matching location are kept as well; the pass after the rows searches
        // this list.
        fileNames.push_back(name);
        const int32_t sample = FindFileName(name, wanted);
        // The location list may be longer than the table, hence the bound. If two rows match one
        // sample, the later one wins.
        if (sample >= 0 && sample < samples)
            for (int32_t c = 0; c < std::min(4, data->stimulusDimension); ++c)
                data->stimulusArrays[c][sample] = values[c];
        return true;
    };
    while (readRow()) {
    }
    // Pointers are taken only once all rows are in, because a growing vector moves its strings and
    // would leave earlier pointers dangling.
    const std::vector<const char*> named =
        TextsOf(fileNames, static_cast<int64_t>(fileNames.size()));
    for (size_t i = 0; i < wanted.size() && static_cast<int64_t>(i) < samples; ++i) {
        // Samples the file named keep their values; the others get -1 on the response side as
        // well, replacing their measurements.
        if (FindLocation(wanted[i], named) >= 0) continue;
        for (int32_t c = 0; c < data->stimulusDimension; ++c)
            data->stimulusArrays[c][i] = -1.0f;
        for (int32_t c = 0; c < data->responseDimension; ++c)
            data->responseArrays[c][i] = -1.0f;
    }
}

} // namespace kro
