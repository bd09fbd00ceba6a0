// The IT8.7 measurement file reader: identifier, header, column list, rows, layout mode and
// the completion of the target's header.
#include "kro311/profiles/it8/it8_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/objects/tables/table_utilities.h"
#include "kro311/profiles/it8/it8_keywords.h"
#include "kro311/profiles/it8/it8_samples.h"
#include "kro311/profiles/it8/it8_tokens.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {
namespace {

namespace cs = color_space;

// Reads a measurement file in one pass into a new Table or into a VarList handed in.
// ReadIt8TargetFile drives an It8Read, whose fields carry the state between steps: Identify
// settles the form and the default size, MakeTable creates the storage, and ReadHeader dispatches
// on keywords until the data block. There EnterData checks the columns that ReadColumns noted and
// ReadRows passes each finished row to StoreRow. Complete then writes the names, codes and ranges,
// which depend on what was seen before. A syntax error at any step raises and unwinds to the
// cleanup in ReadIt8TargetFile.
constexpr int32_t kScannerSamples = 288;
constexpr int32_t kPrinterSamples = 928;
// A printer file's table starts at the IT8.7/3 chart's size and doubles for the rows past it (a
// larger chart, a chart measured twice), up to this many rows (28 MB of values).
constexpr int32_t kMostPrinterRows = 1 << 20;
constexpr size_t kNameLimit = kColorInfoTextSize - 1;

// A file whose first word equals name, case included, is read through the layout object file of
// that row; channels is the number of device channels of the table made for it.
struct MakerTarget {
    const char* name;
    const char* layout;
    int32_t channels;
};
constexpr MakerTarget kMakerTargets[] = {
    {"Kelm.CMY/10", "KelmCMY10.lay", 4},         {"Kelm.RGB/9", "KelmRGB9.lay", 3},
    {"Kelm.CMYK/6", "KelmCMYK6.lay", 4},         {"KelmCustomRGB", "KelmCustomRGB.lay", 3},
    {"KelmCustomCMYK", "KelmCustomCMYK.lay", 4},
};

// Cuts text to size - 1 characters and always ends it with a null, so size must be at least 1.
void CopyText(char* into, size_t size, const std::string& text) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(into, text.data(), length);
    into[length] = 0;
}

// strnlen bounds the scan, so the result still fits an info text field with its closing null.
std::string Limited(const char* text) {
    return std::string(text, strnlen(text, kNameLimit));
}

// One read: what the file declared, where the values go, and what was stored.
struct It8Read {
    LibraryContext* context = nullptr;
    kroobject* library = nullptr;
    kroobject* target = nullptr;
    // With 0 the header and column list are read but no rows; Complete still fills in the header.
    int32_t readData = 1;
    std::unique_ptr<It8TokenReader> tokens;
    It8Token token;

    int32_t identifier = 0; // kIt8Transparent, kIt8Reflective or kIt8Printer
    // Rows are matched to patches by name instead of by number or order; set for a maker target
    // and for a VarList handed in.
    bool layoutMode = false;
    bool givenList = false; // the target is a VarList handed in
    const MakerTarget* maker = nullptr;
    // Owned by the read when a maker target loads it; the array entries fetched from it below are
    // valid until it is released.
    kroobject layout{};
    kroobject table{}; // the Table being made (not for a handed-in VarList)

    // Column positions count from 0, and -1 means the file does not list that column.
    int32_t sampleIdColumn = -1;
    int32_t locationColumn = -1;
    int32_t xyzColumns[3] = {-1, -1, -1};
    int32_t labColumns[3] = {-1, -1, -1};
    int32_t deviceColumns[4] = {-1, -1, -1, -1};
    int32_t columnCount = 0;
    bool hasXyz = false;
    bool hasDevice = false;
    bool hasRgb = false;

    // The number of rows foreseen, first from the form or the layout and then from NUMBER_OF_SETS;
    // it sizes a maker table and the reserve for locations, but does not limit the rows read.
    int64_t expected = 0;
    // Counts the rows passed to StoreRow, including those it skips. In a printer file without a
    // layout it is also the index of the next row.
    int64_t stored = 0;
    bool rowsRead = false;
    std::vector<std::string> locations;
    std::string instrument;
    std::string material;
    std::string printerName;
    bool instrumentRead = false;
    bool printerNameRead = false;
    uint32_t medium = kReflectiveCode;
    uint32_t device = 0;
    uint32_t deviceSpace = 0;

    // Layout mode: the entries the rows fill, and the run of patches of the page being read.
    ArrayDescriptor* colorimetricEntry = nullptr;
    ArrayDescriptor* marks = nullptr;
    ArrayDescriptor* names = nullptr;
    ArrayDescriptor* places = nullptr;
    ArrayDescriptor* layoutDevice = nullptr;
    // The patches runFirst up to, but not including, runEnd belong to the page being read;
    // rowMeans has one entry for each, starting at runFirst.
    int64_t runFirst = 0;
    int64_t runEnd = 0;
    // Rows naming one patch of the run: the patch takes the mean of their colours.
    std::vector<RepeatedColorMean> rowMeans;

    // For a new table this needs MakeTable to have run, since the header lines are written
    // straight into the table's info.
    ColorInfo& Info() {
        return givenList ? VarListDataOf(target)->info : TableDataOf(&table)->info;
    }
    bool Scanner() const { return identifier != kIt8Printer; }
    // A file that measured Lab only (Argyll's reference charts): the table holds XYZ, so its
    // colours are taken to XYZ (0..100) under D50, the illuminant the charts are measured for.
    // A layout keeps a Lab entry of its own and takes the values as they are.
    bool LabOnly() const {
        // Part of a Lab set does not count, and a file with both kinds of value is taken by its
        // XYZ.
        return !hasXyz && labColumns[0] >= 0 && labColumns[1] >= 0 && labColumns[2] >= 0;
    }
    void LabRowToXyz(const float* lab, float* xyz) const {
        if (layoutMode) {
            std::copy(lab, lab + 3, xyz);
            return;
        }
        // The white is scaled to Y = 100, so Lab 100, 0, 0 comes out as the D50 white itself, with
        // Y at 100.
        double x = 0, y = 0, z = 0;
        LabToXyz(lab[0], lab[1], lab[2], kD50White[0] * 100.0, 100.0, kD50White[2] * 100.0, &x, &y,
                 &z);
        xyz[0] = static_cast<float>(x);
        xyz[1] = static_cast<float>(y);
        xyz[2] = static_cast<float>(z);
    }

    void Next() { ReadIt8Token(tokens.get(), &token); }
    [[noreturn]] void Syntax() { RaiseError(kKroErrorSyntax, context, Refusal::kIt8Syntax); }

    void Identify();
    void MakeTable();
    void ReadHeader();
    void ReadColumns();
    void EnterData();
    void PreparePage();
    void ReadRows();
    void StoreRow(const float (&xyz)[3], const float (&deviceValues)[4], int64_t sampleId,
                  const std::string& name);
    void MeanOfRows(int64_t index, const float (&color)[3], float (&stored)[3]);
    void GrowTable();
    int64_t MatchName(std::string name);
    void Complete();
};

ArrayDescriptor* EntryOf(VarListData* data, uint32_t code) {
    const int32_t index = FindVarListEntry(*data, code);
    return index < 0 ? nullptr : &data->arrays[index];
}

// Reads the first word, which decides the form, the defaults and, for a maker target, the layout.
// It must run before MakeTable, which takes its shape from these results.
void It8Read::Identify() {
    Next();
    if (!givenList) {
        for (const MakerTarget& row : kMakerTargets) {
            if (std::strcmp(token.text, row.name) != 0) continue;
            maker = &row;
            AttributeArguments keys;
            keys.Word(kObjectNameKey).Text(row.layout).Word(kObjectKindKey).Int(kKroKindSetup);
            keys.Word(kFileFormKey).Int(kFormBinary);
            AttributeList list = keys.List();
            LoadObjectInto(library, &layout, &list);
            // Raising here leaves the loaded object in layout, where the cleanup of
            // ReadIt8TargetFile releases it.
            if (layout.typeId != kVarListClassId) RaiseError(kKroErrorWrongClass, context);
            layoutMode = true;
            break;
        }
    }
    layoutMode = layoutMode || givenList;
    // This holds for maker names too: the token reader must have classed the word as one of the
    // first three keywords, or the file is refused.
    if (token.kind != kIt8TokenKeyword || token.keyword > kIt8Printer) Syntax();
    identifier = token.keyword;
    switch (identifier) {
    case kIt8Transparent:
        instrument = "SpectrascanPR702AM";
        medium = kTransparentCode;
        expected = kScannerSamples;
        break;
    case kIt8Reflective:
        instrument = "Gretag SPM-100";
        medium = kReflectiveCode;
        expected = kScannerSamples;
        break;
    default:
        expected = kPrinterSamples;
        medium = kReflectiveCode;
        device = kPrinterDeviceCode;
        deviceSpace = cs::kCMYK;
        break;
    }
    if (identifier != kIt8Printer) material = "Vededovud";
    // A layout describes one chart, so its stimulus name must equal the file's first word. The
    // device class and colour space then come from the layout instead of the CMYK defaults set
    // above.
    if (identifier == kIt8Printer && layoutMode) {
        VarListData* source = VarListDataOf(givenList ? target : &layout);
        if (std::strncmp(source->info.stimulusName, token.text, kColorInfoTextSize) != 0) Syntax();
        device = source->info.stimulusCodes[kColorInfoClassCode];
        deviceSpace = source->info.stimulusCodes[kColorInfoSpaceCode];
        if (maker != nullptr) {
            // The first array's length becomes the row count of the table; a layout without arrays
            // gives 0.
            const ArrayDescriptor* first = source->count > 0 ? &source->arrays[0] : nullptr;
            expected = first != nullptr ? first->samples : 0;
        }
    }
}

// Creates the table with its stimulus dimension, response dimension and row count, in that order.
// A scanner chart has XYZ as stimulus and RGB as response; a printer chart has the device values
// as stimulus and XYZ as response. EnterData narrows the shape once the columns are known.
void It8Read::MakeTable() {
    if (givenList) return;
    TableShape shape;
    if (maker != nullptr) {
        shape = {maker->channels, 3, static_cast<int32_t>(expected)};
    } else if (Scanner()) {
        shape = {3, 3, kScannerSamples};
    } else {
        shape = {4, 3, kPrinterSamples};
    }
    // The leading 9 matches the arguments after it: library, type, handle and three pairs of key
    // and value.
    CreateObjectKeys(9, library, kTableTypeId, &table, kTableStimulusDimensionKey,
                     shape.stimulusDimension, kTableResponseDimensionKey, shape.responseDimension,
                     kTableArraylengthKey, shape.arraylength);
    TableData* data = TableDataOf(&table);
    // Patches no row names keep -1 in their measured values, so they can be told apart.
    if (maker == nullptr && Scanner()) {
        for (int32_t c = 0; c < 3; ++c)
            std::fill_n(data->stimulusArrays[c], shape.arraylength, -1.0f);
    } else if (maker != nullptr && maker->channels == 3) {
        for (int32_t c = 0; c < 3; ++c)
            std::fill_n(data->responseArrays[c], shape.arraylength, -1.0f);
    }
}

// Takes one keyword at a time, and each case consumes its own value, so a case that failed to call
// Next would leave the value to be read as the next keyword. The loop ends at the data block;
// nothing behind that block is read.
void It8Read::ReadHeader() {
    for (;;) {
        Next();
        if (token.kind != kIt8TokenKeyword) {
            // A word on its own outside the list is skipped; what follows must be a keyword.
            Next();
            if (token.kind != kIt8TokenKeyword) Syntax();
        }
        const int32_t keyword = token.keyword;
        switch (keyword) {
        case kIt8Originator:
            Next();
            CopyText(Info().creator, sizeof Info().creator, token.text);
            break;
        case kIt8Descriptor:
        case kIt8Created:
        case kIt8Manufacturer:
        case kIt8KeywordKeyword:
        case kIt8NumberOfFields:
        case kIt8MeasurementSource:
        case kIt8PrintConditions:
        case kIt8Illuminant:
        case kIt8Observer:
        case kIt8FilterStatus:
            // The value is consumed and dropped; without this step it would be taken for a stray
            // word.
            Next();
            break;
        case kIt8ProdDate: {
            Next();
            // The file gives year and month, and the day is added for the parser: "1998:03"
            // becomes "1998:03:01". A date that does not parse to a positive time leaves the date
            // code alone.
            const std::string date = std::string(token.text) + ":01";
            const int64_t time = ParseDate(date.c_str(), "%Y:%m:%d");
            if (time > 0) Info().dateCode = ToDateCode(time);
            break;
        }
        case kIt8Serial:
            Next();
            CopyText(Info().comment, sizeof Info().comment, token.text);
            break;
        case kIt8Material:
            Next();
            // In a printer file the value is consumed without effect, as its names are built
            // without a material.
            if (Scanner()) material = Limited(token.text);
            break;
        case kIt8NumberOfSets:
            Next();
            // Only a hint: the lists grow with the rows that come.
            if (token.kind == kIt8TokenNumber && std::isfinite(token.number))
                expected = static_cast<int64_t>(std::clamp(token.number, 0.0f, 1.0e6f));
            break;
        case kIt8Instrumentation: {
            Next();
            std::string text = Limited(token.text);
            if (!Scanner()) {
                // The text is edited in place as a C string, and the resize after it cuts the
                // string at its first null, dropping the one added here.
                text.push_back(0);
                ExtractKeywordValue(text.data(), "Spectrofotometer");
                ExtractKeywordValue(text.data(), "Automatische spectrofotometer");
                text.resize(std::strlen(text.c_str()));
            }
            instrument = text;
            // Tells a name the file gave from the default set in Identify; Complete writes a
            // printer file's response name only in the first case.
            instrumentRead = true;
            break;
        }
        case kIt8PrinterName:
            Next();
            // In a scanner file this line and INSTRUMENTATION fill the same field, so the later
            // one wins. In a printer file it names the stimulus side.
            if (Scanner()) {
                instrument = Limited(token.text);
                instrumentRead = true;
            } else {
                printerName = Limited(token.text);
                printerNameRead = true;
            }
            break;
        case kIt8BeginDataFormat:
            ReadColumns();
            break;
        case kIt8BeginData:
            EnterData();
            Complete();
            return;
        default:
            // Reached by keywords that have no place in a header, such as END_DATA before any
            // BEGIN_DATA.
            Syntax();
        }
    }
}

// Notes at which position each known column stands. The position is what ReadRows compares with,
// so it has to advance for every token up to END_DATA_FORMAT.
void It8Read::ReadColumns() {
    for (int32_t column = 0;; ++column) {
        Next();
        if (IsIt8Keyword(token, kIt8EndDataFormat)) return;
        columnCount = column + 1;
        // Unknown columns still count in columnCount; skipping them there would shift the values
        // of all later columns.
        if (token.kind != kIt8TokenKeyword) continue;
        const int32_t keyword = token.keyword;
        switch (keyword) {
        case kIt8SampleId:
            sampleIdColumn = column;
            break;
        case kIt8SampleLoc:
            locationColumn = column;
            break;
        case kIt8XyzX:
        case kIt8XyzY:
        case kIt8XyzZ:
            // The enum keeps X, Y and Z adjacent, so the difference is the channel: XYZ_Y gives 19
            // - 18 = 1. The Lab, CMYK and RGB cases rely on the same order.
            xyzColumns[keyword - kIt8XyzX] = column;
            hasXyz = hasXyz || keyword == kIt8XyzX;
            break;
        case kIt8LabL:
        case kIt8LabA:
        case kIt8LabB:
            labColumns[keyword - kIt8LabL] = column;
            break;
        case kIt8CmykC:
        case kIt8CmykM:
        case kIt8CmykY:
        case kIt8CmykK:
            if (keyword == kIt8CmykC) {
                hasDevice = true;
                // A layout has already fixed the device space in Identify, so the file's columns
                // do not override it.
                if (!layoutMode) deviceSpace = cs::kCMYK;
            }
            // Scanner files keep no CMYK values: their table has no place for a fourth channel.
            if (!Scanner()) deviceColumns[keyword - kIt8CmykC] = column;
            break;
        case kIt8RgbR:
        case kIt8RgbG:
        case kIt8RgbB:
            if (keyword == kIt8RgbR) {
                hasDevice = true;
                hasRgb = true;
                if (!layoutMode) deviceSpace = cs::kRGB;
            }
            // RGB shares the first three slots with CMYK; deviceSpace tells which set they hold.
            deviceColumns[keyword - kIt8RgbR] = column;
            break;
        default:
            break;
        }
    }
}

// Settles what depends on the complete column list before any row is stored: the location column,
// the device set and the table's final shape.
void It8Read::EnterData() {
    // Without a SAMPLE_LOC column the second one, position 1, is taken as the location.
    if (locationColumn < 0) locationColumn = 1;
    // A printer file gives all of its device values or none (the stimulus file then gives
    // them): a part of a set would be read as zeros, or send the reader to the stimulus file
    // for a set the file half declares.
    if (!Scanner() && !layoutMode) {
        // RGB_R and RGB_G alone give 2 of the 3 needed and are refused; no device column at all
        // passes.
        const int32_t needed = deviceSpace == cs::kRGB ? 3 : 4;
        const int32_t given =
            int32_t(std::count_if(std::begin(deviceColumns), std::begin(deviceColumns) + needed,
                                  [](int32_t column) { return column >= 0; }));
        const bool any = std::any_of(std::begin(deviceColumns), std::end(deviceColumns),
                                     [](int32_t column) { return column >= 0; });
        if (any && given != needed) Syntax();
    }
    if (layoutMode) {
        if (readData != 0) PreparePage();
    } else if (!Scanner() && deviceSpace == cs::kRGB) {
        // MakeTable assumed four ink channels; an RGB printer file needs three, and Complete later
        // derives the range of the values from this count.
        TableShape shape{3, 3, TableDataOf(&table)->arraylength};
        ShrinkTable(&table, shape);
    } else if (Scanner() && deviceSpace != cs::kRGB) {
        // A scanner file without RGB has measured values only, so the response side is dropped to
        // 0 channels.
        TableShape shape{3, 0, TableDataOf(&table)->arraylength};
        ShrinkTable(&table, shape);
    }
    // The cap keeps a large declared count from reserving memory for rows that may not come; the
    // list still grows past 4096.
    locations.reserve(static_cast<size_t>(std::min<int64_t>(expected, 4096)));
    if (readData == 0) return;
    // A block without columns has no row end.
    if (columnCount == 0) Syntax();
    ReadRows();
}

// Finds the arrays that rows will fill and the patches of the current page, then resets those
// patches to an unmeasured state. It must run before ReadRows, because MatchName searches the run
// set here.
void It8Read::PreparePage() {
    VarListData* source = VarListDataOf(givenList ? target : &layout);
    ObjectArrays response;
    if (maker != nullptr) {
        GetTableArrays(&table, &response, false);
        colorimetricEntry = &response.descriptor;
    } else {
        // The entry is fetched before its key changes, so lab still points at it when the file
        // brings XYZ. On a later page it is no longer found as Lab and the lookup under XYZ takes
        // over.
        ArrayDescriptor* lab = EntryOf(source, cs::kLab);
        if (hasXyz) {
            const int32_t index = FindVarListEntry(*source, cs::kLab);
            if (index >= 0)
                source->keys[index] = cs::kXYZ;
            else
                lab = EntryOf(source, cs::kXYZ);
        }
        colorimetricEntry = lab;
    }
    marks = EntryOf(source, kPatchMarkCode);
    names = EntryOf(source, cs::kColorName);
    places = EntryOf(source, kLocationCode);
    layoutDevice = maker != nullptr ? EntryOf(source, deviceSpace) : nullptr;
    // The rows write through these pointers without testing them again, so a missing entry or too
    // few channels must stop the read here.
    if (colorimetricEntry == nullptr || colorimetricEntry->channels < 3 || marks == nullptr ||
        names == nullptr || names->sampleType != kArrayRecord || places == nullptr ||
        places->channels < 4 || (maker != nullptr && layoutDevice == nullptr))
        RaiseError(kKroErrorBadArgument, context);
    if (hasXyz) {
        for (int32_t c = 0; c < 3; ++c) {
            colorimetricEntry->minima[c] = 0.0f;
            colorimetricEntry->maxima[c] = 100.0f;
        }
    }
    // The fourth maximum of the location array serves as a page counter, moved on by one with each
    // page read. With 2 there and pages 1, 1, 2, 2, 3 in channel 0, the run is patches 2 up to 4
    // and the counter becomes 3.
    const float pageValue = places->maxima[3];
    const int64_t page = std::isfinite(pageValue) ? static_cast<int64_t>(pageValue) : -1;
    places->maxima[3] = pageValue + 1.0f;
    // The shortest of the four arrays sets the limit, so an index in the run is valid in each of
    // them.
    const int64_t patches = std::min<int64_t>(
        {places->samples, marks->samples, names->samples, colorimetricEntry->samples});
    runFirst = 0;
    while (runFirst < patches && static_cast<int64_t>(It8SampleValue(*places, 0, runFirst)) != page)
        ++runFirst;
    runEnd = runFirst;
    while (runEnd < patches && static_cast<int64_t>(It8SampleValue(*places, 0, runEnd)) == page)
        ++runEnd;
    rowMeans.assign(static_cast<size_t>(runEnd - runFirst), RepeatedColorMean{});
    const float defaults[2][3] = {
        {float(kD50White[0] * 100.0), 100.0f, float(kD50White[2] * 100.0)}, {100.0f, 0.0f, 0.0f}};
    // Each patch of the page starts as white and marked empty; MatchName clears the mark when a
    // row names it, so patches left out remain recognisable.
    for (int64_t s = runFirst; s < runEnd; ++s) {
        StoreIt8Sample(*marks, 0, s, static_cast<float>(kEmptyMarkCode));
        for (int32_t c = 0; c < 3; ++c)
            StoreIt8Sample(*colorimetricEntry, c, s, defaults[hasXyz ? 0 : 1][c]);
    }
    // The table's response view lives in this frame only; the rows fetch it again.
    if (maker != nullptr) colorimetricEntry = nullptr;
}

// Finds the patch of the current page that a row names, returning -1 when there is none, and marks
// it as measured. Leading zeros and spaces are dropped first, so " 0A1" searches for "A1". The
// comparison respects case, and of equal names the first in the run wins.
int64_t It8Read::MatchName(std::string name) {
    size_t skip = 0;
    while (skip < name.size() &&
           (name[skip] == '0' || std::isspace(static_cast<unsigned char>(name[skip]))))
        ++skip;
    name.erase(0, skip);
    auto find = [&](const std::string& wanted) -> int64_t {
        for (int64_t s = runFirst; s < runEnd; ++s)
            if (It8SampleName(*names, s) == wanted) return s;
        return -1;
    };
    int64_t found = find(name);
    if (found < 0) {
        // The zero goes in after the first upper-case letter, wherever that stands; a name without
        // one gets no second try.
        const auto upper = std::find_if(name.begin(), name.end(), [](char c) {
            return std::isupper(static_cast<unsigned char>(c)) != 0;
        });
        if (upper != name.end()) {
            // "A1" is also tried as "A01".
            std::string second(name.begin(), upper + 1);
            second.push_back('0');
            second.append(upper + 1, name.end());
            found = find(second);
        }
    }
    if (found >= 0) StoreIt8Sample(*marks, 0, found, 0.0f);
    return found;
}

// Turns a row into a sample index by the rule of its form, then writes the colour and the device
// values to the side of the table where they belong.
void It8Read::StoreRow(const float (&xyz)[3], const float (&deviceValues)[4], int64_t sampleId,
                       const std::string& name) {
    int64_t index = -1;
    if (layoutMode)
        index = MatchName(name);
    else if (!Scanner())
        index = stored;
    else
        index = sampleId - 1;
    ++stored;
    if (index < 0) return;
    // Printer tables without a layout grow; for the other forms a row past the end names no sample
    // and is dropped.
    if (!givenList && maker == nullptr && !Scanner() && index >= TableDataOf(&table)->arraylength)
        GrowTable();
    // The views are fetched for each row, after any growth, since GrowTable replaces the table
    // they point into.
    ObjectArrays colorimetric;
    ObjectArrays deviceSide;
    const ArrayDescriptor* into = colorimetricEntry;
    const ArrayDescriptor* devices = nullptr;
    if (!givenList) {
        const bool xyzOnStimulus = maker == nullptr && Scanner();
        GetTableArrays(&table, &colorimetric, xyzOnStimulus);
        GetTableArrays(&table, &deviceSide, !xyzOnStimulus);
        into = &colorimetric.descriptor;
        devices = &deviceSide.descriptor;
    }
    // Rows naming samples the target does not have are skipped.
    if (into == nullptr || index >= into->samples) return;
    // Starts as the row's own colour; MeanOfRows changes it only once a patch has been named more
    // than once.
    float color[3] = {xyz[0], xyz[1], xyz[2]};
    if (layoutMode) MeanOfRows(index, xyz, color);
    for (int32_t c = 0; c < std::min(3, into->channels); ++c)
        StoreIt8Sample(*into, c, index, color[c]);
    // The layout knows the device values of its patches, so they are copied from there and those
    // in the file are not used.
    if (maker != nullptr) {
        for (int32_t c = 0; c < std::min(devices->channels, layoutDevice->channels); ++c)
            if (index < layoutDevice->samples)
                StoreIt8Sample(*devices, c, index, It8SampleValue(*layoutDevice, c, index));
    } else if (!layoutMode && hasDevice) {
        for (int32_t c = 0; c < std::min(devices->channels, 4); ++c)
            StoreIt8Sample(*devices, c, index, deviceValues[c]);
    }
}

// Rows past the printer table's length: a table twice as long takes what it holds.
void It8Read::GrowTable() {
    // Stays valid until the old table is released at the end, so it must not be used after that.
    const TableData& old = *TableDataOf(&table);
    if (old.arraylength >= kMostPrinterRows)
        RaiseError(kKroErrorOutOfRange, context, Refusal::kIt8TooManyPrinterRows);
    const int32_t length = old.arraylength;
    // Lengths go 928, 1856, 3712 and so on, the last step stopping at the limit. The check above
    // keeps 2 * length far from overflow and makes the new length larger than the old.
    const int32_t grown = std::min(std::max(2 * length, kPrinterSamples), kMostPrinterRows);
    kroobject bigger{};
    RunWithCleanup(
        context,
        [&] {
            CreateObjectKeys(9, library, kTableTypeId, &bigger, kTableStimulusDimensionKey,
                             old.stimulusDimension, kTableResponseDimensionKey,
                             old.responseDimension, kTableArraylengthKey, grown);
        },
        [&] { ReleaseObject(&bigger, context); });
    TableData& d = *TableDataOf(&bigger);
    // The header lines were already written into the old table's info, so they move along with the
    // values.
    d.info = old.info;
    CopyTableSides(old, old, length, &d);
    ReleaseObject(&table, context);
    table = bigger;
}

// A patch named by several rows (a chart measured more than once, in any order) takes the mean
// of their colours, averaged in XYZ whether the file gives XYZ or Lab; a single row is stored
// as it is.
void It8Read::MeanOfRows(int64_t index, const float (&color)[3], float (&stored)[3]) {
    // Outside the page's run there is no entry in rowMeans; the row's colour then stays as it is.
    if (index < runFirst || index >= runEnd) return;
    RepeatedColorMean& mean = rowMeans[static_cast<size_t>(index - runFirst)];
    const double value[3] = {color[0], color[1], color[2]};
    if (hasXyz)
        mean.AddXyz(value);
    else
        mean.AddD50Lab(value);
    // Each further row replaces the stored colour by the mean so far: X values 10, 20 and 30 store
    // 10, then 15, then 20. The first is not sent through the averaging, which would round it.
    if (mean.count == 1) return;
    double result[3];
    if (hasXyz)
        mean.MeanXyz(result);
    else
        mean.MeanD50Lab(result);
    for (int32_t c = 0; c < 3; ++c)
        stored[c] = static_cast<float>(result[c]);
}

// Reads columnCount tokens per row, with no regard to line ends, until END_DATA. Fresh values at
// the top of each round keep one row's numbers out of the next.
void It8Read::ReadRows() {
    rowsRead = true;
    for (;;) {
        float xyz[3] = {0.0f, 0.0f, 0.0f};
        float lab[3] = {0.0f, 0.0f, 0.0f};
        float deviceValues[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        int64_t sampleId = -1;
        std::string name;
        for (int32_t column = 0; column < columnCount; ++column) {
            Next();
            // Accepted at any column; a row cut short by it is not stored.
            if (IsIt8Keyword(token, kIt8EndData)) return;
            if (column == locationColumn) {
                // Collected for every form, because a printer file without device values needs
                // them in Complete to look these up.
                locations.emplace_back(token.text);
                if (layoutMode) name = token.text;
            }
            if (column == sampleIdColumn) {
                // A printer file's id must be a number, yet its rows are stored in order of
                // appearance.
                if (!Scanner()) {
                    if (token.kind != kIt8TokenNumber) Syntax();
                    sampleId =
                        static_cast<int64_t>(std::clamp(token.number + 0.5f, -1.0e9f, 1.0e9f));
                } else if (token.kind == kIt8TokenSampleId) {
                    sampleId = token.sampleId;
                } else if (token.kind == kIt8TokenString) {
                    // A sample with a plain name has no numbered place, so -1 makes StoreRow skip
                    // it unless a layout matches it by name.
                    sampleId = -1;
                } else {
                    Syntax();
                }
            }
            // Missing columns are -1 and match no position, so their values stay 0.
            for (int32_t c = 0; c < 3; ++c) {
                if (column != xyzColumns[c]) continue;
                if (token.kind != kIt8TokenNumber) Syntax();
                xyz[c] = token.number;
            }
            for (int32_t c = 0; c < 3; ++c) {
                if (column != labColumns[c]) continue;
                if (token.kind != kIt8TokenNumber) Syntax();
                lab[c] = token.number;
            }
            for (int32_t c = 0; c < 4; ++c) {
                if (column != deviceColumns[c]) continue;
                if (token.kind != kIt8TokenNumber) Syntax();
                deviceValues[c] = token.number;
            }
        }
        // IT8.7/1 and IT8.7/2 rows without a sample id column name no sample.
        if (Scanner() && !layoutMode && sampleIdColumn < 0) sampleId = -1;
        // Must come before StoreRow, which takes the colour from xyz alone; in layout mode that
        // array then carries the Lab values unchanged.
        if (LabOnly()) LabRowToXyz(lab, xyz);
        StoreRow(xyz, deviceValues, sampleId, name);
    }
}

// Runs after the rows, since names, codes and ranges depend on which header lines and columns
// appeared. For a printer table it also trims the length and fetches missing device values.
void It8Read::Complete() {
    ColorInfo& info = Info();
    if (Scanner()) {
        CopyText(info.stimulusName, sizeof info.stimulusName, instrument + ":" + material);
        info.stimulusCodes[kColorInfoClassCode] = kSpectrometerCode;
        info.stimulusCodes[kColorInfoModeCode] = medium;
        info.stimulusCodes[kColorInfoSpaceCode] = cs::kXYZ;
        if (hasRgb) {
            info.responseCodes[kColorInfoClassCode] = kScannerDeviceCode;
            info.responseCodes[kColorInfoModeCode] = medium;
            info.responseCodes[kColorInfoSpaceCode] = cs::kRGB;
            if (!layoutMode) {
                TableData* data = TableDataOf(&table);
                for (int32_t c = 0; c < std::min(3, data->responseDimension); ++c)
                    data->responseMaxima[c] = 255.0f;
            }
        }
    } else {
        // Without a printer name the field keeps what it had, which for a maker target is the name
        // copied from its layout.
        if (printerNameRead) CopyText(info.stimulusName, sizeof info.stimulusName, printerName);
        info.stimulusCodes[kColorInfoClassCode] = device;
        info.stimulusCodes[kColorInfoSpaceCode] = deviceSpace;
        if (instrumentRead) CopyText(info.responseName, sizeof info.responseName, instrument);
        info.responseCodes[kColorInfoClassCode] = kSpectrometerCode;
        info.responseCodes[kColorInfoModeCode] = kReflectiveCode;
        info.responseCodes[kColorInfoSpaceCode] = cs::kXYZ;
        if (!layoutMode) {
            TableData* data = TableDataOf(&table);
            // Three stimulus channels mean RGB, 0 to 255; otherwise the values are ink
            // percentages, 0 to 100.
            const float top = data->stimulusDimension == 3 ? 255.0f : 100.0f;
            for (int32_t c = 0; c < data->stimulusDimension; ++c)
                data->stimulusMaxima[c] = top;
        }
    }
    if (!Scanner() && !layoutMode) {
        TableData* data = TableDataOf(&table);
        // The table began at 928 rows or was doubled, so 500 rows read shrink it to 500 and no
        // unused rows remain.
        if (stored < data->arraylength) {
            TableShape shape{data->stimulusDimension, data->responseDimension,
                             static_cast<int32_t>(stored)};
            ShrinkTable(&table, shape);
        }
        // The stimulus values are looked up by the locations collected from the rows. This follows
        // the trimming, so rows without a measurement take no part; samples found invalid are then
        // dropped.
        if (!hasDevice && rowsRead) {
            const int64_t rows = std::min<int64_t>(stored, TableDataOf(&table)->arraylength);
            ReadIt873StimulusFile(library, &table, locations, rows);
            const int32_t code = DropInvalidSamples(&table);
            if (code != 0) RaiseError(code, context);
        }
    }
}

// These are starting values and must be set before ReadHeader, so that an ORIGINATOR line can
// replace the creator.
void SetStartHeader(ColorInfo& info) {
    CopyText(info.objectVersion, sizeof info.objectVersion, "2.0.1R");
    CopyText(info.creator, sizeof info.creator, "Quillmark");
    CopyText(info.generalName, sizeof info.generalName, "ColorTag");
}

} // namespace

void ReadIt8TargetFile(Stream* stream, kroobject* target, kroobject* library, int32_t readData) {
    LibraryContext* context = library->context;
    It8Read read;
    read.context = context;
    read.library = library;
    read.target = target;
    read.readData = readData;
    // A VarList counts as handed in only when it already has data; any other target receives the
    // new table.
    read.givenList = target->typeId == kVarListClassId && target->lockedData != nullptr;
    RunWithCleanup(
        context,
        [&] {
            SetContextErrorCode(context, 0);
            CopyIt8KeywordTable(context);
            read.tokens = std::make_unique<It8TokenReader>(stream, context);
            // The order is fixed: MakeTable needs the form from Identify, and Info() needs the
            // table before the start header can be written.
            read.Identify();
            read.MakeTable();
            SetStartHeader(read.Info());
            // A maker target's table is named like its layout until a printer name comes.
            if (read.maker != nullptr)
                std::memcpy(read.Info().stimulusName,
                            VarListDataOf(&read.layout)->info.stimulusName, kColorInfoTextSize);
            read.ReadHeader();
            read.tokens.reset();
            ReleaseObject(&read.layout, context);
            if (!read.givenList) {
                *target = read.table;
                // Ownership has passed to the target; emptying the handle leaves the read with
                // nothing to release twice.
                read.table = kroobject{};
            }
        },
        [&] {
            // On failure everything made so far is released together with the target, also when
            // that is a VarList handed in, so the caller must not go on using its contents.
            read.tokens.reset();
            ReleaseObject(&read.layout, context);
            ReleaseObject(&read.table, context);
            ReleaseObject(target, context);
        });
}

} // namespace kro
