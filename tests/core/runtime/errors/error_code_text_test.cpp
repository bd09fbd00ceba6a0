/*
 * Checks the table that turns an error code into its text and its constant's name. The rows of
 * kro311_errors.def are expanded into two parallel arrays, which the first test walks by index
 * against ErrorCodeText and ErrorCodeName. Compile-time checks pin the number behind each public
 * constant, so renumbering one stops the build before a test runs. The second test covers numbers
 * that have no row.
 */
#include "kro311/core/runtime/errors/error_code_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "kro311/kro311.h"

namespace kro {
namespace {

// Every code of the table, and its constant's name, straight from the public rows.
constexpr int32_t kValues[] = {
#define KRO_ERROR_CODE(name, value, text) value,
#include "kro311/kro311_errors.def"
#undef KRO_ERROR_CODE
};
// Expanded from the same rows in the same order as kValues, so one index names the same code in
// both arrays.
constexpr const char* kNames[] = {
#define KRO_ERROR_CODE(name, value, text) #name,
#include "kro311/kro311_errors.def"
#undef KRO_ERROR_CODE
};

// The public constants keep their numbers: hosts compare GetLastError against them.
static_assert(kKroErrorUnspecified == 0 && kKroErrorNoMemory == 3 && kKroErrorFileOpen == 4);
static_assert(kKroErrorNoDataBlock == 5 && kKroErrorReadPastEnd == 6 && kKroErrorWriteFailed == 7);
static_assert(kKroErrorNotSuitable == 8 && kKroErrorNotObjectFile == 9 &&
              kKroErrorWrongClass == 10);
static_assert(kKroErrorProfileReader == 11 && kKroErrorNotEvaluable == 12);
static_assert(kKroErrorBadArgument == 13 && kKroErrorFormatVersion == 14 && kKroErrorSyntax == 15);
static_assert(kKroErrorOutOfRange == 16 && kKroErrorLayoutUnsupported == 17);
static_assert(kKroErrorSetupFile == 18 && kKroErrorSamplingData == 19);
static_assert(kKroErrorSingularMatrix == 20 && kKroErrorCancelled == 21 && kKroErrorFolder == 22);
static_assert(kKroStatusFileCreated == 23 && kKroStatusOlderVersion == 24);
static_assert(kKroStatusNewerVersion == 25 && kKroErrorUnknownTiffTag == 26);
static_assert(kKroErrorTiffTagNoValue == 27 && kKroErrorNegativeLinkName == 29);
static_assert(kKroErrorLutSetLink == 30 && kKroErrorNotSupported == 31);
static_assert(kKroErrorTooFewPatches == 33 && kKroErrorHistogramLevel == 34);
static_assert(kKroErrorNoFormatDriver == 35 && kKroErrorHistogramChannel == 12345);
// Ties the count to the constants pinned above: a row added to the table stops the build here
// until it is counted.
static_assert(std::size(kValues) == 33 && std::size(kNames) == 33);

TEST(ErrorCodeText, EveryCodeHasItsTextAndName) {
    std::set<int32_t> values;
    std::set<std::string> texts;
    for (size_t i = 0; i < std::size(kValues); ++i) {
        // insert reports false for a value already present, so two rows sharing a number fail
        // here.
        EXPECT_TRUE(values.insert(kValues[i]).second) << kNames[i];
        EXPECT_STREQ(ErrorCodeName(kValues[i]), kNames[i]) << kValues[i];
        const char* text = ErrorCodeText(kValues[i]);
        ASSERT_NE(text, nullptr) << kNames[i];
        EXPECT_GT(std::strlen(text), 0u) << kNames[i];
        // Texts must differ too, or a reader could not tell two codes apart by their message.
        EXPECT_TRUE(texts.insert(text).second) << kNames[i] << ": " << text;
    }
    EXPECT_STREQ(ErrorCodeName(kKroErrorBadArgument), "kKroErrorBadArgument");
    EXPECT_STREQ(ErrorCodeText(kKroErrorNoMemory), "out of memory");
    EXPECT_STREQ(ErrorCodeText(kKroErrorHistogramChannel), "histogram channel out of range");
}

// The numbers lie in the gaps (1, 2, 28, 32), below and just past the run (-1, 36) and on both
// sides of 12345. The answer is a null pointer, not an empty string, so callers have to test for
// it.
TEST(ErrorCodeText, NumbersThatAreNoCodeHaveNone) {
    for (int32_t value : {-1, 1, 2, 28, 32, 36, 12344, 12346}) {
        EXPECT_EQ(ErrorCodeText(value), nullptr) << value;
        EXPECT_EQ(ErrorCodeName(value), nullptr) << value;
    }
}

} // namespace
} // namespace kro
