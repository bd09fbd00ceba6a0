// The kind table holds every filter kind's facts once: the public names, the routines, the
// documentation's table and what creation, geometry and prepare do are each held to its rows.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kind_table.h"
#include "kro311/filters/filter_kinds.h"
#include "tests/core/file_contents.h"
#include "tests/objects/library_fixture.h"
#include "tests/test_paths.h"

namespace kro {
namespace {

// The path is relative to the source tree, so these tests need the sources at hand when they run,
// not just the built program.
std::string SourceText(const std::string& path) {
    return test::FileText(std::string(KRO_TEST_SOURCE_DIR) + "/" + path);
}

TEST(FilterKindTable, PublicNamesAreTheRows) {
    const std::string header = SourceText("kro311/kro311_names.h");
    // A line such as "kKroFilterBox = 2," gives the name Box and the number 2. The comma is part
    // of the pattern, so an enumerator without one after its number would not be found.
    const std::regex name(R"(\bkKroFilter(\w+) = (\d+),)");
    std::map<int32_t, std::string> named;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), name);
         it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(named.emplace(std::stoi((*it)[2]), (*it)[1]).second) << (*it)[0];
    // Without this stop, a header that could not be read would show up as a row without its public
    // name, which points at the wrong place.
    ASSERT_FALSE(named.empty()) << "the header was not read";
    std::set<int32_t> rows;
    for (const FilterKindRow& row : kFilterKindRows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(rows.insert(row.type).second) << "a kind with two rows";
        ASSERT_EQ(named.count(row.type), 1u) << "a row without its public name";
        // The row holds the public name without its kKroFilter prefix, as captured by the pattern.
        EXPECT_EQ(named.at(row.type), row.name);
        EXPECT_NE(FilterKindRoutinesOf(row.type), nullptr) << "a row without its routines";
        // kFilterKindCount bounds the kind numbers and is not the number of rows, because number 4
        // has no row.
        EXPECT_LE(row.type, kFilterKindCount);
        EXPECT_TRUE(row.minBits >= 1 && row.minBits <= row.maxBits && row.maxBits <= 16);
        // A fixed window must come with its size, and a size with any other window is an error.
        // The next check holds the same for fixed lines.
        EXPECT_EQ(row.window == FilterWindow::kFixed, row.windowSize > 0);
        EXPECT_EQ(row.lines == FilterLines::kFixed, row.fixedLines > 0);
    }
    // Every row has a number of its own and was found among the names, so equal sizes leave no
    // name without a row.
    EXPECT_EQ(named.size(), rows.size()) << "a public name without its row";
    // The numbers tried are the one below the first kind, the gap at 4, the one just past the
    // bound and a negative one, where a lookup by index could go astray.
    for (int32_t type : {0, 4, kFilterKindCount + 1, -1}) {
        EXPECT_FALSE(IsFilterKind(type)) << type;
        EXPECT_EQ(FilterKindRoutinesOf(type), nullptr) << type;
    }
}

// The words returned here are compared with the documentation character by character, so a changed
// phrase needs the same change in docs/filters.md.
std::string WindowText(const FilterKindRow& row) {
    switch (row.window) {
    case FilterWindow::kNone:
        return "none";
    case FilterWindow::kGiven:
        return "given";
    case FilterWindow::kKernel:
        return "kernel";
    case FilterWindow::kChosen:
        return "given or chosen";
    case FilterWindow::kFixed:
        return "fixed " + std::to_string(row.windowSize);
    }
    // Reached by a value that has no case above. The switch has no default, so a compiler can warn
    // about a new enumerator, and the question mark makes the documentation test fail if nobody
    // noticed.
    return "?";
}

// Tells in words how many lines the kind holds back and which margin it reports. For the fixed
// kinds the number comes from the row itself.
std::string LinesText(const FilterKindRow& row) {
    switch (row.lines) {
    case FilterLines::kOwn:
        return "own";
    case FilterLines::kKernelCentre:
        return "kernel height / 2, margin width / 2";
    case FilterLines::kKernelSquare:
        return "kernel width / 2, margin the same";
    case FilterLines::kKernelRows:
        return "kernel width / 2, margin 0";
    case FilterLines::kWindowRows:
        return "height / 2, margin 0";
    case FilterLines::kWindowCentre:
        return "height / 2, margin width / 2";
    case FilterLines::kWindowLines:
        return "height / 2";
    case FilterLines::kWindowLessOne:
        return "height - 1";
    case FilterLines::kFixed:
        return std::to_string(row.fixedLines) + ", none back";
    }
    return "?";
}

std::string RoutinesText(const FilterKindRow& row) {
    switch (row.routines) {
    case FilterRoutines::kEngine:
        return "engine";
    case FilterRoutines::kEngineHooked:
        return "engine, own hooks";
    case FilterRoutines::kResample:
        return "resample";
    case FilterRoutines::kChain:
        return "chain";
    case FilterRoutines::kQuantize:
        return "quantiser";
    case FilterRoutines::kRotate:
        return "rotation";
    case FilterRoutines::kUsmDescreen:
        return "descreen";
    case FilterRoutines::kInterleave:
        return "interleave";
    case FilterRoutines::kOrientation:
        return "orientation";
    case FilterRoutines::kCrop:
        return "crop";
    }
    return "?";
}

// Builds the full table line, spaces and bars included. Equal depths give one number, such as 8,
// and different ones a range, such as 8-16.
std::string DocsRow(const FilterKindRow& row) {
    const std::string depths = row.minBits == row.maxBits ? std::to_string(row.minBits)
                                                          : std::to_string(row.minBits) + "-" +
                                                                std::to_string(row.maxBits);
    return "| " + std::to_string(row.type) + " | " + row.name + " | " + WindowText(row) + " | " +
           (row.strength ? "yes" : "-") + " | " + LinesText(row) + " | " + depths + " | " +
           RoutinesText(row) + " |";
}

// docs/filters.md's table of kinds is the rows, in their order.
TEST(FilterKindTable, TheDocumentsTableIsTheRows) {
    const std::string docs = SourceText("docs/filters.md");
    std::vector<std::string> table;
    std::istringstream lines(docs);
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match at the start of the line alone, so this is a test for
        // the prefix.
        if (line.rfind("| kind | name |", 0) == 0) {
            inTable = true;
            std::getline(lines, line); // the rule under the heading
            continue;
        }
        // The first line without a leading bar ends the table. Later tables in the document are
        // therefore never mixed in.
        if (inTable && line.rfind("|", 0) != 0) break;
        if (inTable) table.push_back(line);
    }
    // This has to stop the test, because the loop below indexes the rows by the length of the
    // table read from the document.
    ASSERT_EQ(table.size(), std::size(kFilterKindRows)) << "docs/filters.md: the table of kinds";
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i], DocsRow(kFilterKindRows[i]));
}

using FilterKindBehaviour = test::LibraryTest;

// The description points into the caller's vector, so the vector must outlive it, and a second
// call with the same vector invalidates the first description. Depths are not checked, which lets
// the tests ask for depths just outside a kind's range.
ImageBufferDescriptor RgbImage(int32_t bits, std::vector<uint8_t>* pixels) {
    constexpr int32_t kSide = 32;
    // Samples above 8 bits take two bytes: 32 x 32 x 3 is 3072 bytes at 8 bits and 6144 at 16.
    const int32_t sampleBytes = bits > 8 ? 2 : 1;
    pixels->assign(size_t(kSide) * kSide * 3 * size_t(sampleBytes), 0);
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = kSide;
    image.fullHeight = image.regionHeight = kSide;
    image.channelCount = 3;
    for (int32_t c = 0; c < 3; ++c) {
        image.channel[c].bits = bits;
        // The channels are interleaved. At 16 bits a pixel takes 6 bytes and the channels start at
        // bytes 0, 2 and 4, while channelOffset counts them in samples as 0, 1 and 2.
        image.channel[c].pixelStride = 3 * sampleBytes;
        image.channel[c].lineStride = kSide * 3 * sampleBytes;
        image.channel[c].data = pixels->data() + c * sampleBytes;
        image.channelOffset[c] = c;
    }
    return image;
}

// Every kind a key list alone creates: without FilterWidth (or FilterHeight) it is refused
// exactly when its row says the window is given, without FilterStrength exactly when its row
// asks for one; its prepare refuses depths outside its row's, and a windowed kind takes an
// image of its row's least and greatest depth.
TEST_F(FilterKindBehaviour, CreationAndPrepareFollowTheRows) {
    // The two counts keep the test from passing on an empty run if creation began to fail for most
    // kinds.
    int32_t created = 0, windowed = 0;
    for (const FilterKindRow& row : kFilterKindRows) {
        SCOPED_TRACE(row.name);
        // A key left out gives its place to NrPlanes, the one key a kind (interleave) needs
        // beyond these, which the other kinds take and leave.
        auto create = [&](kroobject* filter, bool width, bool height, bool strength) {
            // A conditional cannot change the number of arguments, so a dropped key is replaced by
            // another one. The replacement takes a value of the same C type, an int for the sizes
            // and a double for the strength, since a variable argument list is read by the type
            // each key implies.
            return kro311::Create(*kro_, kFilterTypeId, filter, kFilterTypeKey, row.type,
                                  width ? kFilterWidthKey : kFilterPlanesKey, width ? 5 : 3,
                                  height ? kFilterHeightKey : kFilterPlanesKey, height ? 5 : 3,
                                  strength ? kFilterStrengthKey : kFilterQuantThresholdKey, 1.0,
                                  kFilterPlanesKey, 3);
        };
        test::Handle filter(kro_.get());
        if (create(&filter.object, true, true, true) != 0) continue; // needs an object too
        ++created;
        const bool given = row.window == FilterWindow::kGiven;
        // 0 leaves out the width, 1 the height and 2 the strength, one at a time, so a refusal can
        // be laid to a single key.
        for (int32_t dropped = 0; dropped < 3; ++dropped) {
            test::Handle other(kro_.get());
            const int32_t answer = create(&other.object, dropped != 0, dropped != 1, dropped != 2);
            const bool refused = dropped == 2 ? row.strength : given;
            EXPECT_EQ(answer != 0, refused) << "without key " << dropped;
            if (refused) {
                EXPECT_EQ(LastError(), kKroErrorBadArgument);
            }
        }
        std::vector<uint8_t> pixels;
        for (int32_t bits : {row.minBits - 1, row.maxBits + 1}) {
            ImageBufferDescriptor image = RgbImage(bits, &pixels);
            EXPECT_EQ(PrepareFilter(&filter.object, &image), -1) << bits << " bits";
            EXPECT_EQ(FilterRecordOf(&filter.object)->prepared, 0);
        }
        // Kinds that map their lines in their own way may have further demands on the image, so
        // just the refusal of wrong depths is held for them.
        if (row.lines == FilterLines::kOwn) continue;
        ++windowed;
        // Both ends of the row's range must be accepted, which together with the refusals one step
        // outside shows that the limits are exact.
        for (int32_t bits : {row.minBits, row.maxBits}) {
            ImageBufferDescriptor image = RgbImage(bits, &pixels);
            EXPECT_EQ(PrepareFilter(&filter.object, &image), 0) << bits << " bits";
            ReleaseFilter(&filter.object);
        }
    }
    // box, average, vertical mean, descreen, interleave, orientation, the restorations, crop, ...
    EXPECT_GE(created, 10);
    EXPECT_GE(windowed, 5);
}

// The unsharp mask with a blur kernel runs the kernel's window: its geometry reaches as far as
// the kernel does, whatever FilterHeight says (none was given here).
TEST_F(FilterKindBehaviour, KernelWindowsMapTheKernelsReach) {
    test::Handle kernel(kro_.get()), curve(kro_.get()), filter(kro_.get());
    const float weights[7] = {1, 2, 3, 4, 3, 2, 1};
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, 7,
                             kConvHeightKey, 1, kConvElementsKey, 7, weights, kConvNormalizeKey, 1),
              0);
    // The unsharp mask is created here with a curve next to its kernel. A table made without keys
    // is enough, as no samples are run.
    ASSERT_EQ(kro311::Create(*kro_, kKroClassTable, &curve.object), 0);
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterUnsharpMaskBlur, kFilterCurveKey, &curve.object,
                             kFilterConvolutionKey, &kernel.object),
              0);
    std::vector<uint8_t> pixels;
    ImageBufferDescriptor input = RgbImage(8, &pixels), output{};
    // The block is 10 lines of a 32-line image, so the 3 lines added below stay well inside the
    // image and no limit at its height can hide them.
    input.regionHeight = 10;
    FilterBufferPair pair{};
    pair.input = &input;
    pair.output = &output;
    ASSERT_EQ(MapFilterGeometry(&filter.object, &pair, kMapForward), 0);
    // The kernel is 7 wide and 1 high, yet it is its width that counts for the lines: 7 / 2 = 3,
    // so 10 lines become 13.
    EXPECT_EQ(output.regionHeight, 10 + 7 / 2);
    EXPECT_EQ(pair.horizontalMargin, 0);
}

} // namespace
} // namespace kro
