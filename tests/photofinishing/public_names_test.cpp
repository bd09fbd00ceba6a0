// Every name of the installed kro311_names.h agrees with the library: a code the keyword table
// names is named after its keyword, and every other code equals the constant the subsystem that
// owns it uses. The header's text is read, so a name added there without a check here fails.
// It sits in the highest layer's tests because it reaches every subsystem's constants.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/core/runtime/keys/keyword_table.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/imagefile/image_format.h"
#include "kro311/imagefile/tiff/tiff_state.h"
#include "kro311/kro311.h"
#include "kro311/photofinishing/photofinishing_analysis.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_load.h"
#include "kro311/profiles/exports/color_tag_export.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/links/cached_link.h"
#include "kro311/profiles/links/link_cache.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/transform.h"
#include "tests/test_paths.h"

namespace {

// One row of the table below. Both values are widened to 64 bits, so constants of different
// enumerations and of signed or unsigned types compare by number.
struct OwnedName {
    const char* name;
    int64_t publicValue;
    int64_t libraryValue;
};

// The text and the public value come from the same token, so a row cannot name one code and test
// another. KRO_OWNED(kKroKeyLinkType, kro::kLinkTypeKey) becomes the string "kKroKeyLinkType"
// followed by the two numbers. The second argument may be a plain number, as in the row that holds
// kKroAnalysisTestForText to 0.
#define KRO_OWNED(name, library)                                                                   \
    { #name, int64_t(name), int64_t(library) }

// Codes without a keyword: each public name beside the constant of the subsystem that owns it.
// The few the library takes from the public header (save modes, the default load kind) are
// their own source.
const OwnedName kOwnedNames[] = {
    KRO_OWNED(kKroClassStreamObject, kro::kStreamObjectTypeId),
    KRO_OWNED(kKroClassEvaluator, kro::kEvaluatorTypeId),
    KRO_OWNED(kKroClassTransform, kro::kTransformTypeId),
    KRO_OWNED(kKroClassPhotofinishingAnalysis, kro::kPhotofinishingAnalysisTypeId),
    KRO_OWNED(kKroClassHistogram, kro::kHistogram2TypeId),
    KRO_OWNED(kKroClassAutoTone, kro::kAutoToneTypeId),
    KRO_OWNED(kKroClassCachedLink, kro::kCachedLinkTypeId),
    KRO_OWNED(kKroKeyLinkSources, kro::kLinkSourcesKey),
    KRO_OWNED(kKroKeyLinkIntents, kro::kLinkIntentsKey),
    KRO_OWNED(kKroKeyLinkSourceKinds, kro::kLinkSourceKindsKey),
    KRO_OWNED(kKroKeyLinkType, kro::kLinkTypeKey),
    KRO_OWNED(kKroIntentPerceptual, kro::kIntentPhotoGraphic),
    KRO_OWNED(kKroIntentRelativeColorimetric, kro::kIntentRelative),
    KRO_OWNED(kKroIntentSaturation, kro::kIntentSaturation),
    KRO_OWNED(kKroIntentAbsoluteColorimetric, kro::kIntentColoriMetric),
    KRO_OWNED(kKroFormatTiff, kro::kImageFormatTiff),
    KRO_OWNED(kKroFormatPsd, kro::kImageFormatPsd),
    KRO_OWNED(kKroFormatSunRaster, kro::kImageFormatSunRaster),
    KRO_OWNED(kKroFormatEps, kro::kImageFormatEps),
    KRO_OWNED(kKroFormatDcs, kro::kImageFormatDcs),
    KRO_OWNED(kKroFormatJpeg, kro::kImageFormatJpeg),
    KRO_OWNED(kKroFormatBmp, kro::kImageFormatBmp),
    KRO_OWNED(kKroFormatFlashPix, kro::kImageFormatFlashPix),
    KRO_OWNED(kKroFormatPict, kro::kImageFormatPict),
    KRO_OWNED(kKroLoadTagFile, kKroLoadTagFile),
    KRO_OWNED(kKroLoadIccFile, kro::kLoadIccFile),
    KRO_OWNED(kKroLoadObjectStream, kro::kLoadObjectStream),
    KRO_OWNED(kKroLoadIccStream, kro::kLoadIccStream),
    KRO_OWNED(kKroSaveTagFile, kKroSaveTagFile),
    KRO_OWNED(kKroSaveColorRendering, kro::kSaveAsColorRendering),
    KRO_OWNED(kKroSaveColorSpace, kro::kSaveAsColorSpace),
    KRO_OWNED(kKroSaveIccFile, kKroSaveIccFile),
    KRO_OWNED(kKroSaveColorTable, kro::kSaveAsColorTable),
    KRO_OWNED(kKroSaveObjectToStream, kKroSaveObjectToStream),
    KRO_OWNED(kKroSaveProfileToStream, kKroSaveProfileToStream),
    KRO_OWNED(kKroKeyTagCommand, kro::kColorTagCommandKey),
    KRO_OWNED(kKroKeyTagDeviceClass, kro::kDeviceClassKey),
    KRO_OWNED(kKroKeyTagUseName, kro::kTagUseNameKey),
    KRO_OWNED(kKroKeyTagTargetImage, kro::kTagTargetImageKey),
    KRO_OWNED(kKroKeyTagGamma, kro::kTagGammaKey),
    KRO_OWNED(kKroKeyTagChromaticities, kro::kTagChromaticitiesKey),
    KRO_OWNED(kKroKeyTagCodes, kro::kTagCodesKey),
    KRO_OWNED(kKroKeyTagSetupName, kro::kSetupNameKey),
    KRO_OWNED(kKroKeyTagLocationTriple, kro::kTagLocationTripleKey),
    KRO_OWNED(kKroKeyTagChromaticityCount, kro::kTagChromaticityCountKey),
    KRO_OWNED(kKroKeyTagStimulusName, kro::kTagStimulusNameKey),
    KRO_OWNED(kKroKeyMonitorPrimaries, kro::kMonitorPrimariesKey),
    KRO_OWNED(kKroKeyMonitorTemperature, kro::kMonitorTemperatureKey),
    KRO_OWNED(kKroKeyMonitorWhite, kro::kMonitorWhiteKey),
    KRO_OWNED(kKroKeyMonitorLuminances, kro::kMonitorLuminancesKey),
    KRO_OWNED(kKroKeyMonitorDriveLevels, kro::kMonitorDriveLevelsKey),
    KRO_OWNED(kKroKeyPrinterDefer, kro::printer_creation::kDefer),
    KRO_OWNED(kKroKeyPrinterFillSpace, kro::printer_creation::kFillSpace),
    KRO_OWNED(kKroKeyPrinterRenderStyle, kro::printer_creation::kRenderStyle),
    KRO_OWNED(kKroKeyPrinterMeasurementFile, kro::printer_creation::kMeasurementFile),
    KRO_OWNED(kKroKeyPrinterLayoutFile, kro::printer_creation::kLayoutFile),
    KRO_OWNED(kKroKeyPrinterSheetFile, kro::printer_creation::kSheetFile),
    KRO_OWNED(kKroKeyPrinterSheetSize, kro::printer_creation::kSheetSize),
    KRO_OWNED(kKroKeyPrinterSheetGrid, kro::printer_creation::kSheetGrid),
    KRO_OWNED(kKroKeyPrinterScannerTag, kro::printer_creation::kScannerTag),
    KRO_OWNED(kKroKeyPrinterLayoutOfTag, kro::printer_creation::kLayoutOfTag),
    KRO_OWNED(kKroKeyScannerProfileName, kro::kInputProfileNameKey),
    KRO_OWNED(kKroKeyScannerResponseCode, kro::kInputResponseCodeKey),
    KRO_OWNED(kKroKeyScannerDeviceSpace, kro::kInputDeviceSpaceKey),
    KRO_OWNED(kKroKeyScannerRenderStyle, kro::kInputRenderStyleKey),
    KRO_OWNED(kKroKeyScannerReferenceFile, kro::kInputReferenceFileKey),
    KRO_OWNED(kKroKeyScannerScanFile, kro::kInputScanFileKey),
    KRO_OWNED(kKroKeyScannerScanSize, kro::kInputScanSizeKey),
    KRO_OWNED(kKroKeyScannerPatchCounts, kro::kInputPatchCountsKey),
    KRO_OWNED(kKroKeyScannerWindow, kro::kInputWindowKey),
    KRO_OWNED(kKroKeyScannerCorners, kro::kInputCornersKey),
    KRO_OWNED(kKroKeyEvaluatorSource, kro::kEvaluatorSourceKey),
    KRO_OWNED(kKroKeyTransformFlavor, kro::kTransformFlavorKey),
    KRO_OWNED(kKroKeyTransformPassed, kro::kTransformPassedKey),
    KRO_OWNED(kKroKeyTransformInputBits, kro::kTransformInputBitsKey),
    KRO_OWNED(kKroKeyTransformOutputBits, kro::kTransformOutputBitsKey),
    KRO_OWNED(kKroKeyAdjustSaturation, kro::kAdjustSaturationKey),
    KRO_OWNED(kKroKeyLutDitherStrength, kro::kLutDitherStrengthKey),
    KRO_OWNED(kKroKeyAdjustGamma, kro::kAdjustGammaKey),
    KRO_OWNED(kKroKeyAdjustContrast, kro::kAdjustContrastKey),
    KRO_OWNED(kKroKeyAdjustCurvePoints, kro::kAdjustCurvePointsKey),
    KRO_OWNED(kKroKeyAdjustUserValue, kro::kAdjustUserValueKey),
    KRO_OWNED(kKroKeyAdjustCurveCount, kro::kAdjustCurveCountKey),
    KRO_OWNED(kKroKeyHistogramBins, kro::kHistogramBinsKey),
    KRO_OWNED(kKroKeyHistogramMapping, kro::kHistogramMappingKey),
    KRO_OWNED(kKroKeyHistogramGreyChannel, kro::kHistogramGreyChannelKey),
    KRO_OWNED(kKroKeyHistogramCurve, kro::kHistogramCurveKey),
    KRO_OWNED(kKroKeyHistogramImage, kro::kHistogramImageKey),
    KRO_OWNED(kKroKeyHistogramTable, kro::kHistogramTableKey),
    KRO_OWNED(kKroKeyHistogramArrayCount, kro::kHistogramArrayCountKey),
    KRO_OWNED(kKroKeyHistogramArray, kro::kHistogramArrayKey),
    KRO_OWNED(kKroKeyReferenceDensities, kro::kReferenceDensitiesKey),
    KRO_OWNED(kKroKeyAutoToneSourceImage, kro::kAutoToneSourceImageKey),
    KRO_OWNED(kKroKeyAutoToneTargetImage, kro::kAutoToneTargetImageKey),
    KRO_OWNED(kKroKeyAutoToneToneLut, kro::kAutoToneToneLutKey),
    KRO_OWNED(kKroKeyAutoToneSelectiveColor, kro::kAutoToneSelectiveColorKey),
    KRO_OWNED(kKroKeyAutoToneOptions, kro::kAutoToneOptionsKey),
    KRO_OWNED(kKroKeyAutoToneGamma, kro::kAutoToneGammaKey),
    KRO_OWNED(kKroHistogramLinear, kro::kHistogramLinear),
    KRO_OWNED(kKroHistogramDensity, kro::kHistogramDensity),
    KRO_OWNED(kKroHistogramLogarithmic, kro::kHistogramLogarithmic),
    // The analysis takes its option bits from the public header: each row keeps a name on the
    // bit the analysis reads under it.
    KRO_OWNED(kKroAnalysisTestForText, 0),
    KRO_OWNED(kKroAnalysisPhotographs, kro::analysis_option::kPhotographs),
    KRO_OWNED(kKroAnalysisDocument, kro::analysis_option::kDocument),
    KRO_OWNED(kKroAnalysisDetectRegions, kro::analysis_option::kDetectRegions),
    KRO_OWNED(kKroAnalysisClassifyRegions, kro::analysis_option::kClassifyRegions),
    KRO_OWNED(kKroAnalysisEstimateSkew, kro::analysis_option::kEstimateSkew),
    KRO_OWNED(kKroAnalysisUseColor, kro::analysis_option::kUseColor),
    KRO_OWNED(kKroAnalysisMaskByLevels, kro::analysis_option::kMaskByHistograms),
    KRO_OWNED(kKroAnalysisMaskByGradients, kro::analysis_option::kMaskByGradients),
    KRO_OWNED(kKroAnalysisLevelRangeGiven, kro::analysis_option::kLevelRangeGiven),
    KRO_OWNED(kKroAnalysisCodeRangeGiven, kro::analysis_option::kCodeRangeGiven),
    KRO_OWNED(kKroAnalysisAspectLimitGiven, kro::analysis_option::kAspectLimitGiven),
    KRO_OWNED(kKroAnalysisMinSideGiven, kro::analysis_option::kMinSideGiven),
    KRO_OWNED(kKroAnalysisMarginGiven, kro::analysis_option::kMarginGiven),
    KRO_OWNED(kKroAnalysisMatchSizes, kro::analysis_option::kMatchSizes),
    KRO_OWNED(kKroAnalysisCleanMaskNoise, kro::analysis_option::kCleanMaskNoise),
    KRO_OWNED(kKroAnalysisDropBorderBoxes, kro::analysis_option::kDropBorderBoxes),
    KRO_OWNED(kKroAnalysisMergeBoxes, kro::analysis_option::kMergeBoxes),
    KRO_OWNED(kKroAnalysisJoinAllText, kro::analysis_option::kJoinAllText),
    KRO_OWNED(kKroAnalysisInsetRegions, kro::analysis_option::kInsetRegions),
    KRO_OWNED(kKroAnalysisGammaGiven, kro::analysis_option::kGammaGiven),
    KRO_OWNED(kKroHistogramCurve, kro::kHistogramCurve),
};

#undef KRO_OWNED

// The enumerators of the header as its text gives them: name to value.
std::map<std::string, int64_t> HeaderNames() {
    // Read from the source tree, not through the include, because a compiled enumeration cannot
    // list its own names. A file that does not open gives an empty text and so an empty map;
    // callers have to notice that themselves.
    std::ifstream in(std::string(KRO_TEST_SOURCE_DIR) + "/kro311/kro311_names.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    // A name counts only when it is written as name, equals sign, literal number and comma, with
    // single spaces around the sign. An enumerator without a value of its own, with a negative
    // value or with an expression is not found, so new names in the header must keep this form to
    // be checked.
    const std::regex row(R"((kKro\w+) = (0x[0-9a-fA-F]+|[0-9]+),)");
    std::map<std::string, int64_t> names;
    // The iterator points into the source string, which is why that is a named variable that
    // outlives the loop. The conversion uses base 0 and so takes the base from the digits: 0x10
    // gives 16, 10 gives 10, and a leading zero would mean octal. A name that occurs twice keeps
    // its last value.
    for (auto it = std::sregex_iterator(source.begin(), source.end(), row);
         it != std::sregex_iterator(); ++it)
        names[(*it)[1]] = std::stoll((*it)[2], nullptr, 0);
    return names;
}

// A keyword as it can end an identifier: its letters and digits.
std::string IdentifierPart(const char* keyword) {
    std::string part;
    // Drops everything that cannot stand in an identifier: a keyword "Ab-c 2" would give "Abc2".
    // The cast is needed because isalnum is undefined for a negative char.
    for (const char* c = keyword; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) part += *c;
    return part;
}

// Names with this prefix carry tag numbers of the TIFF format, not keyword codes. The keyword test
// skips them and the TIFF test below checks them instead.
constexpr const char* kTiffTagPrefix = "kKroTiffTag";
// The filter kinds are the rows of the filters' kind table, which
// tests/filters/filter_kind_table_test.cpp holds them to.
constexpr const char* kFilterKindPrefix = "kKroFilter";

// The text must be longer than the ending, so a name that is nothing but its keyword does not
// pass, and the subtraction cannot wrap round. "kKroKeyGamma" with "Gamma" compares from position
// 12 - 5 = 7. An empty ending fits any text that is not empty.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(PublicNames, OwnedNamesEqualTheLibrarysConstants) {
    const std::map<std::string, int64_t> header = HeaderNames();
    // Two comparisons tie three values together: the compiled public name to the library's
    // constant, then the number in the header's text to the compiled name.
    for (const OwnedName& owned : kOwnedNames) {
        SCOPED_TRACE(owned.name);
        EXPECT_EQ(owned.publicValue, owned.libraryValue);
        // The row names a name of the header, with the value its text gives.
        ASSERT_EQ(header.count(owned.name), 1u);
        // This lookup throws for an unknown name, so the count before it is an assertion that ends
        // the test. The value checks are expectations and let the remaining rows run.
        EXPECT_EQ(header.at(owned.name), owned.publicValue);
    }
}

TEST(PublicNames, EveryOtherNameEndsWithItsKeyword) {
    // Names that have a row are left out of the keyword check, since the table already holds them
    // to their owner's constant.
    std::map<std::string, int64_t> owned;
    for (const OwnedName& row : kOwnedNames)
        owned[row.name] = row.publicValue;
    const std::map<std::string, int64_t> header = HeaderNames();
    // Without this bound a header that could not be read, or whose layout the pattern no longer
    // fits, would leave the loop nothing to check and the test would pass.
    ASSERT_GT(header.size(), 150u); // the header was read
    for (const auto& [name, value] : header) {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the name begins with the prefix.
        if (owned.count(name) != 0 || name.rfind(kTiffTagPrefix, 0) == 0 ||
            name.rfind(kFilterKindPrefix, 0) == 0)
            continue;
        SCOPED_TRACE(name);
        const char* keyword = kro::GetKeywordName(uint32_t(value));
        EXPECT_NE(keyword, nullptr) << "a code without a keyword needs its owner in kOwnedNames";
        // A missing keyword has been reported by the line before. The check here keeps the null
        // pointer away from IdentifierPart and lets the loop go on to the remaining names.
        if (keyword != nullptr) {
            // Only the ending is compared. Whatever stands before the keyword in the public name,
            // such as the part that tells classes from keys, is not checked.
            EXPECT_TRUE(EndsWith(name, IdentifierPart(keyword))) << "keyword " << keyword;
        }
    }
}

// The TIFF tag names are the tags of the reader's and writer's table, and every tag of the table
// but the unnamed and private ones has a name.
TEST(PublicNames, TiffTagNamesAreTheTagsTheFormatKnows) {
    std::set<int64_t> known;
    // A newly created state already carries its tag slots, so the known tags are collected without
    // opening a file.
    const std::unique_ptr<kro::TiffState> state = kro::CreateTiffState();
    for (const kro::TiffTagSlot& slot : state->slots)
        known.insert(slot.tag);
    // Filled while the first direction is checked, that each name stands for a known tag. The
    // second loop then uses it for the opposite direction, that each known tag has a name.
    std::set<int64_t> named;
    for (const auto& [name, value] : HeaderNames()) {
        if (name.rfind(kTiffTagPrefix, 0) != 0) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(known.count(value), 1u) << "not a tag the TIFF files know";
        // The insertion fails when the value is already in the set, which means two public names
        // share one tag.
        EXPECT_TRUE(named.insert(value).second) << "a second name of one tag";
    }
    // These two are excused only from having a name. A name given to one of them would still pass
    // the checks above.
    const std::set<int64_t> kPrivate = {33025, 33026};
    for (int64_t tag : known) {
        if (kPrivate.count(tag) != 0) continue;
        EXPECT_EQ(named.count(tag), 1u) << "tag " << tag << " unnamed";
    }
    // The loops only show that the names and the table agree, which would still hold if both moved
    // together. This pins one tag to the number that ICC profiles have in TIFF files.
    EXPECT_EQ(int64_t(kKroTiffTagIccProfile), 34675);
}

// The error texts the header gives hosts are the rows of the error table.
TEST(PublicNames, ErrorNameAndTextFollowTheErrorTable) {
    // The members stand in the order in which the macro below fills them: the number first, then
    // the name as text, then the message.
    struct Row {
        int32_t code;
        const char* name;
        const char* text;
    };
    // The definitions file is included inside the initializer, with its macro set to turn each
    // entry into one row. An error code added there is therefore tested without a change here. The
    // macro is removed right after, so that it cannot affect later code.
    const Row rows[] = {
#define KRO_ERROR_CODE(name, value, text) {value, #name, text},
#include "kro311/kro311_errors.def"
#undef KRO_ERROR_CODE
    };
    for (const Row& row : rows) {
        // Compares characters, not addresses, so the library may keep its own copies of the
        // strings.
        EXPECT_STREQ(kro311::ErrorName(row.code), row.name);
        EXPECT_STREQ(kro311::ErrorText(row.code), row.text);
    }
    // None of these numbers may have an entry in the error table. If one of them is given to a new
    // error code, it has to leave this list, because the lookup would then return that code's own
    // name and text.
    for (int32_t unknown : {-1, 1, 2, 28, 32, 36, 12344}) {
        EXPECT_STREQ(kro311::ErrorName(unknown), "kKroErrorUnknownCode");
        EXPECT_STREQ(kro311::ErrorText(unknown), "not an error code of the library");
    }
}

} // namespace
