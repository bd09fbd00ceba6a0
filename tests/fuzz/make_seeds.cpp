// Writes seed inputs for the fuzz targets: Matrix3x3, Table and Table4d objects with full headers
// (every text, every code group, a date), saved by the library in its binary and text forms, plus
// the same tables stored in 8-bit form, a NamedColors book (also in 8 bits), a VarList
// layout and an ObjectList of a table, a grid and the layout, the RGB identity link "flrgb" as the
// library stores it in its setup folder, a Filter of every kind and a Convolution in both forms,
// one Cube per grid mode and sample type (binary only), a printer ColorTag in both forms and as
// a whole file of its members (to the ColorTag reader's and the generic loader's), and small
// IT8.7 measurement files for the measurement-file reader, the Photoshop curve-file fixtures of
// the tests, raster EPS and DCS files for the EPS reader, synthetic film orders for the film
// analysis, and CMYK measurement files (sound and damaged) for the whole printer build. Run:
// kro_make_fuzz_seeds <output folder>; the files go to corpus/<reader>/ of every reader that
// parses object files ("flrgb" to the generic loader's).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/cubes/cube.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/imagefile/eps/eps_format.h"
#include "kro311/kro311.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/identity_link.h"
#include "kro311/transform/transform.h"
#include "tests/imagefile/eps/eps_fixtures.h"
#include "tests/photofinishing/film/synthetic_film_strip.h"
#include "tests/profilegen/oracle/damaged_charts.h"
#include "tests/profiles/icc/icc_test_profiles.h"
#include "tests/profiles/it8/it8_fixtures.h"
#include "tests/transform/curves/photoshop_files.h"
#include "tools/setup_file/setup_file_writer.h"

namespace {

namespace fs = std::filesystem;

// Builds the header the seeds carry. The struct starts zeroed, so whatever is not set here stays 0
// and the same call gives the same bytes on each run. The caller's text goes into info, and
// callers are free to replace single codes afterwards, as FillSeedTag does.
ColorInfo FullHeader(const char* info) {
    ColorInfo header{};
    std::strcpy(header.objectVersion, "2.0.1R");
    // Pairs pointers into the local header with their texts, so one loop can fill the nine fields.
    // The copies are unbounded: info and the literals must fit their fields with the terminating
    // zero.
    const struct {
        char* field;
        const char* text;
    } texts[] = {{header.info, info},
                 {header.creator, "seed maker"},
                 {header.comment, "a comment: 50% grey"},
                 {header.generalName, "general"},
                 {header.stimulusName, "stimulus"},
                 {header.throughName, "through"},
                 {header.responseName, "response"},
                 {header.modifierName, "modifier"},
                 {header.useName, "use"}};
    for (const auto& text : texts)
        std::strcpy(text.field, text.text);
    header.infoCode = 7;
    header.dateCode = 926467200;
    const uint32_t codes[5] = {0xc00061, 0x12345, 0x7777, 0, 0xc03003};
    // Four of the six code groups get the same five values rotated by a different amount, which
    // makes a reader that mixes up groups or positions visible. With i = 0, throughCodes takes
    // codes[1] = 0x12345 and responseCodes takes codes[2] = 0x7777, while general and stimulus
    // both take codes[0].
    for (int i = 0; i < 5; ++i) {
        header.generalCodes[i] = codes[i];
        header.stimulusCodes[i] = codes[i];
        header.throughCodes[i] = codes[(i + 1) % 5];
        header.responseCodes[i] = codes[(i + 2) % 5];
        header.modifierCodes[i] = codes[(i + 3) % 5];
        header.useCodes[i] = codes[(i + 4) % 5];
    }
    // Replaces the value the rotation put here, codes[(4 + 2) % 5] = 0x12345, so this must stay
    // after the loop.
    header.responseCodes[4] = 0xc0b003;
    return header;
}

// Turns a library result into a bool, 0 being success, so that calls can be chained with && and
// stop at the first failure. The number printed is the instance's last error, not the result
// passed in, so the check belongs directly after the call it reports on.
bool Check(KROInstance* kro, int32_t result, const char* what) {
    if (result == 0) return true;
    std::fprintf(stderr, "%s failed: error %d\n", what, kro->GetLastError());
    return false;
}

// Saves the object in both forms under the links folder and answers the file names.
bool SaveBoth(KROInstance* kro, kroobject* object, const std::string& stem,
              std::vector<std::string>* names) {
    // The binary form goes first and a failure ends the loop, so a failed text save leaves the
    // .bin name in the list. The suffix matters beyond the file name: main picks the corpus
    // folders by whether a name ends in .txt.
    for (const auto& [form, suffix] : {std::pair{kKroFormBinary, ".bin"}, {kKroFormText, ".txt"}}) {
        const std::string name = stem + suffix;
        if (!Check(kro,
                   kro311::SaveObject(*kro, object, kKroKeyObjectName, name.c_str(),
                                      kKroKeyObjectKind, kKroKindLinks, kKroKeyFileForm, form),
                   name.c_str()))
            return false;
        // Added after a successful save, so the list holds names that can be copied from the links
        // folder later.
        names->push_back(name);
    }
    return true;
}

// Saves the object in the binary form only (transforms have no text form yet).
bool SaveBinary(KROInstance* kro, kroobject* object, const std::string& stem,
                std::vector<std::string>* names) {
    // Uses the same .bin suffix as SaveBoth, so main's copy loop treats these files like the other
    // binary ones.
    const std::string name = stem + ".bin";
    if (!Check(kro,
               kro311::SaveObject(*kro, object, kKroKeyObjectName, name.c_str(), kKroKeyObjectKind,
                                  kKroKindLinks, kKroKeyFileForm, kKroFormBinary),
               name.c_str()))
        return false;
    names->push_back(name);
    return true;
}

// A Filter of the kind with the keys and objects its creation requires.
int32_t MakeFilter(KROInstance* kro, int32_t type, kroobject* filter) {
    using namespace kro;
    // Nine weights serve both kernel shapes. The 3 x 3 kernel of type 1 uses them all, and the 5 x
    // 1 kernel of types 10 and 11 passes a count of 5 and so covers just 1, 2, 1, 2, 4.
    float weights[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    float sigma[3] = {4.0f, 5.0f, 6.0f};
    // Zeroed handles mean "not created": the clean-up at the end goes by typeId, so the parts a
    // type does not need are passed over.
    kroobject kernel{}, curve{}, members[2] = {};
    // The parts are chosen by type before the switch: types 1 and 10 need a kernel, 3 and 9 a
    // curve, and 11 both. A new case that passes &kernel or &curve must be added to these
    // conditions too, or it would hand over an empty handle.
    const bool kernelled = type == 1 || type == 10 || type == 11;
    const bool curved = type == 3 || type == 9 || type == 11;
    const int32_t width = type == 1 ? 3 : 5, height = type == 1 ? 3 : 1;
    // The element count is width * height, 9 or 5, and has to agree with the two sizes passed
    // before it and stay within the nine weights.
    if (kernelled && kro311::Create(*kro, kConvolutionTypeId, &kernel, kConvWidthKey, width,
                                    kConvHeightKey, height, kConvElementsKey, width * height,
                                    weights, kConvNormalizeKey, 1) != 0)
        return 1;
    if (curved && kro311::Create(*kro, uint32_t(kKroClassTable), &curve) != 0) return 1;
    // Starts as a failure, so the function reports success only when a creation in the switch has
    // returned 0.
    int32_t result = 1;
    switch (type) {
    case 1:
    case 10:
        result = kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, type,
                                kFilterConvolutionKey, &kernel);
        break;
    case 11:
        result = kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, type,
                                kFilterConvolutionKey, &kernel, kFilterCurveKey, &curve);
        break;
    case 3:
    case 9:
        // Types 3 and 9 differ from 2 and 13 below in needing a curve, and they use a square 5 x 5
        // window where the others get 5 x 3. Unequal sides show up a reader that swaps width and
        // height.
        result = kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, type, kFilterWidthKey,
                                5, kFilterHeightKey, 5, kFilterCurveKey, &curve);
        break;
    case 2:
    case 13:
        result = kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, type, kFilterWidthKey,
                                5, kFilterHeightKey, 3);
        break;
    case 5:
        // The one case with an averaging window and a sigma array. The 3 before sigma is the
        // length of that array, so the two must change together.
        result =
            kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, type, kFilterWidthKey, 7,
                           kFilterHeightKey, 5, kFilterAverageWidthKey, 3, kFilterAverageHeightKey,
                           3, kFilterStrengthKey, 1.5, kFilterSigmaKey, 3, sigma);
        break;
    case 7:
        // A chain needs finished filters as members, so the function calls itself for types 2 and
        // 5. Neither of those is a chain, so the recursion ends after one level. If the first
        // member fails the second is not tried, and the result is 1.
        result = MakeFilter(kro, 2, &members[0]) == 0 && MakeFilter(kro, 5, &members[1]) == 0
                     ? [&] {
                           // The lambda gives the pointer array a scope inside the conditional
                           // expression. The count appears twice in the call, once as the chain's
                           // length and once as the length of the list, and both must match the
                           // two members.
                           kroobject* list[2] = {&members[0], &members[1]};
                           return kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterChain,
                                                 kFilterChainCountKey, 2, kFilterChainFiltersKey,
                                                 2, list);
                       }()
                     : 1;
        break;
    case 14:
        result = kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, type, kFilterWidthKey,
                                5, kFilterStrengthKey, 2.0);
        break;
    case 15:
        result =
            kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, type, kFilterPlanesKey, 3);
        break;
    case 21: {
        int32_t crop[4] = {1, 2, 30, 40};
        result = kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, type, kFilterCropKey,
                                4, crop);
        break;
    }
    default:
        // Kinds without a case of their own are created from the type alone. A kind that requires
        // more keys needs a case above, otherwise its creation fails and main stops making
        // filters.
        result = kro311::Create(*kro, kFilterTypeId, filter, kFilterTypeKey, type);
    }
    // Runs after the switch whether or not the filter was made. A handle with typeId 0 was never
    // filled or has been emptied since, so what gets destroyed is what this function still holds.
    for (kroobject* left : {&kernel, &curve, &members[0], &members[1]})
        if (left->typeId != 0) kro->DestroyObject(left);
    return result;
}

// One small Cube per grid mode and sample type, saved in the binary form (the only one a Cube
// has); answers the file names.
bool SaveCubeSeeds(KROInstance* kro, std::vector<std::string>* names) {
    using namespace kro;
    static float zeros[4] = {}, ones[4] = {1, 1, 1, 1};
    static int32_t sides3[3] = {3, 3, 3};
    static int32_t sides17[3] = {17, 17, 17};
    static int32_t sides5[2] = {5, 5};
    // Sized for the largest use, 27 nodes of a 3 x 3 x 3 grid with three responses each, 81
    // floats. The cubes with one response pass the same buffer. The values repeat 0, 1/6, 2/6 up
    // to 1, so they stay within the 0 to 1 range.
    std::vector<float> nodes(27 * 3);
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i] = float(i % 7) / 6.0f;
    // Three ramps of 16 entries laid end to end. i % 16 restarts each at 0 and the division by 15
    // ends it at exactly 1; entry 19, for example, is the fourth of the second ramp and holds 3/15
    // = 0.2.
    std::vector<float> curve(3 * 16);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = float(i % 16) / 15.0f;
    // The cube keys take arrays of channel pointers, not the data itself. The offsets 0, 16 and 32
    // are the starts of the three ramps, so they depend on the ramp length above and on the table
    // length 16 given to cube_simplex.
    void* grid[1] = {nodes.data()};
    void* curves[3] = {curve.data(), curve.data() + 16, curve.data() + 32};
    std::vector<uint32_t> records(12, 0);
    std::vector<uint32_t> patterns(3 * 3 * 5, 0);
    // Two channels of six records each inside one zeroed vector of 12. The 6 must equal the record
    // count passed for cube_multilevel.
    void* recordChannels[2] = {records.data(), records.data() + 6};
    struct Seed {
        const char* name;
        int32_t result;
    };
    kroobject cubes[6] = {};
    // Initialising this array is what creates the six cubes, in the order written. The loop below
    // then checks the stored results, so entry i of seeds and cubes[i] have to stay in step when a
    // seed is added, and the size of cubes has to grow with it.
    const Seed seeds[] = {
        {"cube_simplex",
         kro311::Create(*kro, kCubeTypeId, &cubes[0], kCubeStimulusDimensionKey, 3,
                        kCubeResponseDimensionKey, 3, kCubeItrcLengthKey, 16, kCubeItrcTypeKey,
                        0x900, kCubeLutLengthKey, -1, kCubeLutTypeKey, 0x900, kCubeSidesKey, 3,
                        sides3, kCubeStimulusMinimaKey, 3, zeros, kCubeStimulusMaximaKey, 3, ones,
                        kCubeIRotationDataKey + 0x1000, 3, curves, kCubeIRotationDataKey + 0x2000,
                        1, grid)},
        {"cube_polynomial",
         kro311::Create(*kro, kCubeTypeId, &cubes[1], kCubeStimulusDimensionKey, 3,
                        kCubeResponseDimensionKey, 1, kCubeLutLengthKey, -1, kCubeLutTypeKey,
                        0x1900, kCubeSidesKey, 3, sides3, kCubeIRotationDataKey + 0x2000, 1, grid)},
        {"cube_records",
         kro311::Create(*kro, kCubeTypeId, &cubes[2], kCubeStimulusDimensionKey, 3,
                        kCubeResponseDimensionKey, 1, kCubeLutLengthKey, -1, kCubeLutTypeKey,
                        0x2900, kCubeSidesKey, 3, sides3, kCubeIRotationDataKey + 0x2000, 1, grid)},
        {"cube_multilevel",
         kro311::Create(*kro, kCubeTypeId, &cubes[3], kCubeStimulusDimensionKey, 2,
                        kCubeResponseDimensionKey, 1, kCubeLutLengthKey, 25, kCubeLutTypeKey,
                        0x3900, kCubeSidesKey, 2, sides5, kCubeNodeRecordCountKey, 6,
                        kCubeAuxChannelsKey, 1, kCubeNodeRecordDataKey, 2, recordChannels)},
        {"cube_bytes",
         kro311::Create(*kro, kCubeTypeId, &cubes[4], kCubeStimulusDimensionKey, 3,
                        kCubeResponseDimensionKey, 3, kCubeDataTypeKey, 1, kCubeItrcLengthKey, 17,
                        kCubeItrcTypeKey, 0x900, kCubeLutLengthKey, -1, kCubeLutTypeKey, 0x910,
                        kCubeSidesKey, 3, sides17)},
        {"cube_words", kro311::Create(*kro, kCubeTypeId, &cubes[5], kCubeStimulusDimensionKey, 3,
                                      kCubeResponseDimensionKey, 3, kCubeDataTypeKey, 2,
                                      kCubeLutLengthKey, -1, kCubeLutTypeKey, 0x900, kCubeSidesKey,
                                      3, sides3, kCubeOtrcLengthKey, 257, kCubeOtrcTypeKey, 0x900)},
    };
    (void)patterns;
    bool ok = true;
    // After a failure ok stays false and the && skips further checks and saves, but the loop still
    // runs to the end so that the cubes already created are destroyed.
    for (size_t i = 0; i < std::size(seeds); ++i) {
        ok = ok && Check(kro, seeds[i].result, seeds[i].name);
        const std::string name = std::string(seeds[i].name) + ".bin";
        ok = ok && Check(kro,
                         kro311::SaveObject(*kro, &cubes[i], kKroKeyObjectName, name.c_str(),
                                            kKroKeyObjectKind, kKroKindLinks, kKroKeyFileForm,
                                            kKroFormBinary),
                         name.c_str());
        // A name is listed only while everything so far has worked, so the list never holds a cube
        // that was not saved.
        if (ok) names->push_back(name);
        if (cubes[i].typeId != 0) kro->DestroyObject(&cubes[i]);
    }
    return ok;
}

// A printer colour tag with members of several kinds: flagged measurements, a grid, an ink
// list, two ink curves, a parameter list and a variant table. The tag owns them.
bool FillSeedTag(KROInstance* kro, kroobject* tag) {
    using namespace kro;
    // The pointer reaches into the tag's own data, so what is created below lands directly in the
    // tag's members. If a later step fails, the objects made so far are left for the caller, who
    // destroys the tag.
    ColorTagData* d = ColorTagDataOf(tag);
    d->deviceClass = device_class::kPrinter;
    d->signalSpace = color_space::kCMYK;
    // Agrees with the two names in the ink list and the two tables placed in the ink curve bank;
    // change the three together.
    d->inkCount = 2;
    // Makes one table inside the tag: creates it, fills the stimuli through the pointers
    // CreateTable returns, then attaches the header. The class and space codes replace two of the
    // sample codes from FullHeader, so that the table's header agrees with the tag's printer class
    // and CMYK space.
    auto table = [&](kroobject* into, int32_t n, uint32_t infoCode, const char* what) {
        float* stimulus[4] = {};
        float* response[4] = {};
        ColorInfo header = FullHeader(what);
        header.infoCode = infoCode;
        header.stimulusCodes[0] = device_class::kPrinter;
        header.stimulusCodes[4] = color_space::kCMYK;
        if (!Check(kro, kro->CreateTable(into, n, 4, 3, stimulus, response), what)) return false;
        // Spreads each channel evenly over 0 to 100. With n = 5 the entries are 0, 25, 50, 75 and
        // 100. The divisor is n - 1, so n must be at least 2; the callers use 4, 5, 6 and 12.
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < n; ++i)
                stimulus[c][i] = float(i) * 100.0f / float(n - 1);
        return Check(kro, kro311::SetAttributes(*kro, into, kKroKeyColorInfo, &header), what);
    };
    ColorInfo gridHeader = FullHeader("tag grid");
    gridHeader.infoCode = 2;
    gridHeader.stimulusCodes[4] = color_space::kLab;
    ColorInfo inkHeader = FullHeader("tag inks");
    inkHeader.infoCode = 0xb17121;
    ColorInfo layoutHeader = FullHeader("tag parameters");
    layoutHeader.infoCode = 0xb22121;
    // Names lie in slots of fixed size, not one after the other, so the second starts at
    // kNamedColorNameSize whatever the length of the first. Zeroing the array ends each name and
    // makes the unused bytes the same on each run.
    char inkNames[2 * kNamedColorNameSize] = {};
    std::strcpy(inkNames, "Cyan");
    std::strcpy(inkNames + kNamedColorNameSize, "Black");
    // One chain of steps that stops at the first failure. The order counts for the measurements:
    // the table is filled with floats first and switched to byte entries afterwards, because the
    // fill writes through float pointers.
    return table(&d->measurements[0], 12, 1, "tag measurements") &&
           Check(kro, kro311::SetAttributes(*kro, &d->measurements[0], kKroKeyByteEntries, 1),
                 "tag bytes") &&
           Check(kro,
                 kro311::Create(*kro, kKroClassTable4d, &d->pcs2Signal.grid,
                                kTable4dStimulusDimensionKey, 3, kTable4dResponseDimensionKey, 4,
                                kTable4dStimuliNumbersKey, 2, 2, 2, 1, kKroKeyColorInfo,
                                &gridHeader),
                 "tag grid") &&
           Check(kro,
                 kro311::Create(*kro, kNamedColorsClassId, &d->inkList, kNamedColorCountKey, 2,
                                kNamedColorNamesKey, int32_t(sizeof inkNames), inkNames,
                                kKroKeyColorInfo, &inkHeader),
                 "tag inks") &&
           table(&d->curveBanks[kInkCurveBank][0], 5, 0xb1a131, "tag ink curve") &&
           table(&d->curveBanks[kInkCurveBank][1], 6, 0xb1a131, "tag ink curve") &&
           table(&d->postVariants[0], 4, 0x2009, "tag variant") &&
           Check(kro,
                 kro311::Create(*kro, kVarListClassId, &d->parameterList, kVarCountKey, 1,
                                kVarKeyKey, 0, color_space::kParameterModel, kVarChannelsKey, 0, 1,
                                kVarLengthKey, 0, 8, kVarTypeKey, 0, 0),
                 "tag parameters") &&
           Check(kro,
                 kro311::SetAttributes(*kro, &d->parameterList, kKroKeyColorInfo, &layoutHeader),
                 "tag parameter header");
}

// The tag file of the display seed profile, and two of it whose carried profile is damaged:
// its elements gone, and every element of an unknown type. The reader refuses both.
bool WriteDamagedDisplaySeeds(KROInstance* kro, const std::string& root, const fs::path& into) {
    // The way round is deliberate: a sound profile is built, wrapped in a tag and saved by the
    // library, then read back as plain bytes. The damage is done to the finished file, so
    // everything around the profile stays as the library writes it.
    const std::vector<uint8_t> profile = kro::test::MatrixTrcProfile().Build();
    kroobject display{};
    const std::string file = root + "/display.tag";
    const bool saved =
        Check(kro,
              kro->ConvertIccBlockToColorTag(profile.data(), int32_t(profile.size()), &display),
              "display") &&
        Check(kro, kro->SaveObjectAs(&display, 0, file.c_str()), "display tag");
    // Destroyed before the result is looked at, so the failure path does not leave the tag behind.
    if (display.typeId != 0) kro->DestroyObject(&display);
    if (!saved) return false;
    std::vector<uint8_t> bytes;
    // A file that cannot be opened leaves bytes empty. The search below then finds nothing, and
    // the function returns false without a check of its own here.
    if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
        // The character is kept as an int so that a data byte 0xFF is not taken for EOF.
        for (int c; (c = std::fgetc(in)) != EOF;)
            bytes.push_back(uint8_t(c));
        std::fclose(in);
    }
    // Finds the carried profile by the signature "acsp", which an ICC header holds at offset 36. A
    // hit at byte 236, say, puts the start of the profile at 200. The search begins at 36 so that
    // the subtraction cannot go below zero, and start 0 stands for "not found".
    size_t start = 0;
    for (size_t at = 36; at + 4 <= bytes.size() && start == 0; ++at)
        if (std::memcmp(&bytes[at], "acsp", 4) == 0) start = at - 36;
    if (start == 0) return false;
    // Reads a 32-bit number with the high byte first, as ICC stores it. There is no range check,
    // so at + 3 must lie within bytes.
    auto word = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
               uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    std::vector<uint8_t> none = bytes, unknown = bytes;
    // The ICC header is 128 bytes long and the count of the tag table follows it. Setting those
    // four bytes to 0 makes a profile that declares no elements, though the table and the data are
    // still there.
    std::memset(&none[start + 128], 0, 4);
    // The table's entries start at 132 and take 12 bytes: signature, offset, size. The offset of
    // entry 1 is thus at 132 + 12 + 4 = 148. Offsets count from the start of the profile, hence
    // the added start. The first four bytes at that place are the element's type, and overwriting
    // them twice for entries that share data changes nothing more.
    for (uint32_t i = 0; i < word(start + 128); ++i)
        std::memcpy(&unknown[start + word(start + 132 + 12 * size_t(i) + 4)], "zzzz", 4);
    fs::create_directories(into);
    for (const auto& [name, seed] : {std::pair{"display.tag", bytes},
                                     {"display_no_elements.tag", none},
                                     {"display_unknown_types.tag", unknown}}) {
        std::FILE* out = std::fopen((into / name).string().c_str(), "wb");
        if (out == nullptr) return false;
        // The result of the write is kept so that the file is closed either way. A failing fclose
        // counts too, since buffered bytes may not reach the disk until then.
        const bool written = std::fwrite(seed.data(), 1, seed.size(), out) == seed.size();
        if (std::fclose(out) != 0 || !written) return false;
    }
    return true;
}

// Small measurement files for the IT8.7 reader: scanner, printer and maker targets.
bool WriteTagSetupSeeds(KROInstance* kro, const std::string& root, const fs::path& into) {
    // Produces two seeds: a setup file, which is saved through the library handle and fetched from
    // the csetup folder under root, and a ColorBook tag holding a book of two colours, saved
    // straight into the target folder.
    kroobject* library = kro::InstanceLibraryHandle(kro);
    fs::create_directories(into);
    if (!Check(kro, kro::setup_file::SaveColorBookGrid(library, 64, false), "setup grid"))
        return false;
    fs::copy_file(fs::path(root) / "csetup" / "setup.311", into / "setup.311",
                  fs::copy_options::overwrite_existing);
    kroobject tag{};
    kroobject book{};
    // Tag and book are created separately and joined further down. If the second creation fails,
    // the clean-up at the end still destroys the first.
    bool ok =
        Check(kro, kro311::CreateColorTag(*kro, kro::kColorTagClassId, &tag), "book tag") &&
        Check(kro,
              kro311::Create(*kro, kro::kNamedColorsClassId, &book, kro::kNamedColorCountKey, 2),
              "book");
    if (ok) {
        auto* colors = kro::NamedColorsDataOf(&book);
        std::strcpy(colors->names, "first");
        std::strcpy(colors->names + kro::kNamedColorNameSize, "second");
        // Class and signal space are entered twice, here in the book's header and below in the
        // tag, and the two must agree. The response space stands in the book's header alone.
        colors->info.stimulusCodes[kColorInfoClassCode] = kro::device_class::kColorBook;
        colors->info.stimulusCodes[kColorInfoSpaceCode] = kro::color_space::kRGB;
        colors->info.responseCodes[kColorInfoSpaceCode] = kro::color_space::kLuv;
        kro::ColorTagData* d = kro::ColorTagDataOf(&tag);
        d->deviceClass = kro::device_class::kColorBook;
        d->signalSpace = kro::color_space::kRGB;
        // Hands the book to the tag by copying its handle. The local handle must be emptied at
        // once: with both still filled, the loop below would destroy the same book twice.
        d->measurements[0] = book;
        book = kroobject{};
        const std::string path = (into / "colorbook.tag").string();
        ok = Check(kro,
                   kro311::SaveObject(*kro, &tag, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                      kKroFormBinary, kKroKeyWholeFile, 1),
                   "book tag file");
    }
    // After the hand-over the book's typeId is 0 and the tag alone is destroyed, its member with
    // it. Before it, both handles are still separate and both are released.
    for (kroobject* object : {&tag, &book})
        if (object->typeId != 0) kro->DestroyObject(object);
    return ok;
}

// Writes small text charts, each given by its kind, its header lines, its column names and its
// rows. Between them they vary what a reader must cope with: patch names with and without a
// leading zero, in lower case, quoted with a space or not of that pattern at all, and charts with
// and without device values. Nothing is returned, so main's exit code does not depend on these
// files.
void WriteIt8Seeds(const fs::path& out) {
    using kro::test::It8Text;
    const fs::path folder = out / "it8";
    fs::create_directories(folder);
    const struct {
        const char* name;
        std::string text;
    } seeds[] = {
        {"scanner.it8", It8Text("IT8.7/2", "ORIGINATOR \"seed\"\nSERIAL 7\nPROD_DATE \"1998:05\"\n",
                                "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z",
                                {"A1 1.5 2 3", "L22 4 5 6", "GS0 7 8 9", "Dmax 1 2 3"})},
        {"scanner_rgb.it8", It8Text("IT8.7/1", "MATERIAL \"film\"\nKEYWORD \"X\"\n",
                                    "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z RGB_R RGB_G RGB_B",
                                    {"A01 1 2 3 10 20 30", "x 1 2 3 4 5 6"})},
        {"printer.it8",
         It8Text("IT8.7/3", "PRINTER_NAME \"p\"\nINSTRUMENTATION \"Spectrofotometer m\"\n",
                 "SAMPLE_ID SAMPLE_LOC CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z",
                 {"1 A01 0 0 0 0 90 95 80", "2 A02 100 0 0 0 20 30 40"})},
        {"printer_xyz.it8",
         It8Text("IT8.7/3", "NUMBER_OF_SETS 2\n", "SAMPLE_ID SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z",
                 {"1 A01 90 95 80", "2 b02 20 30 40", "3 Q 1 1 1"})},
        {"maker.it8", It8Text("Kelm.RGB/9", "", "SAMPLE_ID SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z",
                              {"1 A1 10 11 12", "2 B02 20 21 22"})},
        {"list.it8", It8Text("KelmCustomRGB", "", "SAMPLE_LOC LAB_L LAB_A LAB_B",
                             {"A1 50 1 2", "\"B 2\" 60 3 4"})},
    };
    for (const auto& seed : seeds)
        kro::test::WriteText(folder / seed.name, seed.text);
}

// Measurement files for the whole printer build: the analytic printer's small chart of the
// levels 0, 20, 40 and 100 % (K 0, 60 and 100 %: 192 patches, enough to reach the paper's entry
// 182) as measured, cut to 300 %, with a third of its patches one dark colour and with random-Lab
// outliers, and the full IT8.7/3 chart as measured.
void WritePrinterBuildSeeds(const fs::path& out) {
    namespace damaged = kro::test::damaged;
    const fs::path folder = out / "printer_build";
    fs::create_directories(folder);
    // Four levels for each of three inks and three for K give 4 * 4 * 4 * 3 = 192 rows. The
    // variants below are derived from this one chart, so a change of levels alters all the small
    // files; entry 182 must remain within it.
    const auto small = damaged::AnalyticChartRows(
        damaged::LevelCombinations({0.0f, 0.2f, 0.4f, 1.0f}, {0.0f, 0.6f, 1.0f}));
    damaged::WriteMeasurementFile(folder / "small_measured.ti3", small);
    damaged::WriteMeasurementFile(folder / "small_within_300.ti3",
                                  damaged::WithinTotalInk(small, 300));
    damaged::WriteMeasurementFile(folder / "small_one_dark_colour.ti3",
                                  damaged::WithOneDarkColour(small, 0.31, 31));
    damaged::WriteMeasurementFile(folder / "small_lab_outliers.ti3",
                                  damaged::WithRandomLabOutliers(small, 9, 1));
    damaged::WriteMeasurementFile(folder / "it873_measured.ti3", damaged::AnalyticChartRows());
}

// The curve-file fixtures of the tests, each behind the byte that picks the colour space
// (0 Gray, 1 RGB, 2 CMYK, 3 Lab).
void WriteCurveSeeds(const fs::path& out) {
    using namespace kro::test;
    const fs::path folder = out / "photoshop_curves";
    fs::create_directories(folder);
    // The version 4 curve file gets 40 zero bytes added at its end, so the reader meets data after
    // the curves it knows about.
    std::vector<uint8_t> version4 = AcvFile(FiveCurves(), 4);
    version4.resize(version4.size() + 40);
    std::vector<LevelsRecord> narrow = FiveLevels();
    // Replaces the fifth of the five levels records, so that one record in the file differs from
    // the standard set.
    narrow[4] = {0, 10, 0, 255, 180};
    const struct {
        const char* name;
        uint8_t space;
        std::vector<uint8_t> bytes;
    } seeds[] = {
        {"curves_rgb", 1, AcvFile(FiveCurves())},
        {"curves_cmyk", 2, AcvFile(FiveCurves())},
        {"curves_three_gray", 0, AcvFile({FiveCurves()[0], FiveCurves()[1], FiveCurves()[2]})},
        {"curves_version4", 1, version4},
        {"maps_five", 1, AmpFile(5, 20)},
        {"maps_three", 1, AmpFile(3)},
        {"maps_one_gray", 0, AmpFile(1)},
        {"levels_rgb", 1, AlvFile(FiveLevels())},
        {"levels_cmyk_narrow", 2, AlvFile(narrow, 1)},
    };
    // Writes the colour space byte first and the curve file unchanged behind it, so a target has
    // to take off one byte before parsing. A file that cannot be opened is skipped and the rest
    // are still written.
    for (const auto& seed : seeds) {
        std::FILE* file = std::fopen((folder / seed.name).c_str(), "wb");
        if (file == nullptr) continue;
        std::fputc(seed.space, file);
        std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), file);
        std::fclose(file);
    }
}

// Synthetic film orders of known exposure, in the film-analysis target's layout: frame count,
// whether reference densities follow, the default reference points, then channels 1, 2 and 3.
void WriteFilmSeeds(const fs::path& out) {
    using kro::test::FrameScene;
    const fs::path folder = out / "film_analysis";
    fs::create_directories(folder);
    const struct {
        const char* name;
        std::vector<FrameScene> scenes;
        uint8_t withReference;
    } seeds[] = {
        {"one_frame", {{0}}, 0},
        {"three_exposures", {{0}, {150}, {300}}, 0},
        {"neutral_pair_with_reference", {{0, false}, {200, false}}, 1},
    };
    // Twelve reference values that go into each file, also when withReference is 0. The channel
    // data therefore starts at the same place, byte 2 + 12 * 2 = 26.
    const int16_t reference[12] = {845,  1275, 1729, 2540, 693,  1033,
                                   1438, 2248, 361,  731,  1167, 2007};
    for (const auto& seed : seeds) {
        const kro::test::FilmFrames frames = kro::test::MakeFilmOrder(seed.scenes);
        // The first byte is the frame count less one: 0 for one frame, 2 for three. Each order
        // therefore needs at least one scene and no more than 256.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(seed.scenes.size() - 1),
                                      seed.withReference};
        // Appends a 16-bit value with the low byte first, whatever the byte order of the machine.
        // The first reference value, 845 = 0x034d, becomes 4d 03.
        auto put = [&](int16_t v) {
            bytes.push_back(static_cast<uint8_t>(v & 0xff));
            bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
        };
        for (int16_t v : reference)
            put(v);
        // The channels follow one another whole, not interleaved by pixel, so a reader has to work
        // out from the frame count where channels 2 and 3 begin.
        for (const auto* channel : {&frames.ch1, &frames.ch2, &frames.ch3})
            for (int16_t v : *channel)
                put(v);
        std::FILE* file = std::fopen((folder / seed.name).c_str(), "wb");
        if (file == nullptr) continue;
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

// Raster EPS files of every layout and encoding (with saved sections and ICC profile comments),
// and DCS files with their plates inside, for the EPS reader.
void WriteEpsSeeds(const fs::path& out) {
    using kro::test::EpsRasterSpec;
    const fs::path folder = out / "eps_read";
    fs::create_directories(folder);
    // Makes the description of a 3 x 2 pixel image. The channel count follows from the mode: 1 for
    // mode 1, 4 for mode 4 and 3 for modes 2 and 3. The short hex line of 8 makes even such a
    // small image likely to break across lines.
    auto spec = [](int32_t mode, int32_t bits, bool byPixel, bool hex, int32_t pad) {
        EpsRasterSpec s;
        s.width = 3;
        s.height = 2;
        s.mode = mode;
        s.channels = mode == 1 ? 1 : mode == 4 ? 4 : 3;
        s.bits = bits;
        s.byPixel = byPixel;
        s.hex = hex;
        s.pad = pad;
        s.hexLine = 8;
        return s;
    };
    EpsRasterSpec sections = spec(3, 8, true, false, 1);
    // Puts twelve bytes in front of the file, four non-ASCII ones and eight zeros, so the reader
    // does not find the text at offset 0. The zeros come from a string of given length, since a
    // plain literal would end at the first of them.
    sections.leading = std::string("\xC5\xD0\xD3\xC6", 4) + std::string(8, '\0');
    sections.extraComments = "%BeginPhotoshop: 4\r\n% 38424D\r\n%EndPhotoshop\r\n"
                             "newpath 1 /m 2 /l newpath clip\r\n";
    EpsRasterSpec profile = spec(1, 8, false, true, 0);
    // The two hex lines differ on purpose in form: the first has capitals and ends in \r\n, the
    // second has small letters and ends in \n alone.
    profile.extraComments = "%%BeginICCProfile:  (Photoshop Profile) -1 Hex\r\n"
                            "% 000000846B524F5302100000\r\n% 6d6e7472\n%%EndICCProfile\r\n";
    const struct {
        const char* name;
        EpsRasterSpec spec;
    } files[] = {
        {"grey8_binary.eps", spec(1, 8, false, false, 0)},
        {"grey1_hex.eps", spec(1, 1, false, true, 0)},
        {"rgb8_hex_pixels_pad.eps", spec(3, 8, true, true, 1)},
        {"cmyk16_binary_rows.eps", spec(4, 16, false, false, 0)},
        {"lab8_hex_rows.eps", spec(2, 8, false, true, 0)},
        {"sections.eps", sections},
        {"icc_profile.eps", profile},
    };
    for (const auto& file : files)
        kro::test::SaveText((folder / file.name).string(), kro::test::MakeEpsFile(file.spec));
    // Makes one file with four plates and one with six. The names come from the first entries of
    // kDcsPlateNames, so that array must have at least six.
    for (int32_t count : {4, 6}) {
        std::vector<std::string> plates;
        std::vector<std::string> names;
        for (int32_t p = 0; p < count; ++p) {
            // Plates with an odd index are hex, the others binary, so one file mixes both
            // encodings. Each plate also gets its own seed.
            EpsRasterSpec plate = spec(1, 8, false, p % 2 == 1, 0);
            plate.seed = p;
            plates.push_back(kro::test::MakeEpsFile(plate));
            names.emplace_back(kro::kDcsPlateNames[p]);
        }
        // The 3 and 2 repeat the width and height set in the spec lambda; if the image size
        // changes there, it must change here as well.
        kro::test::SaveText((folder / ("plates" + std::to_string(count) + ".dcs")).string(),
                            kro::test::MakeDcsWithPlates(plates, names, 3, 2));
    }
}

} // namespace

// Runs in three stages: the library makes and saves objects under a temporary root, the finished
// files are copied to the reader folders, and the fixture files are written directly. One flag,
// ok, links the steps, so after the first failure the library steps that follow are skipped while
// the objects are still released. The exit code is 2 for wrong usage, 1 for a failure and 0
// otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    // The library gets a root of its own outside the output folder, so its working files do not
    // end up in the corpus. mkdtemp writes the unique name over the X's in place, which is why
    // root is a changeable string and is used only after that call.
    std::string root = (fs::temp_directory_path() / "kro-seeds-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) return 1;
    std::vector<std::string> names;
    bool ok =
        Check(kro, kro311::SetAttributes(*kro, nullptr, kKroKeyRootPath, root.c_str()), "root");

    // From here on each step has the form ok = ok && ..., so it runs only if all before it
    // succeeded. The handles start zeroed and stay so when their step is skipped, and the clean-up
    // relies on that.
    kroobject matrix{};
    ColorInfo header = FullHeader("matrix seed");
    ok = ok && Check(kro,
                     kro311::Create(*kro, kKroClassMatrix3x3, &matrix, kro::kMatrixElementsKey,
                                    0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192,
                                    0.9505, kKroKeyColorInfo, &header),
                     "matrix");
    ok = ok && SaveBoth(kro, &matrix, "matrix", &names);

    // A three-channel curve table, as floats and stored in 8 bits.
    kroobject table{};
    float* stimulus[4] = {};
    float* response[4] = {};
    ok = ok && Check(kro, kro->CreateTable(&table, 16, 3, 1, stimulus, response), "table");
    header = FullHeader("table seed");
    ok = ok &&
         Check(kro, kro311::SetAttributes(*kro, &table, kKroKeyColorInfo, &header), "table header");
    // The channel pointers are set by CreateTable, so they may be followed only if it succeeded.
    if (ok)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 16; ++i) {
                // The response is the square of the stimulus, both running from 0 to 1. For i = 3
                // the stimulus is 3/15 = 0.2 and the response 9/225 = 0.04.
                stimulus[c][i] = static_cast<float>(i) / 15.0f;
                response[c][i] = static_cast<float>(i * i) / 225.0f;
            }
    ok = ok && SaveBoth(kro, &table, "table", &names);
    // Changes the same table instead of making a second one, so the float form has to be saved
    // before this. The table stays in bytes from here on, and that is how the list further down
    // receives it.
    ok =
        ok && Check(kro, kro311::SetAttributes(*kro, &table, kKroKeyByteEntries, 1), "table bytes");
    ok = ok && SaveBoth(kro, &table, "table8", &names);

    // A 3 x 3 x 3 grid with three outputs, as floats and packed into bytes.
    kroobject grid{};
    header = FullHeader("grid seed");
    ok = ok &&
         Check(kro,
               kro311::Create(*kro, kKroClassTable4d, &grid, kro::kTable4dStimulusDimensionKey, 3,
                              kro::kTable4dResponseDimensionKey, 3, kro::kTable4dStimuliNumbersKey,
                              3, 3, 3, 1, kKroKeyColorInfo, &header),
               "grid");
    ok = ok && SaveBoth(kro, &grid, "grid", &names);
    ok = ok && Check(kro, kro311::SetAttributes(*kro, &grid, kKroKeyByteEntries, 1), "grid bytes");
    ok = ok && SaveBoth(kro, &grid, "grid8", &names);

    // A two-output polynomial in the Chebyshev basis; polynomials have the binary form only.
    kroobject polynom{};
    // Six coefficients for each of the two outputs. The 6 in front of each pointer below is the
    // length of its array.
    float first[6] = {1, 0.5f, -0.25f, 2, 0, 1}, second[6] = {0, 1, 0, 0, 3, 0};
    header = FullHeader("polynom seed");
    ok = ok && Check(kro,
                     kro311::Create(*kro, kro::kPolynomTypeId, &polynom, kro::kPolynomDegreesKey, 2,
                                    1, 0, 0, kro::kPolynomDimensionKey, 2,
                                    kro::kPolynomTermFunctionKey, 1, kro::kPolynomCoefficients2Key,
                                    6, first, 6, second, kKroKeyColorInfo, &header),
                     "polynom");
    ok = ok && Check(kro,
                     kro311::SaveObject(*kro, &polynom, kKroKeyObjectName, "polynom.bin",
                                        kKroKeyObjectKind, kKroKindLinks, kKroKeyFileForm,
                                        kKroFormBinary),
                     "polynom.bin");
    // Added by hand because the save above does not go through SaveBinary; without it the file
    // would stay in the temporary folder and be deleted.
    if (ok) names.push_back("polynom.bin");

    // A colour book of three colours with a stimulus array and both affixes, a target layout
    // of patch locations and marks, and a list holding the table and the grid.
    kroobject book{}, layout{}, list{};
    // Three slots of fixed size, as in the ink list of the tag: name k starts at k *
    // kNamedColorNameSize, and the zeroed rest ends it.
    char bookNames[3 * kro::kNamedColorNameSize] = {};
    std::strcpy(bookNames, "Warm Red");
    std::strcpy(bookNames + kro::kNamedColorNameSize, "Process Blue");
    std::strcpy(bookNames + 2 * kro::kNamedColorNameSize, "Black 6");
    float bookMaxima[3] = {255, 255, 255};
    header = FullHeader("book seed");
    ok = ok && Check(kro,
                     kro311::Create(*kro, kro::kNamedColorsClassId, &book, kro::kNamedColorCountKey,
                                    3, kro::kNamedColorStimulusChannelsKey, 2,
                                    kro::kNamedColorNamesKey, int32_t(sizeof bookNames), bookNames,
                                    kro::kNamedColorPrefixKey, "PX", kro::kNamedColorSuffixKey,
                                    "CV", 0x5080f1u, 3, bookMaxima, kKroKeyColorInfo, &header),
                     "book");
    ok = ok && SaveBoth(kro, &book, "book", &names);
    ok = ok && Check(kro, kro311::SetAttributes(*kro, &book, kKroKeyByteEntries, 1), "book bytes");
    ok = ok && SaveBoth(kro, &book, "book8", &names);
    // The number after each key is the index of the entry it describes, 0 or 1, and the value
    // follows it. Entry 0 gets three channels and entry 1 a single one.
    ok = ok &&
         Check(kro,
               kro311::Create(*kro, kro::kVarListClassId, &layout, kro::kVarCountKey, 2,
                              kro::kVarKeyKey, 0, kro::kLocationCode, kro::kVarChannelsKey, 0, 3,
                              kro::kVarLengthKey, 0, 4, kro::kVarTypeKey, 0, 1, kro::kVarBitsKey, 0,
                              8, kro::kVarKeyKey, 1, kro::kPatchMarkCode, kro::kVarChannelsKey, 1,
                              1, kro::kVarLengthKey, 1, 4, kro::kVarTypeKey, 1, 3),
               "layout");
    ok = ok && SaveBoth(kro, &layout, "layout", &names);
    ok = ok && Check(kro,
                     kro311::Create(*kro, kro::kObjectListClassId, &list, kro::kListSizeKey, 3,
                                    kro::kListObjectKey, &table, kro::kListObjectKey, &grid,
                                    kro::kListObjectKey, &layout),
                     "list");
    ok = ok && SaveBoth(kro, &list, "list", &names);

    // One transform of each stored flavour: a LUT set of a master and one channel, a Table4d
    // (bytes) and a selective-colour object. Each takes its parts over.
    {
        // Three one-channel tables with different code pairs and lengths 4 + 5 * i, that is 4, 9
        // and 14, so that no two parts can be taken for each other in the stored files.
        const uint32_t codes[3][2] = {{5, 6}, {2, 3}, {0, 0}};
        kroobject parts[3] = {};
        for (int i = 0; ok && i < 3; ++i)
            ok = Check(kro,
                       kro311::Create(
                           *kro, kro::kTableTypeId, &parts[i], kro::kTableStimulusDimensionKey, 1,
                           kro::kTableResponseDimensionKey, 1, kro::kTableArraylengthKey, 4 + 5 * i,
                           kro::kGeneralCodesKey, codes[i][0], codes[i][1], 0u, 0u, 0u),
                       "transform part");
        // The null pointer leaves the middle slot of the LUT set empty, so the stored form has a
        // gap to describe. parts[2] is kept back for the selective-colour transform, since a part
        // can be handed over only once.
        kroobject* channels[3] = {&parts[0], nullptr, &parts[1]};
        kroobject lut{}, scc{}, t4d{}, grid8{};
        ok = ok && Check(kro,
                         kro311::Create(*kro, kro::kTransformTypeId, &lut, kro::kTransformFlavorKey,
                                        int32_t{kro::kFlavorLut}, 2, channels,
                                        kro::kLutDitherStrengthKey, 30),
                         "lut transform");
        ok = ok && SaveBinary(kro, &lut, "transform35", &names);
        ok = ok && Check(kro,
                         kro311::Create(*kro, kro::kTransformTypeId, &scc, kro::kTransformFlavorKey,
                                        int32_t{kro::kFlavorSelectiveColor}, &parts[2]),
                         "scc transform");
        ok = ok && SaveBinary(kro, &scc, "transform34", &names);
        ok =
            ok &&
            Check(kro,
                  kro311::Create(*kro, kKroClassTable4d, &grid8, kro::kTable4dStimulusDimensionKey,
                                 3, kro::kTable4dResponseDimensionKey, 3,
                                 kro::kTable4dStimuliNumbersKey, 2, 2, 2, 1, kKroKeyByteEntries, 1),
                  "transform grid");
        ok = ok && Check(kro,
                         kro311::Create(*kro, kro::kTransformTypeId, &t4d, kro::kTransformFlavorKey,
                                        int32_t{kro::kFlavorTable4d}, &grid8),
                         "table4d transform");
        ok = ok && SaveBinary(kro, &t4d, "transform36", &names);
        // Releases the transforms and whatever parts are still held here, for instance after a
        // step failed before its parts were taken over. Emptied and never filled handles have
        // typeId 0 and are passed over.
        for (kroobject* object : {&lut, &scc, &t4d, &grid8, &parts[0], &parts[1], &parts[2]})
            if (object->typeId != 0) kro->DestroyObject(object);
    }

    // A colour tag in both forms, and its members as a whole file's objects.
    kroobject tag{};
    // A list apart from names, because the tag files go to other readers than the plain objects.
    std::vector<std::string> tagNames;
    ok = ok && Check(kro, kro311::CreateColorTag(*kro, kro::kColorTagClassId, &tag), "tag") &&
         FillSeedTag(kro, &tag) && SaveBoth(kro, &tag, "tag", &tagNames) &&
         Check(kro,
               kro311::SaveObject(*kro, &tag, kKroKeyObjectName, "tag_members.bin",
                                  kKroKeyObjectKind, kKroKindLinks, kKroKeyFileForm, kKroFormBinary,
                                  kKroKeyWholeFile, 1),
               "tag members");
    if (ok) tagNames.push_back("tag_members.bin");
    // Done whether or not filling and saving worked, so the members of a half-filled tag are
    // released as well.
    if (tag.typeId != 0) kro->DestroyObject(&tag);

    // The set-up target's seeds: a stored ColorBook tag (its members as the file's objects)
    // and a setup file of a coarse ColorBook grid.
    ok = ok && WriteTagSetupSeeds(kro, root, out / "tag_setup");
    ok = ok && WriteDamagedDisplaySeeds(kro, root, out / "color_tag_file");

    // Built and stored in the setup folder on first use.
    kroobject flat{};
    // The link object itself is not used further. What counts is the file flrgb that this call
    // leaves in the setup folder, which is copied from there below.
    ok = ok && Check(kro,
                     kro::LoadOrCreateFlatLink(kro::InstanceLibraryHandle(kro), &flat,
                                               kro::color_space::kRGB),
                     "flrgb");

    std::vector<std::string> cubeNames;
    ok = ok && SaveCubeSeeds(kro, &cubeNames);

    // Collects the convolution and the filters, which go to the filter target's folders and not to
    // those in names.
    std::vector<std::string> filterNames;
    kroobject kernel{};
    float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ok = ok && Check(kro,
                     kro311::Create(*kro, kro::kConvolutionTypeId, &kernel, kro::kConvWidthKey, 3,
                                    kro::kConvHeightKey, 3, kro::kConvElementsKey, 9, ones,
                                    kro::kConvNormalizeKey, 1),
                     "convolution");
    ok = ok && SaveBoth(kro, &kernel, "convolution", &filterNames);
    // Kind numbers have gaps, so the range is walked and IsFilterKind decides. A failure ends the
    // loop through ok.
    for (int32_t type = 1; ok && type <= kro::kFilterKindCount; ++type) {
        if (!kro::IsFilterKind(type)) continue;
        kroobject filter{};
        const std::string stem = "filter" + std::to_string(type);
        ok = Check(kro, MakeFilter(kro, type, &filter), stem.c_str()) &&
             SaveBoth(kro, &filter, stem, &filterNames);
        // The handle lives for one pass of the loop, so it is destroyed here even when the save
        // failed.
        if (filter.typeId != 0) kro->DestroyObject(&filter);
    }

    // The objects are destroyed through the instance and so must go before it is freed. The files
    // they were saved to remain, and the copying below needs nothing else.
    for (kroobject* object :
         {&matrix, &table, &grid, &polynom, &flat, &kernel, &book, &layout, &list})
        if (object->typeId != 0) kro->DestroyObject(object);
    FreeKROInstance(kro);

    // Files are copied only after full success, so a failed run does not spread part of the
    // library's seeds. Existing files of the same name are overwritten, which lets the program run
    // again on the same folder; files of other names stay.
    if (ok) {
        fs::create_directories(out / "load_object");
        fs::copy_file(fs::path(root) / "csetup" / "flrgb", out / "load_object" / "flrgb",
                      fs::copy_options::overwrite_existing);
        const fs::path links = fs::path(root) / "clinks";
        const char* binaryReaders[] = {"load_object", "object_file_binary", "color_info_search"};
        const char* textReaders[] = {"load_object", "object_file_text"};
        for (const std::string& name : cubeNames)
            for (const char* reader : {"load_object", "cube_object"}) {
                fs::create_directories(out / reader);
                fs::copy_file(links / name, out / reader / name,
                              fs::copy_options::overwrite_existing);
            }
        for (const std::string& name : names) {
            const bool text = name.ends_with(".txt");
            // The two arrays differ in length, so both are wrapped in a span to give the
            // conditional one type. Binary files go to three readers, text files to two.
            for (const char* reader : text ? std::span<const char*>(textReaders)
                                           : std::span<const char*>(binaryReaders)) {
                fs::create_directories(out / reader);
                fs::copy_file(links / name, out / reader / name,
                              fs::copy_options::overwrite_existing);
            }
        }
    }
    if (ok) {
        // The same three tag files go to both readers: tag.bin, tag.txt and tag_members.bin.
        for (const char* reader : {"color_tag_file", "load_object"}) {
            fs::create_directories(out / reader);
            for (const std::string& name : tagNames)
                fs::copy_file(fs::path(root) / "clinks" / name, out / reader / name,
                              fs::copy_options::overwrite_existing);
        }
    }
    if (ok) {
        // One folder per file form: the kinds in both forms would pass 40 files in one.
        for (const std::string& name : filterNames) {
            const fs::path form =
                out / "filter_object" / (name.ends_with(".txt") ? "text" : "binary");
            fs::create_directories(form);
            fs::copy_file(fs::path(root) / "clinks" / name, form / name,
                          fs::copy_options::overwrite_existing);
        }
    }
    ok = ok && kro::test::WriteIccSeedProfiles(out / "icc_profile");
    // Profiles load as ColorTags through the whole-file form.
    ok = ok && kro::test::WriteIccSeedProfiles(out / "load_object");
    if (ok) WriteIt8Seeds(out);
    // This and the next three calls need no library instance and do not look at ok, so they write
    // their seeds even after an earlier failure. The exit code still reports that failure.
    WriteCurveSeeds(out);
    WriteEpsSeeds(out);
    WriteFilmSeeds(out);
    WritePrinterBuildSeeds(out);
    // Comes last because the copies above read from this folder.
    fs::remove_all(root);
    return ok ? 0 : 1;
}
