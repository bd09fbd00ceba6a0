/*
 * Creates polynomial objects from key lists and checks them through evaluation, attribute access,
 * files, grid sampling and array buffers. Each output has its own coefficient array in which input
 * 1 runs fastest, then inputs 2, 3 and 4; most expected values rest on that order. Tests often
 * reach into the object with PolynomDataOf to set or compare coefficients directly. Calls through
 * the interface return 0 or 1 and leave the reason in LastError, while inner functions are wrapped
 * in CodeOf, which yields the error code itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/polynomials/polynom.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro {
namespace {

using test::CancelAfter;

// Thin wrappers that supply the library instance, plus Eval for a single colour.
class PolynomTest : public test::GridTest {
  protected:
    // The keys are taken by value, so a float array in the list decays to the pointer that the
    // coefficient keys expect.
    template <class... A> int32_t Make(kroobject* polynom, A... keys) {
        return kro311::Create(*kro_, kPolynomTypeId, polynom, keys...);
    }
    template <class... A> int32_t Set(kroobject* polynom, A... keys) {
        return kro311::SetAttributes(*kro_, polynom, keys...);
    }
    template <class... A> int32_t Get(kroobject* polynom, A... keys) {
        return kro311::GetAttributes(*kro_, polynom, keys...);
    }
    // The size of in is the number of inputs given, which may be fewer than the polynomial has.
    // The result has four slots, so outputs must not exceed 4; slots that are not written keep -9,
    // which lets tests see where writing stopped.
    static std::vector<float> Eval(kroobject* polynom, std::vector<float> in, int32_t outputs) {
        std::vector<float> out(4, -9.0f);
        EvaluateObjectColor(polynom, 0, intptr_t(in.size()), intptr_t(in.data()), outputs,
                            intptr_t(out.data()));
        return out;
    }
};

TEST_F(PolynomTest, PowerBasisOfTheTermOrder) {
    test::Handle p(kro_.get());
    // The terms are 1, x1, x2 and x1 * x2. At x1 = 0.25, x2 = 2 that makes 1 + 0.5 + 6 + 2 = 9.5.
    float c[4] = {1, 2, 3, 4};
    ASSERT_EQ(Make(&p.object, kPolynomDegreesKey, 1, 1, 0, 0, kPolynomCoefficientsKey, 4, c), 0)
        << LastError();
    EXPECT_EQ(PolynomDataOf(&p.object)->terms, 4);
    for (float x1 : {0.0f, 0.25f, 1.0f})
        for (float x2 : {0.0f, 0.5f, 2.0f}) {
            const std::vector<float> out = Eval(&p.object, {x1, x2}, 1);
            EXPECT_FLOAT_EQ(out[0], 1 + 2 * x1 + 3 * x2 + 4 * x1 * x2);
            // One output was asked for, so the second slot stays untouched.
            EXPECT_EQ(out[1], -9.0f);
        }
    // A third input the caller does not give is 0.
    test::Handle q(kro_.get());
    // Index 4 is the term in x3 alone, since inputs 1 and 2 take up 2 x 2 = 4 places before it.
    // The value is 1 without x3 and 1 + 5 = 6 at x3 = 1.
    float d[8] = {1, 0, 0, 0, 5, 0, 0, 0};
    ASSERT_EQ(Make(&q.object, kPolynomDegreesKey, 1, 1, 1, 0, kPolynomCoefficientsKey, 8, d), 0);
    EXPECT_EQ(Eval(&q.object, {0.5f, 0.5f}, 1)[0], 1.0f);
    EXPECT_EQ(Eval(&q.object, {0.5f, 0.5f, 1.0f}, 1)[0], 6.0f);
}

TEST_F(PolynomTest, ChebyshevBasisMatchesCosinesUpToDegreeTen) {
    test::Handle p(kro_.get());
    // 11 x 11 = 121 terms, reaching degree 10 in both inputs.
    ASSERT_EQ(Make(&p.object, kPolynomDegreesKey, 10, 10, 0, 0, kPolynomTermFunctionKey, 1), 0);
    PolynomData* d = PolynomDataOf(&p.object);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> angle(0.0, M_PI);
    for (int i1 = 0; i1 <= 10; i1 += 3)
        for (int i2 = 0; i2 <= 10; i2 += 2) {
            std::fill(d->coefficients[0], d->coefficients[0] + d->terms, 0.0f);
            // With a single coefficient at 1, the output is exactly one product of two basis
            // functions.
            d->coefficients[0][i1 + 11 * i2] = 1.0f;
            for (int trial = 0; trial < 5; ++trial) {
                const double t1 = angle(random), t2 = angle(random);
                // Drawing an angle and mapping its cosine to 0..1 keeps 2x - 1 inside the domain
                // of acos.
                const float x1 = float((std::cos(t1) + 1) / 2), x2 = float((std::cos(t2) + 1) / 2);
                // The input as the polynomial sees it, after rounding to float.
                const double c1 = std::acos(2.0 * x1 - 1), c2 = std::acos(2.0 * x2 - 1);
                // The angles had to be recomputed from the rounded inputs: T10 has slope 100 at
                // the ends, so a rounding error of 3e-8 in x, doubled by 2x - 1, could shift the
                // result by 6e-6, more than this tolerance.
                EXPECT_NEAR(Eval(&p.object, {x1, x2}, 1)[0], std::cos(i1 * c1) * std::cos(i2 * c2),
                            2e-6)
                    << i1 << ", " << i2;
            }
        }
    // T2(2x - 1) on input 1 alone: 1 at both ends, -1 in the middle.
    test::Handle q(kro_.get());
    float c[3] = {0, 0, 1};
    ASSERT_EQ(Make(&q.object, kPolynomDegree1Key, 2, kPolynomTermFunctionKey, 1,
                   kPolynomCoefficientsKey, 3, c),
              0);
    EXPECT_EQ(Eval(&q.object, {0.0f}, 1)[0], 1.0f);
    EXPECT_EQ(Eval(&q.object, {1.0f}, 1)[0], 1.0f);
    EXPECT_EQ(Eval(&q.object, {0.5f}, 1)[0], -1.0f);
}

TEST_F(PolynomTest, PowerBasisAgainstADirectSum) {
    test::Handle p(kro_.get());
    // 4 x 3 x 3 x 2 = 72 terms for each of three outputs.
    ASSERT_EQ(Make(&p.object, kPolynomDegreesKey, 3, 2, 2, 1, kPolynomDimensionKey, 3), 0);
    PolynomData* d = PolynomDataOf(&p.object);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int o = 0; o < 3; ++o)
        for (int32_t t = 0; t < d->terms; ++t)
            d->coefficients[o][t] = unit(random);
    for (int trial = 0; trial < 50; ++trial) {
        const float x[4] = {unit(random), unit(random), unit(random), unit(random)};
        // Asks for one output more than the polynomial has.
        const std::vector<float> out = Eval(&p.object, {x[0], x[1], x[2], x[3]}, 4);
        for (int o = 0; o < 3; ++o) {
            // The reference is summed in long double, so that its own rounding does not use up the
            // tolerance.
            long double sum = 0;
            // Advances with the innermost loop and so follows the storage order without an index
            // formula; swapping the loops would pair coefficients with the wrong powers.
            int32_t t = 0;
            for (int i4 = 0; i4 < 2; ++i4)
                for (int i3 = 0; i3 < 3; ++i3)
                    for (int i2 = 0; i2 < 3; ++i2)
                        for (int i1 = 0; i1 < 4; ++i1, ++t)
                            sum += d->coefficients[o][t] * std::pow((long double)x[0], i1) *
                                   std::pow((long double)x[1], i2) *
                                   std::pow((long double)x[2], i3) *
                                   std::pow((long double)x[3], i4);
            EXPECT_NEAR(out[size_t(o)], double(sum), 2e-6 * (1 + std::fabs(double(sum))));
        }
        EXPECT_EQ(out[3], -9.0f); // Dimension 3 writes three outputs
    }
}

TEST_F(PolynomTest, KeysCreateSetAndAnswer) {
    test::Handle p(kro_.get());
    float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {6, 5, 4, 3, 2, 1}, shortArray[2] = {9, 9};
    // Adding 0x1000 to the degree key addresses input 2. Degrees 2 and 1 give 3 x 2 = 6 terms.
    ASSERT_EQ(Make(&p.object, kPolynomDegree1Key, 2, kPolynomDegree1Key + 0x1000, 1,
                   kPolynomDimensionKey, 2, kPolynomCoefficients2Key, 6, a, 2, shortArray, kInfoKey,
                   "model", kByteEntriesKey, 3),
              0)
        << LastError();
    PolynomData* d = PolynomDataOf(&p.object);
    // Each array brings its own count: the short one fills two terms and leaves zeros.
    EXPECT_EQ(std::vector<float>(d->coefficients[1], d->coefficients[1] + 6),
              (std::vector<float>{9, 9, 0, 0, 0, 0}));
    // Only as many coefficient arrays exist as there are outputs.
    EXPECT_EQ(d->coefficients[2], nullptr);
    int32_t degrees[4] = {}, degree2 = 0, dimension = 0, termFunction = -1;
    float* arrays[2] = {};
    const char* info = nullptr;
    // Get takes an address for each value. For coefficient arrays it hands back the object's own
    // pointer, not a copy, as the check on arrays[1] shows, so the pointer must not be used after
    // the object is released.
    ASSERT_EQ(Get(&p.object, kPolynomDegreesKey, &degrees[0], &degrees[1], &degrees[2], &degrees[3],
                  kPolynomDegree1Key + 0x1000, &degree2, kPolynomDimensionKey, &dimension,
                  kPolynomTermFunctionKey, &termFunction, kPolynomCoefficients2Key, 0, &arrays[0],
                  0, &arrays[1], kInfoKey, &info),
              0);
    EXPECT_EQ(std::vector<int32_t>(degrees, degrees + 4), (std::vector<int32_t>{2, 1, 0, 0}));
    EXPECT_EQ(degree2, 1);
    EXPECT_EQ(dimension, 2);
    EXPECT_EQ(termFunction, 0);
    EXPECT_EQ(arrays[1], d->coefficients[1]);
    EXPECT_STREQ(info, "model");
    // Set copies arrays of the full count only; degrees and outputs are fixed.
    ASSERT_EQ(Set(&p.object, kPolynomCoefficientsKey, 6, b, kPolynomCoefficients2Key, 3, a, 6, a,
                  kPolynomDegreesKey, 5, 5, 5, 5, kPolynomTermFunctionKey, 1),
              0);
    // b[0] is 6 and a[0] is 1, so this would show it if the short array had been applied.
    EXPECT_EQ(d->coefficients[0][0], 6.0f);
    EXPECT_EQ(d->coefficients[1][5], 6.0f);
    EXPECT_EQ(d->termCounts[0], 3);
    EXPECT_EQ(d->termFunction, 1);
    // At4 then two values walk the terms; get walks the same way.
    ASSERT_EQ(Set(&p.object, kPolynomAt4Key, 1, 0, 0, 0, kPolynomCoefficientKey, 10.0,
                  kPolynomCoefficientKey, 11.0, kPolynomAt4Key, 2, 1, 0, 0, kPolynomCoefficient2Key,
                  20.0, 21.0),
              0);
    EXPECT_EQ(d->coefficients[0][1], 10.0f);
    EXPECT_EQ(d->coefficients[0][2], 11.0f);
    EXPECT_EQ(d->coefficients[0][5], 20.0f);
    EXPECT_EQ(d->coefficients[1][5], 21.0f);
    float c1 = 0, c2 = 0, pair[2] = {};
    ASSERT_EQ(Get(&p.object, kPolynomAt4Key, 1, 0, 0, 0, kPolynomCoefficientKey, &c1,
                  kPolynomCoefficientKey, &c2, kPolynomAt4Key, 2, 1, 0, 0, kPolynomCoefficient2Key,
                  &pair[0], &pair[1]),
              0);
    EXPECT_EQ(c1, 10.0f);
    EXPECT_EQ(c2, 11.0f);
    EXPECT_EQ(pair[1], 21.0f);
    // Past the terms, or past the outputs: refused.
    EXPECT_EQ(Set(&p.object, kPolynomAt4Key, 3, 0, 0, 0), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // The cursor starts on term 5, the last one, so the second coefficient has nowhere to go.
    EXPECT_EQ(Set(&p.object, kPolynomAt4Key, 2, 1, 0, 0, kPolynomCoefficientKey, 1.0,
                  kPolynomCoefficientKey, 2.0),
              1);
    // Input 3 has degree 0, so its only valid index is 0.
    EXPECT_EQ(Get(&p.object, kPolynomAt4Key, 0, 0, 1, 0, kPolynomCoefficientKey, &c1), 1);
    // This key brings three values, one more than there are outputs.
    EXPECT_EQ(Set(&p.object, kPolynomCoefficient2Key + 0x1001, 1.0, 2.0, 3.0), 1);
    // The copy is a byte copy made valid by prepare.
    test::Handle copy(kro_.get());
    ASSERT_EQ(kro_->CopyObject(&p.object, &copy.object), 0);
    EXPECT_EQ(PolynomDataOf(&copy.object)->coefficients[1][5], 21.0f);
    // The copy must own its arrays: if it still pointed at the source's, changing or releasing one
    // object would affect the other.
    EXPECT_NE(PolynomDataOf(&copy.object)->coefficients[1], d->coefficients[1]);
    // The last part is the coefficients: 2 outputs of 6 floats of 4 bytes, 48 in all.
    EXPECT_EQ(StoredDataClassSize(&p.object), 1288 + 68 + 2 * 6 * 4);
}

TEST_F(PolynomTest, CreateRefusesShapesItCannotHold) {
    float many[5] = {};
    struct Case {
        const char* what;
        int32_t d1, dimension, count;
    } cases[] = {{"no outputs", 0, 0, 0},
                 {"five outputs", 0, 5, 0},
                 {"negative degree", -1, 1, 0},
                 {"array longer than the terms", 1, 1, 3},
                 {"terms past 32 bits", 70000, 1, 0}};
    // The oversized case needs two large degrees and so has its own key list: 70001 * 70001 is
    // about 4.9e9, beyond the 4.29e9 that 32 bits can count. In the array case degree 1 has two
    // terms and three values are offered.
    for (const Case& c : cases) {
        kroobject p{};
        const int32_t result =
            c.d1 == 70000 ? Make(&p, kPolynomDegreesKey, 70000, 70000, 0, 0)
                          : Make(&p, kPolynomDegree1Key, c.d1, kPolynomDimensionKey, c.dimension,
                                 kPolynomCoefficientsKey, c.count, c.count > 0 ? many : nullptr);
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.what;
        // A refused create must leave the object empty. That is also why a plain zeroed object
        // does here and nothing is released.
        EXPECT_EQ(p.typeId, 0u) << c.what;
    }
}

TEST_F(PolynomTest, FileRoundTripAndDefaults) {
    test::Handle p(kro_.get());
    float a[6] = {1, -2, 3.5f, 4, 5, 6}, b[6] = {0.25f, 0, 0, 0, 0, 7};
    ASSERT_EQ(Make(&p.object, kPolynomDegreesKey, 2, 1, 0, 0, kPolynomDimensionKey, 2,
                   kPolynomTermFunctionKey, 1, kPolynomCoefficients2Key, 6, a, 6, b, kCommentKey,
                   "fitted"),
              0);
    std::vector<uint8_t> file;
    // Save returns the position of the object's block, which Load needs to find it again.
    const int64_t block = Save(&p.object, &file);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(kPolynomTypeId, 0, file, block, &loaded.object), 0);
    const PolynomData* x = PolynomDataOf(&p.object);
    const PolynomData* y = PolynomDataOf(&loaded.object);
    EXPECT_EQ(y->dimension, 2);
    EXPECT_EQ(y->termFunction, 1);
    // The counts are the degrees plus one, so the unused inputs 3 and 4 count 1.
    EXPECT_EQ(std::vector<int32_t>(y->termCounts, y->termCounts + 4),
              (std::vector<int32_t>{3, 2, 1, 1}));
    for (int o = 0; o < 2; ++o)
        EXPECT_EQ(std::vector<float>(y->coefficients[o], y->coefficients[o] + 6),
                  std::vector<float>(x->coefficients[o], x->coefficients[o] + 6));
    EXPECT_STREQ(y->info.comment, "fitted");
    // The text form is not supported.
    std::vector<uint8_t> text(1 << 16);
    // There is no stream behind this io, so the refusal has to come before any reading or writing.
    ObjectIo io{nullptr, nullptr, kFormText, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(CodeOf([&] { p.object.write(&p.object, &io); }), kKroErrorNotSupported);
    EXPECT_EQ(CodeOf([&] { p.object.read(&p.object, &io); }), kKroErrorNotSupported);
}

TEST_F(PolynomTest, AFileWithoutDegreesHasDegreeOneOnEveryInput) {
    // Written by hand: header, Dimension and sixteen coefficients, no Degrees.
    std::vector<uint8_t> file(1 << 16, 0);
    int64_t block = -1;
    std::vector<float> c(16);
    for (int i = 0; i < 16; ++i)
        c[size_t(i)] = float(i);
    // The order matters: the header goes first, the io starts at the position the header ends on,
    // and the block position and final length are known only once the records are written.
    ASSERT_EQ(CodeOf([&] {
                  StreamPtr stream(NewBufferStream(file.data(), int64_t(file.size()), context()),
                                   StreamCloser(context()));
                  BinaryObjectWriter header(stream.get(), context());
                  header.WriteHeader(kBinaryFormWord);
                  ObjectIo io{stream.get(), nullptr, kFormBinary, 0, header.position(), 0, 0, 0, 0};
                  const int32_t dimension = 1;
                  const ConstArray one[1] = {{16, c.data()}};
                  const RecordValue records[] = {
                      RecordValue::Plain(kPolynomDimensionKey, &dimension),
                      RecordValue::Arrays(kPolynomCoefficientsKey, one)};
                  WriteObjectRecords(&io, records, context());
                  block = io.blockPosition;
                  // Cuts the buffer down to what was written. Shrinking a vector does not move its
                  // data, so the stream's pointer stays valid until it closes.
                  file.resize(size_t(io.position));
              }),
              0);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(kPolynomTypeId, 0, file, block, &loaded.object), 0);
    const PolynomData* d = PolynomDataOf(&loaded.object);
    // Degree 1 on each of four inputs gives 2 x 2 x 2 x 2 = 16 terms, matching the sixteen
    // coefficients written; index 15 is the product of all four inputs.
    EXPECT_EQ(d->terms, 16);
    EXPECT_EQ(d->coefficients[0][15], 15.0f);
}

// Damages one byte at a time. A load may then fail only with one of the listed codes, or succeed
// with a dimension that is still in range.
TEST_F(PolynomTest, CorruptedFilesGiveCodes) {
    test::Handle p(kro_.get());
    float a[4] = {1, 2, 3, 4};
    ASSERT_EQ(Make(&p.object, kPolynomDegreesKey, 1, 1, 0, 0, kPolynomCoefficientsKey, 4, a), 0);
    std::vector<uint8_t> file;
    const int64_t block = Save(&p.object, &file);
    int failures = 0;
    // Starts at byte 20, so the bytes before it are never altered.
    for (size_t at = 20; at < file.size(); ++at)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xff)}) {
            // A fresh copy for each flip keeps the damage to a single byte: its lowest bit, its
            // highest bit or all eight.
            std::vector<uint8_t> broken = file;
            broken[at] ^= flip;
            kroobject loaded{};
            const int32_t code = Load(kPolynomTypeId, 0, broken, block, &loaded);
            if (code != 0) {
                ++failures;
                // A byte that makes a stored real NaN or infinite is a fault of the file: 15.
                EXPECT_TRUE(code == 6 || code == 9 || code == 13 ||
                            (code == 15 && LastCause() == Refusal::kRecordRealNotFinite))
                    << at << ": " << code;
            } else {
                const PolynomData* d = PolynomDataOf(&loaded);
                EXPECT_TRUE(d->dimension >= 1 && d->dimension <= 4);
            }
            // loaded is a plain object without a handle, so it is released here, and only if the
            // load left something in it.
            if (loaded.typeId != 0) ReleaseObject(&loaded, context());
        }
    // Guards against a loader that accepts everything, which the checks in the loop would not
    // notice.
    EXPECT_GT(failures, 0);
}

TEST_F(PolynomTest, ScaleAndSampleIntoAGrid) {
    test::Handle p(kro_.get());
    float a[2] = {1, 2}, b[2] = {0, 10};
    ASSERT_EQ(Make(&p.object, kPolynomDegree1Key, 1, kPolynomDimensionKey, 2,
                   kPolynomCoefficients2Key, 2, a, 2, b),
              0);
    // Scales both outputs: 1 + 2x becomes 0.5 + x, and 10x becomes 5x.
    ASSERT_EQ(CodeOf([&] { ScalePolynom(&p.object, 0.5f); }), 0);
    EXPECT_EQ(PolynomDataOf(&p.object)->coefficients[1][1], 5.0f);
    std::vector<int32_t> axis(256);
    for (int i = 0; i < 256; ++i)
        axis[size_t(i)] = i;
    test::Handle grid(kro_.get());
    // 256 nodes on the first axis and one on the second, with three data arrays of which the
    // polynomial can fill two.
    MakeGrid(&grid.object, {axis, {40}}, 3);
    Table4dData* g = Table4dDataOf(&grid.object);
    std::fill(g->dataArrays[2], g->dataArrays[2] + 256, -1.0f);
    ASSERT_EQ(CodeOf([&] { SamplePolynomToGrid(&p.object, &grid.object); }), 0);
    // x = i / 255 on the first axis; the one-node axis gives 0.
    for (int i : {0, 1, 128, 255}) {
        // Node values 0 to 255 become inputs 0 to 1, so node 255 gets 0.5 + 1 = 1.5 here and 5 in
        // the second array.
        EXPECT_FLOAT_EQ(g->dataArrays[0][i], 0.5f + float(i / 255.0));
        EXPECT_FLOAT_EQ(g->dataArrays[1][i], 5.0f * float(i / 255.0));
    }
    EXPECT_EQ(g->dataArrays[2][7], -1.0f); // the polynomial has two outputs
    // Cleared so that values from the first run cannot pass for new ones.
    std::fill(g->dataArrays[0], g->dataArrays[0] + 256, -1.0f);
    CancelAfter cancel;
    // Unlike a fit, sampling writes as it goes: after a cancel the early nodes hold new values and
    // the later ones are untouched.
    CancelAfterPolls(&cancel, 10);
    EXPECT_EQ(CodeOf([&] { SamplePolynomToGrid(&p.object, &grid.object); }), kKroErrorCancelled);
    CancelNever();
    EXPECT_FLOAT_EQ(g->dataArrays[0][4], 0.5f + float(4 / 255.0));
    EXPECT_EQ(g->dataArrays[0][200], -1.0f);
}

TEST_F(PolynomTest, SavedAndLoadedThroughTheInterface) {
    // The files below are given by bare name, so the root path has to be set before the first
    // save.
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    test::Handle p(kro_.get());
    float a[3] = {0.5f, -1, 2};
    ASSERT_EQ(
        Make(&p.object, kPolynomDegree1Key, 2, kPolynomCoefficientsKey, 3, a, kInfoKey, "saved"),
        0);
    // File form 1 is binary; the last save in this test asks for form 0, text, and is refused.
    ASSERT_EQ(kro311::SaveObject(*kro_, &p.object, kObjectNameKey, "poly.bin", kObjectKindKey,
                                 kKindLinks, kFileFormKey, 1),
              0)
        << LastError();
    test::Handle loaded(kro_.get());
    ASSERT_EQ(kro311::LoadObject(*kro_, &loaded.object, kObjectNameKey, "poly.bin", kObjectKindKey,
                                 kKindLinks, kFileFormKey, 1),
              0)
        << LastError();
    ASSERT_EQ(loaded.object.typeId, kPolynomTypeId);
    // 0.5 - 1 * 0.5 + 2 * 0.25 = 0.5, written out term by term.
    EXPECT_EQ(Eval(&loaded.object, {0.5f}, 1)[0], 0.5f - 0.5f + 0.5f);
    EXPECT_STREQ(PolynomDataOf(&loaded.object)->info.info, "saved");
    // Polynomials have no text form.
    EXPECT_EQ(kro311::SaveObject(*kro_, &p.object, kObjectNameKey, "poly.txt", kObjectKindKey,
                                 kKindLinks, kFileFormKey, 0),
              1);
    EXPECT_EQ(LastError(), kKroErrorNotSupported);
}

TEST_F(PolynomTest, ArraysAreNormalisedFromTheirRanges) {
    test::Handle p(kro_.get());
    // Output 1 uses all four terms; output 2 is x2 alone, which shows whether the second channel
    // was normalised.
    float a[4] = {1, 2, 3, 4}, b[4] = {0, 0, 1, 0};
    ASSERT_EQ(Make(&p.object, kPolynomDegreesKey, 1, 1, 0, 0, kPolynomDimensionKey, 2,
                   kPolynomCoefficients2Key, 4, a, 4, b),
              0);
    // The range 0 to 200 is what the inputs are divided by. Sample 2 holds 80 and 120, so x1 =
    // 0.4, x2 = 0.6 and output 1 is 1 + 0.8 + 1.8 + 0.96 = 4.56.
    test::FloatArrays in(3, 6, 0, 200), out(3, 6);
    for (int i = 0; i < 6; ++i) {
        in.at(0, i) = 40.0f * float(i);
        in.at(1, i) = 200.0f - 40.0f * float(i);
        in.at(2, i) = 5;
        out.at(2, i) = -1;
    }
    ASSERT_EQ(CodeOf([&] { EvaluateObjectBuffers(&p.object, 0, &in.d, &out.d); }), 0);
    for (int i = 0; i < 6; ++i) {
        const float x1 = in.at(0, i) / 200, x2 = in.at(1, i) / 200;
        EXPECT_FLOAT_EQ(out.at(0, i), 1 + 2 * x1 + 3 * x2 + 4 * x1 * x2);
        EXPECT_FLOAT_EQ(out.at(1, i), x2);
        EXPECT_EQ(out.at(2, i), -1.0f); // two outputs
    }
    // An empty range reads 0, the other channels are still normalised; a channel the input
    // lacks reads 0 too.
    in.minima[0] = in.maxima[0] = 3;
    test::FloatArrays again(2, 6);
    ASSERT_EQ(CodeOf([&] { ApplyPolynomToArrays(&p.object, 0, &in.d, &again.d); }), 0);
    EXPECT_FLOAT_EQ(again.at(0, 2), 1 + 3 * in.at(1, 2) / 200);
    in.d.channels = 1;
    // The range is restored first, or x1 would read 0 as well and hide the effect of the missing
    // channel. With x2 at 0, sample 2 gives 1 + 2 * 0.4 = 1.8.
    in.minima[0] = 0;
    in.maxima[0] = 200;
    ASSERT_EQ(CodeOf([&] { ApplyPolynomToArrays(&p.object, 0, &in.d, &again.d); }), 0);
    EXPECT_FLOAT_EQ(again.at(0, 2), 1 + 2 * in.at(0, 2) / 200);
    // In place equals out of place.
    in.d.channels = 3;
    test::FloatArrays separate(2, 6);
    // The separate result must be computed first, because the in-place call replaces the inputs in
    // channels 0 and 1. Output 1 needs both inputs of a sample, so both have to be read before
    // either is overwritten.
    ASSERT_EQ(CodeOf([&] { ApplyPolynomToArrays(&p.object, 0, &in.d, &separate.d); }), 0);
    ASSERT_EQ(CodeOf([&] { ApplyPolynomToArrays(&p.object, 0, &in.d, &in.d); }), 0);
    EXPECT_EQ(in.channels[0], separate.channels[0]);
    EXPECT_EQ(in.channels[1], separate.channels[1]);
}

} // namespace
} // namespace kro
