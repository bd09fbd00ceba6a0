/*
 * Tests matrix inversion on two levels. The object calls make a new matrix object or exchange the
 * one given, swap the stimulus and response sides of its header, and on refusal must leave their
 * arguments as they were. The plain routines SolveLinear3x3 and InvertMatrix3 work on bare arrays
 * and report a singular matrix by returning false. They differ in what they then leave in the
 * output: the solver does not touch it, the inversion fills it with NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

class MatrixInverseTest : public test::LibraryTest {
  protected:
    // Gives each matrix distinct names and codes on its two sides, so that an inverse which
    // forgets to exchange them is noticed. A failed ASSERT ends only this helper, not the test
    // that called it.
    void Make(kroobject* matrix, const double (&e)[9]) {
        ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, matrix, kMatrixElementsKey, e[0], e[1],
                                 e[2], e[3], e[4], e[5], e[6], e[7], e[8], kStimulusNameKey, "RGB",
                                 kResponseNameKey, "XYZ", 0x3170a1, 7, 0x3230a1, 9),
                  0);
    }
    // RunEntry tells only whether the work failed; the reason is fetched from the context
    // afterwards.
    template <class Work> int32_t Code(Work&& work) {
        return RunEntry(context(), work) == 0 ? 0 : ContextErrorCode(context());
    }
};

TEST_F(MatrixInverseTest, ProductWithTheInverseIsTheIdentity) {
    test::Handle m(kro_.get());
    Make(&m.object, {0.4339, 0.3762, 0.1899, 0.2126, 0.7152, 0.0722, 0.0176, 0.1093, 0.8731});
    test::Handle inverse(kro_.get());
    double det = 0;
    ASSERT_EQ(Code([&] {
                  // The determinant is taken inside the same entry, so a refusal by either call
                  // shows in the one code.
                  det = DeterminantMatrix3x3(&m.object);
                  InvertMatrix3x3(&m.object, &inverse.object);
              }),
              0);
    EXPECT_GT(det, 0.0);
    const float* a = Matrix3x3DataOf(&m.object)->elements;
    const float* b = Matrix3x3DataOf(&inverse.object)->elements;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The sum is formed in double, so the 1e-6 tolerance has to cover only the rounding of
            // the float elements.
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += double{a[3 * r + k]} * b[3 * k + c];
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-6) << r << c;
        }
    const ColorInfo& info = Matrix3x3DataOf(&inverse.object)->info;
    // The matrix maps RGB to XYZ, so its inverse carries the names the other way round. The codes
    // 7 and 9 change sides with them.
    EXPECT_STREQ(info.stimulusName, "XYZ");
    EXPECT_STREQ(info.responseName, "RGB");
    EXPECT_EQ(info.stimulusCodes[4], 9u);
    EXPECT_EQ(info.responseCodes[4], 7u);
    EXPECT_STREQ(info.objectVersion, "2.0.1R");
    EXPECT_STREQ(info.creator, context()->identification);
    EXPECT_GT(info.dateCode, 0);
    EXPECT_EQ(Matrix3x3DataOf(&inverse.object)->tables[0][255],
              MatrixTableEntry(b[0], 255)); // tables built
}

// A matrix of rank two, and one whose determinant passes (1e-18) but whose inverse has an element
// of 1e39, past a float's range: neither inverts, and both leave what they were given alone.
TEST_F(MatrixInverseTest, SingularMatrixLeavesTheDestinationAndTheObject) {
    // Several causes end in the same error code, so each case also names the Refusal that tells
    // them apart.
    struct Singular {
        const char* name;
        double elements[9];
        Refusal cause;
        int noNumberAt = -1; // an element made NaN after creation, which refuses one
    };
    // The third case has determinant 1e-8 * 1e-8 * 9e-9 = 9e-25 and is refused. The last has 1e-39
    // * 1e30 * 1e-9 = 1e-18, which passes, but 1 / 1e-39 = 1e39 exceeds the float limit of about
    // 3.4e38.
    const Singular cases[] = {
        {"a row twice another", {1, 2, 3, 2, 4, 6, 0, 1, 0}, Refusal::kMatrixSingular},
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, Refusal::kMatrixSingular},
        {"a determinant just below the bound",
         {1e-8, 0, 0, 0, 1e-8, 0, 0, 0, 9e-9},
         Refusal::kMatrixSingular},
        {"an element that is no number", {1, 0, 0, 0, 1, 0, 0, 0, 1}, Refusal::kMatrixSingular, 4},
        {"an inverse past a float's range",
         {1e-39, 0, 0, 0, 1e30, 0, 0, 0, 1e-9},
         Refusal::kMatrixInversePastFloat},
    };
    for (const Singular& c : cases) {
        SCOPED_TRACE(c.name);
        test::Handle m(kro_.get());
        Make(&m.object, c.elements);
        // Written straight into the finished object, because creation would not accept a NaN.
        if (c.noNumberAt >= 0) Matrix3x3DataOf(&m.object)->elements[c.noNumberAt] = std::nanf("");
        test::Handle destination(kro_.get());
        // The destination is a live object with content of its own, so an early release or
        // overwrite would show.
        Make(&destination.object, {2, 0, 0, 0, 2, 0, 0, 0, 2});
        const kroobject before = destination.object;
        EXPECT_EQ(Code([&] { InvertMatrix3x3(&m.object, &destination.object); }),
                  kKroErrorSingularMatrix);
        EXPECT_EQ(LastRefusal(context()), c.cause);
        // Comparing the handle's bytes shows that it still points to the same block; the element
        // check after it shows that the block's content survived.
        EXPECT_EQ(0, std::memcmp(&before, &destination.object, sizeof before));
        EXPECT_EQ(Matrix3x3DataOf(&destination.object)->elements[0], 2.0f);
        // Taken after the NaN is written, since the in-place call must keep the object exactly as
        // it stands now.
        const kroobject self = m.object;
        EXPECT_EQ(Code([&] { InvertMatrix3x3InPlace(&m.object); }), kKroErrorSingularMatrix);
        EXPECT_EQ(LastRefusal(context()), c.cause);
        EXPECT_EQ(0, std::memcmp(&self, &m.object, sizeof self));
    }
}

TEST_F(MatrixInverseTest, InPlaceExchangesTheHandles) {
    test::Handle m(kro_.get());
    Make(&m.object, {2, 0, 0, 0, 4, 0, 0, 0, 1});
    // Kept only to compare addresses. The block may be gone after the inversion, so it must not be
    // read through this pointer.
    const void* oldBlock = m.object.data;
    ASSERT_EQ(Code([&] { InvertMatrix3x3InPlace(&m.object); }), 0);
    EXPECT_NE(m.object.data, oldBlock);
    // 1/2 and 1/4 are exact in binary, which allows comparison for equality.
    EXPECT_EQ(Matrix3x3DataOf(&m.object)->elements[0], 0.5f);
    EXPECT_EQ(Matrix3x3DataOf(&m.object)->elements[4], 0.25f);
    EXPECT_STREQ(Matrix3x3DataOf(&m.object)->info.stimulusName, "XYZ");
    // The identity inverts to itself.
    test::Handle identity(kro_.get());
    Make(&identity.object, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    ASSERT_EQ(Code([&] { InvertMatrix3x3InPlace(&identity.object); }), 0);
    // Equality of floats treats -0 and 0 as the same, so a negative zero from a cofactor would not
    // fail this.
    EXPECT_EQ(std::vector<float>(Matrix3x3DataOf(&identity.object)->elements,
                                 Matrix3x3DataOf(&identity.object)->elements + 9),
              (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// The solve against a system with a known integer solution, its product back to the right-hand
// side on a general one, and a singular system that leaves the answer untouched.
TEST(SolveLinear3x3, SolvesAndRefusesSingularSystems) {
    // The solution is 2, 3, -1; the first row confirms it with 2 * 2 + 3 + 1 = 8.
    const double m[3][3] = {{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}};
    const double rhs[3] = {8, -11, -3};
    double x[3] = {};
    ASSERT_TRUE(SolveLinear3x3(m, rhs, x));
    EXPECT_NEAR(x[0], 2, 1e-12);
    EXPECT_NEAR(x[1], 3, 1e-12);
    EXPECT_NEAR(x[2], -1, 1e-12);
    // No solution is written down for this system, so the answer is multiplied back and compared
    // with white.
    const double general[3][3] = {{0.64, 0.30, 0.15}, {0.33, 0.60, 0.06}, {0.03, 0.10, 0.79}};
    const double white[3] = {0.9505, 1.0, 1.089};
    ASSERT_TRUE(SolveLinear3x3(general, white, x));
    for (int32_t r = 0; r < 3; ++r)
        EXPECT_NEAR(general[r][0] * x[0] + general[r][1] * x[1] + general[r][2] * x[2], white[r],
                    1e-12);
    const double singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}};
    // The sevens show whether a refused solve has already written part of an answer.
    double untouched[3] = {7, 7, 7};
    EXPECT_FALSE(SolveLinear3x3(singular, rhs, untouched));
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(untouched[2], 7);
}

TEST(InvertMatrix3, InvertsAndMarksSingularMatricesWithNaN) {
    // The determinant is 2 * 13 - 1 * 2 = 24, far from singular.
    const float regular[9] = {2, 1, 0, 0.5f, 3, 1, 0, -1, 4};
    float inverse[9];
    ASSERT_TRUE(InvertMatrix3(regular, inverse));
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t k = 0; k < 3; ++k) {
            double sum = 0;
            for (int32_t m = 0; m < 3; ++m)
                sum += double(regular[3 * i + m]) * inverse[3 * m + k];
            EXPECT_NEAR(sum, i == k ? 1.0 : 0.0, 1e-6);
        }
    const float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1}; // second row twice the first
    // The array still holds the good inverse from above, so the NaNs found below can only come
    // from this call.
    EXPECT_FALSE(InvertMatrix3(singular, inverse));
    for (float e : inverse)
        EXPECT_TRUE(std::isnan(e));
}

} // namespace
} // namespace kro
