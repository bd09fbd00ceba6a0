// Scanner-target Tables as IT8.7/1 and IT8.7/2 files: the reader's input format with XYZ
// columns only.
#include <cstdio>
#include <cstring>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/text/colon_field.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/it8/it8_keywords.h"
#include "kro311/profiles/it8/it8_reader.h"

namespace kro {
namespace {

// The two array lengths the writer accepts: 264 is the grid of 12 rows by 22 columns, and 288 is
// the same grid followed by 24 grey steps, so sample 264 is the first grey.
constexpr int32_t kGridSamples = 264;
constexpr int32_t kGreySamples = 288;

// Passes each piece straight to the stream through Text, which adds no separator of its own.
// Quoted and Values finish their line; after Keyword the caller must write the space or line end.
// Stream and context are borrowed and must outlive the writer.
class LineWriter {
  public:
    LineWriter(Stream* stream, LibraryContext* context) : stream_(stream), context_(context) {}
    void Text(const std::string& text) {
        WriteStreamBytes(stream_, text.data(), static_cast<int64_t>(text.size()), context_);
    }
    void Keyword(int32_t index) { Text(It8KeywordText(context_, index)); }
    // A keyword and its value in quotes; a quote inside the value is doubled, as the reader
    // takes it.
    void Quoted(int32_t keyword, const char* value) {
        std::string line = It8KeywordText(context_, keyword);
        line += " \"";
        for (const char* at = value; *at != 0; ++at) {
            if (*at == '"') line += '"';
            line += *at;
        }
        line += "\"\n";
        Text(line);
    }
    void Values(const TableData& data, int32_t sample) {
        char number[64];
        for (int32_t c = 0; c < 3; ++c) {
            // The largest float takes 39 digits before the point, so with sign, point, six
            // decimals, tab and terminator it needs 49 of the 64 bytes.
            std::snprintf(number, sizeof number, "%.6f\t", double(data.stimulusArrays[c][sample]));
            Text(number);
        }
        Text("\n");
    }

  private:
    Stream* stream_;
    LibraryContext* context_;
};

// Stops at the first zero byte or at the field's size, so a text that fills its field without a
// terminator is not read past its end.
std::string Field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

} // namespace

// The checks on class, length, medium and layout all come before the first output, so an object
// they refuse leaves no partial file in the stream.
void WriteIt8TargetFile(Stream* stream, kroobject* object, LibraryContext* context) {
    SetContextErrorCode(context, 0);
    CopyIt8KeywordTable(context);
    if (object->typeId != kTableTypeId || object->lockedData == nullptr)
        RaiseError(kKroErrorNotSuitable, context);
    const TableData& data = *TableDataOf(object);
    const ColorInfo& info = data.info;
    if (data.arraylength != kGridSamples && data.arraylength != kGreySamples)
        RaiseError(kKroErrorNotSuitable, context);
    // Only two media pass, which lets the heading below choose its keyword with a single test.
    const uint32_t medium = info.stimulusCodes[kColorInfoModeCode];
    if (medium != kTransparentCode && medium != kReflectiveCode)
        RaiseError(kKroErrorNotSuitable, context);
    // The values are read as floats from three stimulus channels.
    if (TableIsPacked(object->flags) || data.stimulusDimension < 3)
        RaiseError(kKroErrorNotSuitable, context);

    LineWriter out(stream, context);
    out.Keyword(medium == kTransparentCode ? kIt8Transparent : kIt8Reflective);
    out.Text("\n");
    const std::string creator = Field(info.creator, sizeof info.creator);
    const std::string description = Field(info.info, sizeof info.info);
    const std::string comment = Field(info.comment, sizeof info.comment);
    const std::string stimulus = Field(info.stimulusName, sizeof info.stimulusName);
    // An empty text leaves out its whole line rather than writing an empty pair of quotes.
    if (!creator.empty()) out.Quoted(kIt8Originator, creator.c_str());
    if (!description.empty()) out.Quoted(kIt8Descriptor, description.c_str());
    char material[kColorInfoTextSize + 1];
    // The buffer is used only when the call returns 0; otherwise the material line is left out.
    if (GetColonField(stimulus.c_str(), 2, material, sizeof material) == 0)
        out.Quoted(kIt8Material, material);
    out.Text("MANUFACTURER \"Kelm\"\n");
    if (info.dateCode != 0) {
        char date[128];
        // The format brings its own leading space, quotes and line end, so the date completes the
        // line the keyword starts.
        FormatDate(date, sizeof date, info.dateCode, " \"%Y:%m\"\n");
        out.Keyword(kIt8ProdDate);
        out.Text(date);
    }
    if (!comment.empty()) out.Quoted(kIt8Serial, comment.c_str());
    // The 4 must agree with the keywords listed below and with each data row: one id and the three
    // numbers from Values.
    out.Keyword(kIt8NumberOfFields);
    out.Text(" 4\n");
    out.Keyword(kIt8BeginDataFormat);
    out.Text("\n");
    for (int32_t keyword : {kIt8SampleId, kIt8XyzX, kIt8XyzY, kIt8XyzZ}) {
        out.Keyword(keyword);
        out.Text(" ");
    }
    out.Text("\n");
    out.Keyword(kIt8EndDataFormat);
    out.Text("\n");
    out.Keyword(kIt8NumberOfSets);
    out.Text(data.arraylength == kGreySamples ? " 288\n" : " 264\n");
    out.Keyword(kIt8BeginData);
    out.Text("\n");
    char id[16];
    // Samples are stored row by row while columns count from 1: C5 is row 2, column 5, so 22 * 2 +
    // 5 - 1 = 48, and the last patch, L22, is 263.
    for (int32_t row = 0; row < 12; ++row) {
        for (int32_t column = 1; column <= 22; ++column) {
            std::snprintf(id, sizeof id, "%c%0d\t", 'A' + row, column);
            out.Text(id);
            out.Values(data, 22 * row + column - 1);
        }
    }
    if (data.arraylength == kGreySamples) {
        // Grey ids count from 0, so GS0 takes sample 264 and GS23 takes 287, the last of the
        // longer table.
        for (int32_t n = 0; n < 24; ++n) {
            std::snprintf(id, sizeof id, "GS%0d\t", n);
            out.Text(id);
            out.Values(data, kGridSamples + n);
        }
    }
    out.Keyword(kIt8EndData);
    out.Text("\n");
}

} // namespace kro
