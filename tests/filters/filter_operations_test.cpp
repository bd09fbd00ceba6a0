// The filter operations of the interface: every creator, checked by the keys and values of the
// saved text form of what it made; every made filter run through prepare, apply, describe and
// release on a small image; the lock count after failures; loading saved filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/objects/tables/table.h"
#include "tests/filters/filter_streaming.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using FilterOperationsTest = test::LibraryTest;

// The values of every key line of a text object file (nested objects' keys too), by the name
// or number the line starts with; a key's further lines of numbers belong to it.
std::map<std::string, std::vector<double>> TextFields(const std::vector<uint8_t>& file) {
    // A line "*FilterWidth: 5" is stored as FilterWidth with the value 5. Its colon is at index
    // 12, and the 11 characters after the star make the name.
    std::map<std::string, std::vector<double>> fields;
    std::istringstream lines(std::string(file.begin(), file.end()));
    std::string line, last;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        std::string values = line;
        if (colon != std::string::npos) {
            last = line.substr(line[0] == '*' ? 1 : 0, colon - (line[0] == '*' ? 1 : 0));
            values = line.substr(colon + 1);
            // The mark is added once, so a third object with the same key appends to the second
            // one's entry. The two-step smooth resample shows it: its kinds 7, 6 and 6 become 7
            // under FilterType and 6, 6 under the marked name.
            if (fields.count(last) != 0) last += "'"; // a nested object's key of the same name
            // Creates the entry even when no number follows, so the name counts as seen for the
            // next object that carries it.
            fields[last];
        } else if (line.empty() || line[0] == '*') {
            // Empty lines and starred lines without a colon carry no values. Other lines without a
            // colon fall through and add their numbers to the last key.
            continue;
        }
        std::istringstream numbers(values);
        double v;
        // Reading stops at the first word that is not a number, so a key with a text value keeps
        // an empty list.
        while (numbers >> v)
            fields[last].push_back(v);
    }
    return fields;
}

// Keys without a name appear in the text form by their decimal number: 0xf150e1 is looked up as
// "15814881".
std::string Code(uint32_t key) {
    return std::to_string(key);
}

// The values are the leading ones to be found under the field. What the file holds beyond them is
// not compared.
struct Expect {
    std::string field;
    std::vector<double> values;
};

struct CreatorCase {
    const char* name;
    std::function<int32_t(KROInstance&, kroobject*)> make;
    std::vector<Expect> fields;
    // The image it runs on.
    int32_t channels = 3;
    int32_t bits = 8;
    bool built = true; // false: the kind's routines answer kKroErrorNotSupported
};

// Two points as pairs of x and y, (0, 0) and (1, 1). The same four numbers also serve as the
// elements of a 2 x 2 kernel, and from the second one on as a kernel of two weights.
float gPoints[4] = {0.0f, 0.0f, 1.0f, 1.0f};
float gMixWeights[3] = {0.2f, 0.3f, 0.5f};
float gElements[4] = {1.0f, 2.0f, 3.0f, 4.0f};
float gFallingTones[5] = {255, 200, 150, 100, 50};
float gChannelWeights[8] = {10, 20, 30, 40, 50, 60, 70, 80};
float gChannelAmounts[8] = {80, 70, 60, 50, 40, 30, 20, 10};
int32_t gSelect[3] = {2, 1, 0};
int32_t gInvert[3] = {0, 1, 0};

// The list is built on the first call and shared by the tests that walk it, so a creator added
// here is also run through the operations and the short destinations.
const std::vector<CreatorCase>& CreatorCases() {
    static const std::vector<CreatorCase> cases = {
        {"box",
         [](KROInstance& k, kroobject* f) { return k.CreateBoxFilter(f, 5); },
         {{"FilterType", {2}}, {"FilterWidth", {5}}, {"FilterHeight", {5}}}},
        {"unsharp mask, size code 7",
         [](KROInstance& k, kroobject* f) {
             // A positive size code gives kind 3 with that width and no kernel. The threshold 0.1
             // is kept, while -5 is out of range and is replaced by 0.001 instead of being
             // refused.
             return k.CreateUnsharpMaskFilter(f, 7, 0.5f, 2, 2, gPoints, 0.1f, -5.0f);
         },
         {{"FilterType", {3}},
          {"FilterWidth", {7}},
          {"FilterUsmComponent", {2}},
          {"FilterUsmThreshold", {0.1, 0.001}}}},
        {"unsharp mask, size code -2005",
         [](KROInstance& k, kroobject* f) {
             // A negative size code gives kind 11 with a blur kernel: -2005 makes it 5 wide and 1
             // high. Here the first threshold, 2.0, is the one out of range and becomes 0.0, while
             // 0.2 stays.
             return k.CreateUnsharpMaskFilter(f, -2005, 1.0f, 4, 2, gPoints, 2.0f, 0.2f);
         },
         {{"FilterType", {11}},
          {"FilterWidth", {5}},
          {"ConvWidth", {5}},
          {"ConvHeight", {1}},
          {"FilterUsmThreshold", {0.0, 0.2}}}},
        {"unsharp mask by radius",
         [](KROInstance& k, kroobject* f) {
             // Takes the width and the radius as separate arguments and ends up with the same kind
             // and kernel size as the negative size codes.
             return k.CreateUnsharpMaskFilterRadius(f, 5, 1.0f, 4, 1.5f, 2, gPoints, 0.0f, 0.0f);
         },
         {{"FilterType", {11}}, {"FilterWidth", {5}}, {"ConvWidth", {5}}}},
        {"average",
         [](KROInstance& k, kroobject* f) {
             // The third argument, 1, is saved as an average width of 0. The last one, 7, is above
             // the range of the cut-off and is saved as 1.0, while 0.5 stays.
             return k.CreateAverageFilter(f, 5, 1, 1.5f, 1.0f, 2.0f, 3.0f, 0.5f, 7.0f);
         },
         {{"FilterType", {5}},
          {"FilterWidth", {5}},
          {"FilterAverageWidth", {0}},
          {"FilterSigma", {1, 2, 3}},
          {"FilterStrength", {1.5}},
          {"FilterAdaptCutOff", {0.5, 1.0}}}},
        {"convolution",
         [](KROInstance& k, kroobject* f) {
             // The elements are saved as they were given, 1 to 4, with the normalising flag next
             // to them, and not as weights already divided by their sum.
             return k.CreateConvolutionFilter(f, 2, 2, gElements, 1);
         },
         {{"FilterType", {1}},
          {"ConvWidth", {2}},
          {"ConvHeight", {2}},
          {"ConvNormalize", {1}},
          {"ConvElements", {1, 2, 3, 4}}}},
        {"separable convolution",
         [](KROInstance& k, kroobject* f) { return k.CreateConvolutionFilter1D(f, 3, 1.0f); },
         {{"FilterType", {10}},
          {"ConvWidth", {3}},
          {"ConvHeight", {1}},
          {"ConvNormalize", {1}},
          {"ConvElements", {std::exp(-1.0), 1.0, std::exp(-1.0)}}}},
        {"resample",
         [](KROInstance& k, kroobject* f) {
             // The resolutions are saved in the order of the arguments, the source pair before the
             // target pair, so 100 to 50 halves the image.
             return k.CreateResampleFilter(f, 1, 100, 100, 50, 50);
         },
         {{"FilterType", {6}},
          {"FilterSampleType", {1}},
          {"FilterSampleResolutions", {100, 100, 50, 50}}}},
        {"rotate",
         [](KROInstance& k, kroobject* f) {
             // The angle is given in degrees and saved in radians: 45 degrees become about 0.7854.
             // The source rectangle of 24 x 16 is the size of the image this filter is later run
             // on.
             return k.CreateRotateFilter(f, 45.0f, 2, 100, 100, 100, 100, 0, 0, 24, 16);
         },
         {{"FilterType", {12}},
          {"FilterRotateType", {2}},
          {"FilterRotateAngle", {6.2831855 * 45 / 360}},
          {"FilterRotateSourceXYWH", {0, 0, 24, 16}}}},
        {"threshold",
         [](KROInstance& k, kroobject* f) { return k.CreateThresholdFilter(f, 0.25f); },
         {{"FilterType", {8}}, {"FilterQuantType", {1}}, {"FilterQuantThreshold", {0.25}}},
         1},
        {"quantisation, dither 8 x 8",
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 1, 2); },
         {{"FilterType", {8}}, {"FilterQuantType", {4}}, {"ConvWidth", {8}}, {"ConvHeight", {8}}},
         1},
        {"quantisation, error diffusion",
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 1, 4); },
         {{"FilterType", {8}}, {"FilterQuantType", {5}}, {"FilterQuantSubtype", {1}}},
         1},
        {"quantisation, given kernel",
         [](KROInstance& k, kroobject* f) {
             // The sizes 2 and 2 and the matrix follow as further arguments. The four numbers of
             // gPoints are read as rows of elements, which gives 0, 0 and then 1, 1.
             return kro311::CreateQuantizationFilter(k, f, 2, 2, 2, gPoints);
         },
         {{"FilterType", {8}},
          {"FilterQuantType", {4}},
          {"ConvWidth", {2}},
          {"ConvElements", {0, 0, 1, 1}}},
         1},
        {"bilevel resample, square",
         [](KROInstance& k, kroobject* f) {
             // This creator takes one resolution for each side and uses it for both axes, so 200
             // and 100 are saved as 200, 200, 100, 100.
             return k.CreateBilevelResampleFilterSquare(f, 200, 100, 0.4f);
         },
         {{"FilterType", {6}},
          {"FilterSampleType", {5}},
          {"FilterSampleResolutions", {200, 200, 100, 100}},
          {"FilterQuantThreshold", {0.4}}},
         1},
        {"bilevel resample, equal resolutions",
         [](KROInstance& k, kroobject* f) {
             // Source and target resolutions agree on both axes, so there is nothing to resample,
             // and the result is a plain threshold of kind 8 instead of a resample of kind 6.
             return k.CreateBilevelResampleFilter(f, 300, 200, 300, 200, 0.6f);
         },
         {{"FilterType", {8}}, {"FilterQuantType", {1}}, {"FilterQuantThreshold", {0.6}}},
         1},
        {"channel mix",
         [](KROInstance& k, kroobject* f) { return k.CreateChannelMixFilter(f, gMixWeights); },
         {{"FilterType", {8}}, {"FilterQuantType", {2}}, {"FilterQuantWeights", {0.2, 0.3, 0.5}}}},
        {"depth reduction",
         [](KROInstance& k, kroobject* f) { return k.CreateDepthReductionFilter(f, 2.2f); },
         {{"FilterType", {8}}, {"FilterQuantType", {3}}, {Code(0xf150e1), {2.2}}},
         3,
         16},
        {"gaussian resample",
         [](KROInstance& k, kroobject* f) {
             // The size 3 gives a kernel of 3 x 3, and each of the two resolutions is saved for
             // both axes.
             return k.CreateGaussianResampleFilter(f, 3, 1.0f, 200, 100);
         },
         {{"FilterType", {6}},
          {"FilterSampleType", {4}},
          {"FilterSampleResolutions", {200, 200, 100, 100}},
          {"ConvWidth", {3}},
          {"ConvHeight", {3}}}},
        {"smooth resample, one step",
         [](KROInstance& k, kroobject* f) {
             // The middle and the final resolution are both 100, so a second step would change
             // nothing and a single resample is made. With 300, 150 and 75 the next case gets a
             // chain of two.
             return k.CreateSmoothResampleFilter(f, 300, 100, 100);
         },
         {{"FilterType", {6}},
          {"FilterSampleType", {4}},
          {"FilterSampleResolutions", {300, 300, 100, 100}},
          {"ConvWidth", {4}}}},
        {"smooth resample, two steps",
         [](KROInstance& k, kroobject* f) { return k.CreateSmoothResampleFilter(f, 300, 150, 75); },
         {{"FilterType", {7, 6, 6}}, {"FilterSampleType", {4, 2}}}},
        {"usm and descreen",
         [](KROInstance& k, kroobject* f) {
             // The three arrays carry no lengths. What is saved shows how many numbers are read: 5
             // tones, 8 weights and 8 amounts, so a caller's arrays must be at least that long.
             return k.CreateUsmDescreenFilter(f, 5, 1.5f, 3, 60, 2, 100, 1, gFallingTones,
                                              gChannelWeights, gChannelAmounts);
         },
         {{"FilterType", {14}},
          {"FilterWidth", {5}},
          {"FilterStrength", {1.5}},
          {Code(0xf1c0a1), {3}},
          {Code(0xf1b0a1), {60}},
          {"FilterUsmComponent", {2}},
          {Code(0xf1e0a1), {100}},
          {Code(0xf1d0a1), {1}},
          {Code(0xf1f0f1), {255, 200, 150, 100, 50}},
          {Code(0xf280f1), {10, 20, 30, 40, 50, 60, 70, 80}},
          {Code(0xf290f1), {80, 70, 60, 50, 40, 30, 20, 10}}}},
        {"orientation",
         [](KROInstance& k, kroobject* f) { return k.CreateOrientationFilter(f, -1, 1, 0, 3, 0); },
         {{"FilterType", {16}},
          {Code(0xf220a1), {-1}},
          {Code(0xf230a1), {1}},
          {Code(0xf240a1), {0}},
          {Code(0xf250a1), {3}},
          {Code(0xf260a1), {0}}}},
        {"lut 16",
         [](KROInstance& k, kroobject* f) { return k.CreateLut16Filter(f, 16); },
         {{"FilterType", {8}}, {"FilterQuantType", {6}}, {Code(0xf270a1), {16}}},
         3,
         12},
        {"channel select",
         [](KROInstance& k, kroobject* f) {
             // Takes the channels in reverse order and inverts the middle one. The count 3 gives
             // the length of both arrays.
             return k.CreateChannelSelectFilter(f, 3, gSelect, gInvert);
         },
         {{"FilterType", {8}},
          {"FilterQuantType", {7}},
          {Code(0xf2a0a1), {3}},
          {Code(0xf2a0b1), {2, 1, 0}},
          {Code(0xf2b0b1), {0, 1, 0}}}},
        {"deblocking",
         [](KROInstance& k, kroobject* f) { return k.CreateDeblockingFilter(f); },
         {{"FilterType", {18}}}},
        {"adaptive (colour filter array)",
         [](KROInstance& k, kroobject* f) { return k.CreateAdaptiveFilter(f, 0, 2, 1); },
         {{"FilterType", {17}},
          {Code(0xf2c071), {2}},
          {Code(0xf2d071), {0}},
          {Code(0xf2e071), {1}}}},
        {"noise reduction",
         [](KROInstance& k, kroobject* f) { return k.CreateNoiseReductionFilter(f, 0x80003); },
         {{"FilterType", {19}}, {Code(0xf310b1), {0x80003}}}},
        {"hue smoothing",
         [](KROInstance& k, kroobject* f) { return k.CreateHueSmoothingFilter(f, 7); },
         {{"FilterType", {20}}, {Code(0xf320b1), {7}}}},
    };
    return cases;
}

// An ASSERT in here leaves this helper and not the test that called it, so the remaining creators
// are still checked after a failure.
void ExpectFields(const std::vector<uint8_t>& file, const CreatorCase& c) {
    const auto fields = TextFields(file);
    for (const Expect& e : c.fields) {
        // Several objects may carry the key: the values of each, in file order.
        std::vector<double> got;
        // Goes through the name, then the name with one mark, and so on until one is missing,
        // which collects the values of nested objects in the order of the file.
        for (std::string key = e.field; fields.count(key) != 0; key += "'")
            for (double v : fields.at(key))
                got.push_back(v);
        // Must stop here when values are missing, since the loop below indexes the collected list.
        // Surplus values are accepted.
        ASSERT_GE(got.size(), e.values.size()) << c.name << ": " << e.field;
        // The tolerance has a fixed part for values near 0 and a relative one for large values.
        // For 0x80003, which is 524291, it comes to about 0.52, so a neighbouring whole number
        // would still fail.
        for (size_t i = 0; i < e.values.size(); ++i)
            EXPECT_NEAR(got[i], e.values[i], 1e-5 + 1e-6 * std::fabs(e.values[i]))
                << c.name << ": " << e.field << "[" << i << "]";
    }
}

TEST_F(FilterOperationsTest, CreatorsSaveTheKeysTheyWereGiven) {
    for (const CreatorCase& c : CreatorCases()) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << c.name << ": error " << LastError();
        ASSERT_EQ(filter.object.typeId, kFilterTypeId) << c.name;
        // A creator hands over its object locked once. The tests in this file rely on that when
        // they read lockedData directly.
        EXPECT_EQ(filter.object.lockCount, 1) << c.name;
        std::vector<uint8_t> file;
        Save(&filter.object, &file, kFormText);
        ExpectFields(file, c);
    }
}

// The Gaussian kernels' sigma, read from the ratio of neighbouring weights exp(-1 / sigma^2).
TEST_F(FilterOperationsTest, UnsharpMaskSizeCodesGiveTheirSigma) {
    // A negative code carries the width in its last two digits and ten times the sigma in the
    // digits before: -2005 is width 5 and sigma 2.0, -1505 is width 5 and sigma 1.5. With no
    // digits before the width, as in -5, the sigma is a third of the width.
    struct SigmaCase {
        int32_t sizeCode;
        float radius; // > 0: by radius with width 5
        double sigma;
    } const cases[] = {{-2005, 0, 2.0}, {-5, 0, 5.0 / 3.0}, {-1505, 0, 1.5}, {0, 1.5f, 1.5}};
    for (const SigmaCase& c : cases) {
        test::Handle filter(kro_.get());
        // A radius above 0 selects the creator that takes it directly. In that row the size code
        // is unused, and the sigma must equal the radius.
        const int32_t made =
            c.radius > 0 ? kro_->CreateUnsharpMaskFilterRadius(&filter.object, 5, 1.0f, 4, c.radius,
                                                               2, gPoints, 0.0f, 0.0f)
                         : kro_->CreateUnsharpMaskFilter(&filter.object, c.sizeCode, 1.0f, 4, 2,
                                                         gPoints, 0.0f, 0.0f);
        ASSERT_EQ(made, 0) << c.sizeCode;
        std::vector<uint8_t> file;
        Save(&filter.object, &file, kFormText);
        const auto fields = TextFields(file);
        ASSERT_EQ(fields.at("ConvWidth"), std::vector<double>{5});
        const std::vector<double>& e = fields.at("ConvElements");
        // The test has to stop on any other length, as the centre weight is taken from index 2.
        ASSERT_EQ(e.size(), 5u);
        // A weight at distance d from the centre is proportional to exp(-d * d / sigma^2).
        // Dividing by the centre weight removes the scale, so it does not matter whether the
        // kernel was normalised. For sigma 2 the two ratios are about 0.779 and 0.368.
        EXPECT_NEAR(e[1] / e[2], std::exp(-1.0 / (c.sigma * c.sigma)), 2e-4) << c.sizeCode;
        EXPECT_NEAR(e[0] / e[2], std::exp(-4.0 / (c.sigma * c.sigma)), 2e-4) << c.sizeCode;
    }
}

TEST_F(FilterOperationsTest, DitherKernelIsTheTablesCorner) {
    test::Handle filter(kro_.get());
    // Quantisation kind 1 with subtype 2 picks the dither matrix of 8 x 8.
    ASSERT_EQ(kro311::CreateQuantizationFilter(*kro_, &filter.object, 1, 2), 0);
    const auto* record = static_cast<const FilterRecord*>(filter.object.lockedData);
    const ConvolutionData& kernel = *ConvolutionDataOf(&record->convolution);
    EXPECT_EQ(kernel.width, 8u);
    // The weights are whole numbers over 255. Indices 0 and 7 are the ends of the first row, and 6
    // * 8 + 7 = 55 is the last column of the seventh row, so a transposed or shifted matrix would
    // show.
    EXPECT_FLOAT_EQ(kernel.weights[0], 2.0f / 255.0f);
    EXPECT_FLOAT_EQ(kernel.weights[7], 216.0f / 255.0f);
    EXPECT_FLOAT_EQ(kernel.weights[6 * 8 + 7], 0.0f);
    // Sizes 2, 4 and 16 take their corner of the same table.
    for (const int32_t subtype : {0, 1, 3}) {
        test::Handle other(kro_.get());
        ASSERT_EQ(kro311::CreateQuantizationFilter(*kro_, &other.object, 1, subtype), 0);
        const auto* r = static_cast<const FilterRecord*>(other.object.lockedData);
        const ConvolutionData& k = *ConvolutionDataOf(&r->convolution);
        // Subtypes 0, 1 and 3 give widths of 2, 4 and 16.
        EXPECT_EQ(k.width, uint32_t(2 << subtype));
        // Index width + 1 is the second element of the second row, at 3, 5 or 17 depending on the
        // size. The value is the same in each matrix because all of them start at the same corner.
        EXPECT_FLOAT_EQ(k.weights[k.width + 1], 66.0f / 255.0f);
    }
}

TEST_F(FilterOperationsTest, RefusedParametersAnswerOneAndLeaveTheHandleEmpty) {
    // Inside this test the local struct hides the library's type of the same name, so causes
    // cannot be named here.
    struct Refusal {
        const char* name;
        std::function<int32_t(KROInstance&, kroobject*)> make;
        // A code of 0 or above must be the last error. With -1 the answer and the emptied handle
        // are checked but not the code, and -2 marks the case where the creation is expected to
        // succeed.
        int32_t code;
    };
    const Refusal refusals[] = {
        {"box 17", [](KROInstance& k, kroobject* f) { return k.CreateBoxFilter(f, 17); },
         kKroErrorOutOfRange},
        {"box 1", [](KROInstance& k, kroobject* f) { return k.CreateBoxFilter(f, 1); },
         kKroErrorOutOfRange},
        {"rotate 46",
         [](KROInstance& k, kroobject* f) {
             // One degree past the 45 that the list of creators shows to be accepted.
             return k.CreateRotateFilter(f, 46.0f, 2, 100, 100, 100, 100, 0, 0, 10, 10);
         },
         kKroErrorOutOfRange},
        {"usm width 17",
         [](KROInstance& k, kroobject* f) {
             return k.CreateUnsharpMaskFilter(f, 17, 1.0f, 4, 2, gPoints, 0, 0);
         },
         kKroErrorOutOfRange},
        {"usm point outside",
         [](KROInstance& k, kroobject* f) {
             // The x of the second point lies past 1, while the rest of the call is in range.
             const float points[4] = {0.0f, 0.0f, 1.2f, 1.0f};
             return k.CreateUnsharpMaskFilter(f, 5, 1.0f, 4, 2, points, 0, 0);
         },
         kKroErrorOutOfRange},
        {"average width 1",
         [](KROInstance& k, kroobject* f) {
             return k.CreateAverageFilter(f, 1, 0, 1, 1, 1, 1, 1, 1);
         },
         kKroErrorOutOfRange},
        {"convolution 16 wide",
         [](KROInstance& k, kroobject* f) {
             // There are 32 elements for 16 x 2, so the array fits the sizes and the width alone
             // is the reason for the refusal.
             std::vector<float> e(32, 1.0f);
             return k.CreateConvolutionFilter(f, 16, 2, e.data(), 0);
         },
         kKroErrorOutOfRange},
        {"smooth resample too narrow",
         [](KROInstance& k, kroobject* f) { return k.CreateSmoothResampleFilter(f, 10, 100, 50); },
         kKroErrorOutOfRange},
        {"orientation mode 3",
         [](KROInstance& k, kroobject* f) { return k.CreateOrientationFilter(f, 3, 0, 0, 0, 0); },
         kKroErrorOutOfRange},
        {"quantisation kind 4",
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 4, 0); },
         kKroErrorBadArgument},
        {"quantisation subtype 6",
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 1, 6); },
         kKroErrorOutOfRange},
        {"quantisation, missing words",
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 2, 2); },
         kKroErrorBadArgument},
        {"quantisation, unknown kernel",
         [](KROInstance& k, kroobject* f) {
             // The subtype argument is a name here, because kind 3 loads a saved kernel by its
             // name.
             return kro311::CreateQuantizationFilter(k, f, 3, "no such kernel");
         },
         -1},
        {"lut depth 20",
         [](KROInstance& k, kroobject* f) {
             // The depth is checked at prepare; the creation itself stands.
             return k.CreateLut16Filter(f, 20) == 0 ? 1 : 0;
         },
         -2},
        {"channel select of nine",
         [](KROInstance& k, kroobject* f) {
             // The arrays really hold nine entries, so the call is well formed and the count is
             // what gets refused.
             const int32_t nine[9] = {};
             return k.CreateChannelSelectFilter(f, 9, nine, nine);
         },
         kKroErrorBadArgument},
    };
    for (const Refusal& r : refusals) {
        test::Handle filter(kro_.get());
        // A non-zero type id is put in beforehand, since an untouched handle would otherwise pass
        // for a cleared one.
        filter.object.typeId = 0x123; // cleared first
        const int32_t answer = r.make(*kro_, &filter.object);
        // For this case the maker turns a successful creation into 1, so the handle is not empty
        // and the checks below would not apply.
        if (r.code == -2) {
            EXPECT_EQ(answer, 1) << r.name;
            continue;
        }
        EXPECT_EQ(answer, 1) << r.name;
        EXPECT_EQ(filter.object.typeId, 0u) << r.name;
        EXPECT_EQ(filter.object.data, nullptr) << r.name;
        if (r.code >= 0) {
            EXPECT_EQ(LastError(), r.code) << r.name;
        }
    }
}

// Each creator's resolutions must be above 0 and its sigmas 0 or above: -1, -1e30 (and 0 for a
// resolution) in any one of them is refused with 16 and the argument's cause, the handle left
// empty; the same call with the argument in range makes the filter.
TEST_F(FilterOperationsTest, NumbersOutsideTheirRangesAreRefusedWithTheirCause) {
    using Make = std::function<int32_t(KROInstance&, kroobject*, const float*)>;
    // Each entry is one argument of one creator. The values are a complete set that is in range,
    // and position says which of them gets replaced.
    struct Argument {
        const char* name;
        Make make; // the creator with the arguments of `values`, one of them replaced
        std::vector<float> values;
        size_t position;
        Refusal cause;
    };
    // The makers read their arguments by index from the array, so each set of values must have as
    // many numbers as its maker uses: four here, three for the Gaussian and one for the separable
    // convolution.
    const Make resample = [](KROInstance& k, kroobject* f, const float* v) {
        return k.CreateResampleFilter(f, 2, v[0], v[1], v[2], v[3]);
    };
    const Make gaussian = [](KROInstance& k, kroobject* f, const float* v) {
        return k.CreateGaussianResampleFilter(f, 3, v[0], v[1], v[2]);
    };
    const Make smooth = [](KROInstance& k, kroobject* f, const float* v) {
        return k.CreateSmoothResampleFilter(f, v[0], v[1], v[2]);
    };
    // Source and target resolutions differ in the values used below, so the call in range makes a
    // real resample and not the plain threshold that equal ones give.
    const Make bilevel = [](KROInstance& k, kroobject* f, const float* v) {
        return k.CreateBilevelResampleFilter(f, v[0], v[1], v[2], v[3], 0.5f);
    };
    const Make rotate = [](KROInstance& k, kroobject* f, const float* v) {
        return k.CreateRotateFilter(f, 10.0f, 2, v[0], v[1], v[2], v[3], 0, 0, 10, 10);
    };
    const Make separable = [](KROInstance& k, kroobject* f, const float* v) {
        return k.CreateConvolutionFilter1D(f, 3, v[0]);
    };
    // The three values are the sigmas of the channels. The strength and the cut-offs stay fixed
    // and in range.
    const Make average = [](KROInstance& k, kroobject* f, const float* v) {
        return k.CreateAverageFilter(f, 5, 0, 1.0f, v[0], v[1], v[2], 1.0f, 1.0f);
    };
    const Refusal resolution = Refusal::kFilterResolutionNotPositive;
    const Refusal sigma = Refusal::kFilterSigmaNegative;
    std::vector<Argument> arguments;
    // Each of the four resolutions is tried by itself for three creators, which makes 12 entries.
    for (size_t i = 0; i < 4; ++i) {
        arguments.push_back({"resample resolution", resample, {300, 300, 150, 150}, i, resolution});
        arguments.push_back({"bilevel resolution", bilevel, {300, 300, 150, 150}, i, resolution});
        arguments.push_back({"rotate resolution", rotate, {100, 100, 100, 100}, i, resolution});
    }
    arguments.push_back({"gaussian resample sigma", gaussian, {1.0f, 200, 100}, 0, sigma});
    for (size_t i = 1; i < 3; ++i)
        arguments.push_back(
            {"gaussian resample resolution", gaussian, {1.0f, 200, 100}, i, resolution});
    // The final resolution is the one tried for the smooth resample. Its other two are not part of
    // the list.
    arguments.push_back({"smooth resample output", smooth, {300, 100, 50}, 2, resolution});
    arguments.push_back({"separable convolution sigma", separable, {1.0f}, 0, sigma});
    for (size_t i = 0; i < 3; ++i)
        arguments.push_back({"average sigma", average, {1, 2, 3}, i, sigma});
    for (const Argument& a : arguments) {
        {
            // The call with nothing replaced has to succeed first. That way a refusal further down
            // can come from the replaced number alone.
            test::Handle made(kro_.get());
            EXPECT_EQ(a.make(*kro_, &made.object, a.values.data()), 0)
                << a.name << " in range: " << LastError();
        }
        std::vector<float> outside = {-1.0f, -1e30f};
        // Zero is refused for a resolution, which is divided into a ratio, but accepted for a
        // sigma, so it is tried for the resolutions alone.
        if (a.cause == resolution) outside.push_back(0.0f);
        for (const float value : outside) {
            SCOPED_TRACE(std::string(a.name) + " " + std::to_string(a.position) + " = " +
                         std::to_string(value));
            // A copy is changed, so each value outside the range starts again from a set that is
            // in range.
            std::vector<float> values = a.values;
            values[a.position] = value;
            test::Handle filter(kro_.get());
            filter.object.typeId = 0x123; // cleared first
            EXPECT_EQ(a.make(*kro_, &filter.object, values.data()), 1);
            EXPECT_EQ(LastError(), kKroErrorOutOfRange);
            EXPECT_EQ(LastCause(), a.cause) << RefusalName(LastCause());
            EXPECT_EQ(filter.object.typeId, 0u);
        }
    }
    // A sigma of 0 is the single tap the kernels already make of a tiny one.
    test::Handle tap(kro_.get());
    EXPECT_EQ(kro_->CreateConvolutionFilter1D(&tap.object, 3, 0.0f), 0) << LastError();
}

TEST_F(FilterOperationsTest, ChainTakesItsMembersAndSmoothResampleChainsTwoSteps) {
    test::Handle a(kro_.get()), b(kro_.get()), chain(kro_.get());
    ASSERT_EQ(kro_->CreateBoxFilter(&a.object, 3), 0);
    ASSERT_EQ(kro_->CreateBoxFilter(&b.object, 5), 0);
    // The chain is given pointers to the caller's handles, which is what lets it empty them when
    // it takes the members over.
    kroobject* members[2] = {&a.object, &b.object};
    ASSERT_EQ(kro_->CreateFilterChain(&chain.object, 2, members), 0) << LastError();
    EXPECT_EQ(a.object.typeId, 0u);
    EXPECT_EQ(b.object.typeId, 0u);
    const auto* record = static_cast<const FilterRecord*>(chain.object.lockedData);
    // Kind 7 is the chain. Its record can be read directly because the creator left the object
    // locked.
    EXPECT_EQ(record->filterType, 7);
    EXPECT_EQ(record->parameters.chainCount, 2);
    // A refused chain leaves the members with the caller.
    test::Handle c(kro_.get()), refused(kro_.get());
    ASSERT_EQ(kro_->CreateBoxFilter(&c.object, 3), 0);
    kroobject* one[1] = {&c.object};
    // One member is too few for a chain.
    EXPECT_EQ(kro_->CreateFilterChain(&refused.object, 1, one), 1);
    EXPECT_EQ(c.object.typeId, kFilterTypeId);
}

// A small image through the made filter: describe, prepare, apply with flushing calls, release;
// every run operation leaves the filter unlocked as it found it.
int32_t RunThroughOperations(KROInstance& kro, kroobject* filter, int32_t channels, int32_t bits,
                             int32_t* linesOut) {
    // The answer names the step that failed: 1 describe, 2 the lock count after it, 3 prepare, 4
    // apply, 5 the lock count after the run, 6 release, and 0 when all went through.
    const test::Raster image = test::RandomRaster(24, 16, channels, bits, 7u);
    test::GuardedLines in(image.width, image.height, channels, bits);
    in.Put(image, 0, image.height);
    ImageBufferDescriptor source = test::DescribeLines(image, image.height, &in), shape{};
    // With direction 1 the shape of the output is worked out from the source, and the margins
    // start at 0.
    FilterBufferPair pair{&source, &shape, 0, 0};
    if (kro.DescribeFilterOutput(filter, &pair, 1) != 0) return 1;
    // The filter came in locked once by its creator, so any other count means that the operation
    // did not balance its own lock.
    if (filter->lockCount != 1) return 2;
    if (kro.PrepareFilter(filter, &source) != 0) return 3;
    // Lines and rows get 64 more than the description asks for, so this run cannot fail for want
    // of room. The maximum with 1 keeps the sizes above 0 even for an empty description.
    const int32_t lineBytes = std::max(shape.channel[0].lineStride, 1) + 64;
    const int32_t capacity = std::max(shape.regionHeight, 1) + 64;
    std::vector<uint8_t> out(size_t(lineBytes) * size_t(capacity));
    *linesOut = 0;
    // The first call brings the whole image, and the later ones bring empty blocks that draw out
    // the lines held back. The limit of 40 ends the loop for a filter that would never run dry.
    for (int32_t call = 0; call < 40; ++call) {
        // The description is made anew for each call because regionHeight is used both ways: it
        // goes in as the room available and comes back as the lines written.
        ImageBufferDescriptor target = shape;
        target.channel[0].data = out.data();
        target.channel[0].lineStride = lineBytes;
        target.regionHeight = capacity;
        ImageBufferDescriptor block = source;
        if (call > 0) block.regionHeight = 0;
        if (kro.ApplyFilter(filter, &block, &target) != 0) {
            // Kinds that hold nothing back refuse an empty block.
            if (call > 0 && kro.GetLastError() == kKroErrorBadArgument) break;
            return 4;
        }
        // An empty block that yields no line means that nothing is held back any more. The first
        // call is exempt, as a windowed kind may yield nothing yet.
        if (call > 0 && target.regionHeight == 0) break;
        *linesOut += target.regionHeight;
    }
    if (filter->lockCount != 1) return 5;
    if (kro.ReleaseFilter(filter) != 0) return 6;
    return 0;
}

TEST_F(FilterOperationsTest, EveryMadeFilterRunsThroughTheOperations) {
    for (const CreatorCase& c : CreatorCases()) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << c.name;
        // Starts at 0 because the run sets the count after describe and prepare, and leaves it
        // alone when one of them fails.
        int32_t lines = 0;
        const int32_t failed =
            RunThroughOperations(*kro_, &filter.object, c.channels, c.bits, &lines);
        if (!c.built) {
            EXPECT_EQ(failed, 3) << c.name;
            EXPECT_EQ(LastError(), kKroErrorNotSupported) << c.name;
            EXPECT_EQ(filter.object.lockCount, 1) << c.name;
            continue;
        }
        EXPECT_EQ(failed, 0) << c.name << ": error " << LastError();
        // A run that answers 0 at every step but never writes a line would otherwise pass.
        EXPECT_GT(lines, 0) << c.name;
    }
}

// A destination block of `rows` lines of `width` mapped pixels, laid out as the forward geometry
// describes the output, with guard lines after it: a kind that writes past the region's rows or
// columns changes the guard.
struct DestinationBlock {
    static constexpr uint8_t kFill = 0x3C;
    ImageBufferDescriptor record;
    std::vector<uint8_t> bytes;
    // The bytes the region itself takes up. The guard begins right after them.
    size_t used = 0;
    // `lineWidth`: the pixels a line holds (the region's width when 0).
    DestinationBlock(const ImageBufferDescriptor& shape, int32_t width, int32_t rows,
                     int32_t lineWidth = 0)
        : record(shape) {
        // Samples of 1 bit are packed eight to a byte, with the line rounded up: 24 pixels take 3
        // bytes and 25 take 4. Other depths take the pixel stride for each pixel, so 24 pixels of
        // 8-bit RGB need 72 bytes.
        const ImageChannel& sample = shape.channel[0];
        const int64_t pixels = lineWidth > 0 ? lineWidth : width;
        const int64_t stride =
            sample.bits == 1 ? (pixels + 7) / 8 : int64_t{sample.pixelStride} * pixels;
        // The region and the full size are set alike, so the block presents itself as a whole
        // image of exactly this size.
        record.fullWidth = record.regionWidth = width;
        record.fullHeight = record.regionHeight = rows;
        record.regionX = record.regionY = 0;
        record.channel[0].lineStride = int32_t(stride);
        used = size_t(stride) * size_t(rows);
        // The guard holds two further lines and 64 bytes. For lines of 72 bytes this makes 208,
        // enough to catch a kind that writes one or two rows too many.
        bytes.assign(used + size_t(2 * std::max<int64_t>(stride, 1) + 64), kFill);
        // The record points into this object's own vector. A copied block would still point at the
        // bytes of the original, so blocks are not to be copied.
        record.channel[0].data = bytes.data();
    }
    // Covers what lies after the region. Bytes inside it, such as the end of a line longer than
    // the width, are not looked at here.
    bool GuardIntact() const {
        return std::all_of(bytes.begin() + std::ptrdiff_t(used), bytes.end(),
                           [](uint8_t b) { return b == kFill; });
    }
};

// The part of a creator's case that a run needs, without the expected fields, so that chains can
// be listed as well.
struct ShortCase {
    const char* name;
    std::function<int32_t(KROInstance&, kroobject*)> make;
    int32_t channels = 3;
    int32_t bits = 8;
};

// Every creator's kind, and chains through a resample and a rotation, on one 24 x 16 block: the
// destination's region must hold what the forward geometry maps the block to (its rows, at most
// the whole mapped image's height). One row or one column fewer is refused with 13 before a
// byte is written; the exact size takes the rows and nothing past them.
TEST_F(FilterOperationsTest, DestinationsOneRowOrOneColumnShortAreRefusedWithNothingWritten) {
    std::vector<ShortCase> cases;
    for (const CreatorCase& c : CreatorCases())
        if (c.built) cases.push_back({c.name, c.make, c.channels, c.bits});
    // Joins two makers into one that builds a chain. They are captured by value, because the
    // returned function is called long after the arguments are gone.
    auto chainOf = [](std::function<int32_t(KROInstance&, kroobject*)> first,
                      std::function<int32_t(KROInstance&, kroobject*)> second) {
        return [first, second](KROInstance& k, kroobject* f) {
            // Plain objects are enough here, since the chain takes both over on success and
            // nothing is left in them to destroy.
            kroobject a{}, b{};
            if (first(k, &a) != 0 || second(k, &b) != 0) return 1;
            kroobject* members[2] = {&a, &b};
            return k.CreateFilterChain(f, 2, members);
        };
    };
    cases.push_back({"chain of a box and a resample",
                     chainOf([](KROInstance& k, kroobject* f) { return k.CreateBoxFilter(f, 3); },
                             [](KROInstance& k, kroobject* f) {
                                 return k.CreateResampleFilter(f, 1, 300, 300, 150, 150);
                             })});
    cases.push_back(
        {"chain of a gaussian resample and a rotation",
         chainOf([](KROInstance& k,
                    kroobject* f) { return k.CreateGaussianResampleFilter(f, 3, 1.0f, 200, 300); },
                 [](KROInstance& k, kroobject* f) {
                     // The rectangle is the output of the member before it: 200 to 300 enlarges 24
                     // x 16 by 1.5 to 36 x 24.
                     return k.CreateRotateFilter(f, 10.0f, 1, 300, 300, 300, 300, 0, 0, 36, 24);
                 })});
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << LastError();
        const test::Raster image = test::RandomRaster(24, 16, c.channels, c.bits, 11u);
        test::GuardedLines in(image.width, image.height, c.channels, c.bits);
        in.Put(image, 0, image.height);
        ImageBufferDescriptor source = test::DescribeLines(image, image.height, &in), shape{};
        FilterBufferPair pair{&source, &shape, 0, 0};
        ASSERT_EQ(kro_->DescribeFilterOutput(&filter.object, &pair, 1), 0) << LastError();
        // A windowed kind can map a block to more rows than the image has, as the mapping adds the
        // lines its window reaches. The image's height is then the limit.
        const int32_t rows = std::min(shape.regionHeight, shape.fullHeight);
        // A mapping to one row or column (the turned creator's) makes the cut an empty
        // destination, refused by its own check.
        ASSERT_GE(rows, 1);
        ASSERT_GE(shape.regionWidth, 1);
        ASSERT_EQ(kro_->PrepareFilter(&filter.object, &source), 0) << LastError();
        struct Short {
            const char* name;
            // A lineWidth of 0 makes the lines just as long as the width needs. Any other value
            // sets their length in pixels apart from the width.
            int32_t width, rows, lineWidth;
            Refusal cause; // kUnnamed: the lines are too short for the mapped rows as well
        };
        const int32_t width = shape.regionWidth;
        // The second cut keeps lines of the full length, so the region's width alone is too small.
        // The third shortens the lines as well, where a different check may answer first, so its
        // cause is left open.
        for (const Short& cut :
             {Short{"one row short", width, rows - 1, 0, Refusal::kFilterDestinationSmaller},
              Short{"one column short", width - 1, rows, width, Refusal::kFilterDestinationSmaller},
              Short{"one column short in lines of its width", width - 1, rows, 0,
                    Refusal::kUnnamed}}) {
            DestinationBlock block(shape, cut.width, cut.rows, cut.lineWidth);
            // The whole buffer is kept, region and guard, because a refused call may not change
            // any byte and not just those past the end.
            const std::vector<uint8_t> before = block.bytes;
            EXPECT_EQ(kro_->ApplyFilter(&filter.object, &source, &block.record), 1) << cut.name;
            EXPECT_EQ(LastError(), kKroErrorBadArgument) << cut.name;
            // An image mapped to one row or column makes the cut empty. That has a cause of its
            // own, so the cause is compared just for cuts that still have an area.
            if (cut.cause != Refusal::kUnnamed && cut.width > 0 && cut.rows > 0) {
                EXPECT_EQ(LastCause(), cut.cause) << cut.name;
            }
            EXPECT_TRUE(block.bytes == before) << cut.name << ": written";
            // On success this field would return the number of lines written. After a refusal it
            // must still hold what the caller put in.
            EXPECT_EQ(block.record.regionHeight, cut.rows) << cut.name;
        }
        // The refusals left the prepared filter as it was: the exact size takes the block, and
        // empty blocks then take what the kind held back, never past the region.
        int32_t produced = 0;
        for (int32_t call = 0; call < 40; ++call) {
            // A new block for each call gives a fresh fill and a fresh row count, as the call
            // overwrites the count with what it wrote.
            DestinationBlock exact(shape, shape.regionWidth, rows);
            ImageBufferDescriptor block = source;
            if (call > 0) block.regionHeight = 0;
            if (kro_->ApplyFilter(&filter.object, &block, &exact.record) != 0) {
                // Kinds that hold nothing back refuse an empty block.
                EXPECT_GT(call, 0) << LastError();
                break;
            }
            EXPECT_LE(exact.record.regionHeight, rows);
            EXPECT_TRUE(exact.GuardIntact()) << "written past the region at call " << call;
            // Without this the loop would go on feeding empty blocks to a filter that has already
            // given all its lines.
            if (call > 0 && exact.record.regionHeight == 0) break;
            produced += exact.record.regionHeight;
        }
        EXPECT_GT(produced, 0);
        // The loop may have ended on a refused empty block. The filter must still be prepared then
        // and release as usual.
        EXPECT_EQ(kro_->ReleaseFilter(&filter.object), 0);
    }
}

// The shapes of the reported overflows: a 16 x 16 RGB page at 300 dpi into 150 dpi (8 x 8) by
// the three resamples and a chain, and turned by 10 degrees, each whole image in one call into
// the rows the description gives, and one row or column fewer.
TEST_F(FilterOperationsTest, ReportedShortDestinationsAreRefused) {
    // These kinds run on 8-bit RGB, the defaults of the struct, so no channels or depth are given.
    const std::vector<ShortCase> cases = {
        {"bilinear resample",
         [](KROInstance& k, kroobject* f) {
             return k.CreateResampleFilter(f, 1, 300, 300, 150, 150);
         }},
        {"gaussian resample",
         [](KROInstance& k, kroobject* f) {
             return k.CreateGaussianResampleFilter(f, 3, 1.0f, 300, 150);
         }},
        {"smooth resample",
         [](KROInstance& k, kroobject* f) {
             return k.CreateSmoothResampleFilter(f, 300, 150, 150);
         }},
        {"rotation",
         [](KROInstance& k, kroobject* f) {
             // Equal resolutions on both sides mean that the rotation alone changes the size of
             // the image.
             return k.CreateRotateFilter(f, 10.0f, 1, 300, 300, 300, 300, 0, 0, 16, 16);
         }},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << LastError();
        const test::Raster image = test::RandomRaster(16, 16, 3, 8, 5u);
        test::GuardedLines in(16, 16, 3, 8);
        in.Put(image, 0, 16);
        ImageBufferDescriptor source = test::DescribeLines(image, 16, &in), shape{};
        FilterBufferPair pair{&source, &shape, 0, 0};
        ASSERT_EQ(kro_->DescribeFilterOutput(&filter.object, &pair, 1), 0) << LastError();
        // The size follows from the resolutions: 16 * 150 / 300 = 8 in each direction. The turned
        // image has a size of its own, so the rotation is left out.
        if (std::string(c.name) != "rotation") {
            EXPECT_EQ(shape.fullWidth, 8);
            EXPECT_EQ(shape.fullHeight, 8);
        }
        ASSERT_EQ(kro_->PrepareFilter(&filter.object, &source), 0) << LastError();
        // One row fewer than the whole mapped image, with lines of full length.
        DestinationBlock lower(shape, shape.fullWidth, shape.fullHeight - 1);
        EXPECT_EQ(kro_->ApplyFilter(&filter.object, &source, &lower.record), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_TRUE(lower.GuardIntact());
        // No separate line length is given, so the lines are one pixel shorter as well as the
        // region being narrower.
        DestinationBlock narrower(shape, shape.fullWidth - 1, shape.fullHeight);
        EXPECT_EQ(kro_->ApplyFilter(&filter.object, &source, &narrower.record), 1);
        EXPECT_TRUE(narrower.GuardIntact());
        DestinationBlock whole(shape, shape.fullWidth, shape.fullHeight);
        // The same prepared filter must take the image after the two refusals, which shows that
        // they consumed none of its input.
        EXPECT_EQ(kro_->ApplyFilter(&filter.object, &source, &whole.record), 0) << LastError();
        // The block is the complete image, so all rows must come out in this one call with none
        // held back.
        EXPECT_EQ(whole.record.regionHeight, shape.fullHeight);
        EXPECT_TRUE(whole.GuardIntact());
        EXPECT_EQ(kro_->ReleaseFilter(&filter.object), 0);
    }
}

TEST_F(FilterOperationsTest, FailingOperationsUnlockTheFilter) {
    test::Handle filter(kro_.get());
    ASSERT_EQ(kro_->CreateChannelMixFilter(&filter.object, gMixWeights), 0);
    // Takes away the lock the creator left. From a count of 0 each operation has to lock the
    // filter for itself, and a lock left behind on an error path shows up as 1.
    ASSERT_EQ(kro_->UnprepareObject(&filter.object), 0);
    ASSERT_EQ(filter.object.lockCount, 0);
    const test::Raster gray = test::RandomRaster(8, 4, 1, 8, 1u);
    test::GuardedLines in(8, 4, 1, 8);
    ImageBufferDescriptor source = test::DescribeLines(gray, 4, &in);
    // The target shares the layout and the memory of the source. This does no harm, as none of the
    // calls below gets as far as running.
    ImageBufferDescriptor target = source;
    // A one-channel image does not suit the mix.
    EXPECT_EQ(kro_->PrepareFilter(&filter.object, &source), 1);
    EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
    EXPECT_EQ(filter.object.lockCount, 0);
    // The prepare above was refused, so this is an apply on a filter that is not prepared.
    EXPECT_EQ(kro_->ApplyFilter(&filter.object, &source, &target), 1);
    EXPECT_EQ(filter.object.lockCount, 0);
    // A missing pair must be refused in an ordered way, with the lock given back as on the other
    // paths.
    EXPECT_EQ(kro_->DescribeFilterOutput(&filter.object, nullptr, 1), 1);
    EXPECT_EQ(filter.object.lockCount, 0);
    // The method on the instance answers 0 for a filter that was never prepared, unlike the free
    // function, which answers 1.
    EXPECT_EQ(kro_->ReleaseFilter(&filter.object), 0);
    EXPECT_EQ(filter.object.lockCount, 0);
    // Not a filter.
    test::Handle table(kro_.get());
    // An object that is valid in itself but of another class, so the refusal is about the class
    // and not about an empty handle.
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object), 0);
    EXPECT_EQ(kro_->PrepareFilter(&table.object, &source), 1);
    EXPECT_EQ(LastError(), kKroErrorWrongClass);
}

TEST_F(FilterOperationsTest, LoadFilterLoadsSavedFiltersAndRefusesOtherClasses) {
    test::Handle box(kro_.get()), table(kro_.get());
    ASSERT_EQ(kro_->CreateBoxFilter(&box.object, 7), 0);
    // The arguments are pairs of key and value: the name to store under, the kind of object and
    // the file form.
    ASSERT_EQ(kro311::SaveObject(*kro_, &box.object, kKroKeyObjectName, "box7", kKroKeyObjectKind,
                                 kKroKindFilters, kKroKeyFileForm, kKroFormBinary),
              0)
        << LastError();
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object), 0);
    // The table is stored under the kind of the filters on purpose. LoadFilter then finds it by
    // its name and has to refuse it for its class.
    ASSERT_EQ(kro311::SaveObject(*kro_, &table.object, kKroKeyObjectName, "table",
                                 kKroKeyObjectKind, kKroKindFilters, kKroKeyFileForm,
                                 kKroFormBinary),
              0);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(kro_->LoadFilter("box7", &loaded.object), 0) << LastError();
    // The loaded object arrives locked, so its record can be read at once, just as after a
    // creation.
    const auto* record = static_cast<const FilterRecord*>(loaded.object.lockedData);
    EXPECT_EQ(record->filterType, 2);
    EXPECT_EQ(record->parameters.width, 7);
    test::Handle wrong(kro_.get());
    EXPECT_EQ(kro_->LoadFilter("table", &wrong.object), 1);
    EXPECT_EQ(LastError(), kKroErrorWrongClass);
    // The object found was of the wrong class, and nothing of it may remain in the caller's
    // handle, which the next call uses again.
    EXPECT_EQ(wrong.object.typeId, 0u);
    EXPECT_EQ(kro_->LoadFilter("missing", &wrong.object), 1);
    // A saved kernel serves as the dither matrix of quantisation kind 3.
    test::Handle kernel(kro_.get()), dither(kro_.get());
    // Starting at the second number of gPoints gives the two weights 0 and 1 for a kernel 2 wide
    // and 1 high.
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, 2,
                             kConvHeightKey, 1, kConvElementsKey, 2, gPoints + 1),
              0)
        << LastError();
    ASSERT_EQ(kro311::SaveObject(*kro_, &kernel.object, kKroKeyObjectName, "kernel",
                                 kKroKeyObjectKind, kKroKindFilters, kKroKeyFileForm,
                                 kKroFormBinary),
              0);
    // Kind 3 finds the kernel by the name it was saved under above, so the save has to come first.
    ASSERT_EQ(kro311::CreateQuantizationFilter(*kro_, &dither.object, 3, "kernel"), 0)
        << LastError();
    const auto* d = static_cast<const FilterRecord*>(dither.object.lockedData);
    // The result has the same quantisation type, 4, as the built-in dither matrices. They differ
    // in where the kernel comes from.
    EXPECT_EQ(d->parameters.quantType, 4);
    EXPECT_EQ(ConvolutionDataOf(&d->convolution)->width, 2u);
}

} // namespace
} // namespace kro
