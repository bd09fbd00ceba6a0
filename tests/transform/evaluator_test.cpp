// The Evaluator class through the interface: the three kinds of source, the keys it answers,
// the take-over of its source and the creates it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/transform/evaluator.h"
#include "tests/core/probe_classes.h"
#include "tests/objects/library_fixture.h"
#include "tests/transform/fasttables/fast_table3_fixture.h"

namespace kro {
namespace {

using namespace color_space;

// Builds a table, a matrix or a probe object, wraps it in an evaluator through a create call, and
// checks what the evaluator answers and converts. On success the source moves into the evaluator
// and the caller's handle is emptied, so tests note what they need from the source beforehand or
// build a second one to compare with. On a refused create the source must stay with the caller
// unchanged. The helpers return the status of the create call instead of asserting it, so
// successful and refused creates can share them.
class EvaluatorTest : public test::LibraryTest {
  protected:
    // A three-input table of `nodes` nodes per axis (levels 0 .. 255) and four outputs, RGB to
    // CMYK, in the given storage mode.
    int32_t MakeGrid(test::Handle& table, int32_t nodes = 33, int32_t mode = kStorageBytes) {
        // The levels belong to the fixture, so the three pointers given to Create below stay valid
        // after this helper returns. Another MakeGrid call in the same test rewrites them.
        levels_.assign(size_t(nodes), 0);
        // Integer division truncates: with 33 nodes, node 1 is 255 / 32 = 7, node 16 is 127 and
        // node 32 is exactly 255. nodes must be above 1, or the divisor is zero.
        for (int32_t i = 0; i < nodes; ++i)
            levels_[size_t(i)] = i * 255 / (nodes - 1);
        // One level array serves the three axes, and the fourth axis has a single node. The colour
        // codes are lists of five whose last entry names the space. No node values are passed, so
        // tests on this grid look at status codes, keys and depths, not at converted colours.
        return kro311::Create(*kro_, kKroClassTable4d, &table.object, kTable4dStimulusDimensionKey,
                              3, kTable4dResponseDimensionKey, 4, kTable4dStimuliNumbersKey, nodes,
                              nodes, nodes, 1, kTable4dIndexArrays1Key + 2 * 0x1001, nodes,
                              levels_.data(), nodes, levels_.data(), nodes, levels_.data(),
                              kStimulusCodesKey, 0, 0, 0, 0, kRGB, kResponseCodesKey, 0, 0, 0, 0,
                              kCMYK, kCommentKey, "grid", kByteEntriesKey, mode);
    }
    int32_t MakeEvaluator(test::Handle& evaluator, kroobject* source) {
        return kro311::Create(*kro_, kEvaluatorTypeId, &evaluator.object, kEvaluatorSourceKey,
                              source);
    }
    // Three groups of elements that each add up to 1. The last group, 1.5, -0.25, -0.25, can push
    // a product outside the range of a byte, so comparing two such matrices covers those results
    // too.
    int32_t MakeMatrix(test::Handle& matrix) {
        return kro311::Create(*kro_, kKroClassMatrix3x3, &matrix.object, kMatrixElementsKey, 0.5,
                              0.25, 0.25, 0.1, 0.8, 0.1, 1.5, -0.25, -0.25, kCommentKey, "matrix");
    }
    uint32_t Bits(test::Handle& evaluator, uint32_t key) {
        // Starts at 99 so that a get which leaves the value alone cannot pass for 0 or a real
        // depth. EXPECT is used below because ASSERT cannot leave a function that returns a value.
        uint32_t bits = 99;
        EXPECT_EQ(kro311::GetAttributes(*kro_, &evaluator.object, key, &bits), 0);
        return bits;
    }
    std::vector<int32_t> levels_;
};

TEST_F(EvaluatorTest, TableSourceReportsThePreparedDepthsAndItsOwnHeader) {
    test::Handle table(kro_.get());
    ASSERT_EQ(MakeGrid(table), 0) << LastError();
    // Noted before the evaluator is made, because a successful create clears table.object and the
    // header could no longer be reached from it.
    void* header = table.object.data;
    test::Handle evaluator(kro_.get());
    ASSERT_EQ(MakeEvaluator(evaluator, &table.object), 0) << LastError();
    // The table was taken over: the caller's handle is empty from create on.
    EXPECT_EQ(table.object.typeId, 0u);
    EXPECT_EQ(table.object.data, nullptr);
    // No image has been converted yet, so no depth is prepared and both keys answer 0.
    EXPECT_EQ(Bits(evaluator, kTransformInputBitsKey), 0u);
    EXPECT_EQ(Bits(evaluator, kTransformOutputBitsKey), 0u);

    // The header is the table's own, and its keys answer from it.
    ColorInfo* info = nullptr;
    const char* comment = nullptr;
    uint32_t codes[5] = {};
    ASSERT_EQ(kro311::GetAttributes(*kro_, &evaluator.object, kKroKeyColorInfo, &info, kCommentKey,
                                    &comment, kResponseCodesKey, &codes[0], &codes[1], &codes[2],
                                    &codes[3], &codes[4]),
              0);
    EXPECT_EQ(static_cast<void*>(info), header);
    EXPECT_STREQ(comment, "grid");
    EXPECT_EQ(codes[4], kCMYK);

    FastTable* fast = FastTableOfEvaluator(&evaluator.object);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->kind, 3);
    std::vector<uint8_t> in8(3 * 16, 77), out8(4 * 16);
    auto in = test::Interleaved(in8.data(), 16, 1, 3, 3, 48, kRGB);
    auto out = test::Interleaved(out8.data(), 16, 1, 4, 4, 64, kCMYK);
    ASSERT_EQ(ApplyFastTableToImage(fast, context(), &in, &out), 0);
    EXPECT_EQ(Bits(evaluator, kTransformInputBitsKey), 8u);
    EXPECT_EQ(Bits(evaluator, kTransformOutputBitsKey), 8u);

    // The same fast table now gets 12-bit samples held in 16-bit words, so a pixel takes 6 bytes
    // in and 8 out. The depth keys must follow the latest conversion instead of staying at 8.
    std::vector<uint16_t> in12(3 * 16, 0x123), out16(4 * 16);
    in = test::Interleaved(reinterpret_cast<uint8_t*>(in12.data()), 16, 1, 3, 6, 96, kRGB, 12);
    out = test::Interleaved(reinterpret_cast<uint8_t*>(out16.data()), 16, 1, 4, 8, 128, kCMYK, 16);
    ASSERT_EQ(ApplyFastTableToImage(fast, context(), &in, &out), 0);
    uint32_t inBits = 0, outBits = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &evaluator.object, kTransformInputBitsKey, &inBits,
                                    kTransformOutputBitsKey, &outBits),
              0);
    EXPECT_EQ(inBits, 12u);
    EXPECT_EQ(outBits, 16u);

    // Locking and unlocking the evaluator prepares and releases the fast table's tables.
    // (The interface's SetAttributes goes to class slots only; the lock is UnprepareObject and
    // PrepareObject.)
    ASSERT_EQ(evaluator.object.lockCount, 1);
    ASSERT_EQ(kro_->UnprepareObject(&evaluator.object), 0);
    EXPECT_EQ(evaluator.object.lockCount, 0);
    ASSERT_EQ(kro_->PrepareObject(&evaluator.object), 0);
    EXPECT_EQ(evaluator.object.lockCount, 1);
    // Fetched again instead of relying on the pointer from before the unlock. The conversion below
    // reuses the 12-bit and 16-bit images, which shows that a released table can be prepared anew.
    fast = FastTableOfEvaluator(&evaluator.object);
    ASSERT_NE(fast, nullptr);
    ASSERT_EQ(ApplyFastTableToImage(fast, context(), &in, &out), 0);
    // Destroying the evaluator frees the table with it (the leak checks see the rest).
    ASSERT_EQ(kro_->DestroyObject(&evaluator.object), 0);
    EXPECT_EQ(evaluator.object.typeId, 0u);
}

TEST_F(EvaluatorTest, MatrixSourceConvertsImagesAsTheMatrixItself) {
    // The create empties matrix.object, so twin, built from the same elements, stays outside as
    // the object to compare with.
    test::Handle matrix(kro_.get()), twin(kro_.get());
    ASSERT_EQ(MakeMatrix(matrix), 0);
    ASSERT_EQ(MakeMatrix(twin), 0);
    test::Handle evaluator(kro_.get());
    ASSERT_EQ(MakeEvaluator(evaluator, &matrix.object), 0) << LastError();
    EXPECT_EQ(matrix.object.typeId, 0u);
    // A matrix source has no fast table behind it; images go through the evaluator's own apply
    // slot, which must therefore be set.
    EXPECT_EQ(FastTableOfEvaluator(&evaluator.object), nullptr);
    ASSERT_NE(evaluator.object.applyToImage, nullptr);
    EXPECT_EQ(Bits(evaluator, kTransformInputBitsKey), 0u);

    constexpr int kWidth = 256, kHeight = 3;
    std::vector<uint8_t> pixels(3 * kWidth * kHeight);
    // Multiplying by 37 alone would repeat after 256 samples; adding i / 7 shifts the pattern. For
    // i = 7 the sum is 259 + 1 = 260, stored as 4.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 37 + i / 7);
    std::vector<uint8_t> viaEvaluator(pixels.size()), viaMatrix(pixels.size());
    auto source = test::Interleaved(pixels.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    auto first = test::Interleaved(viaEvaluator.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    auto second = test::Interleaved(viaMatrix.data(), kWidth, kHeight, 3, 3, 3 * kWidth, kRGB);
    ASSERT_EQ(ApplyObjectToImage(&evaluator.object, reinterpret_cast<intptr_t>(&source),
                                 reinterpret_cast<intptr_t>(&first), 0),
              0);
    ASSERT_EQ(ApplyMatrix3x3ToImage8(&twin.object, &source, &second), 0);
    EXPECT_EQ(viaEvaluator, viaMatrix);
    // A layout the matrix refuses is refused the same way through the evaluator.
    auto planar = source;
    // The copy differs from source in its channel count alone. The two calls are compared by
    // status, so the test does not fix which code the matrix returns.
    planar.channelCount = 4;
    EXPECT_EQ(ApplyObjectToImage(&evaluator.object, reinterpret_cast<intptr_t>(&planar),
                                 reinterpret_cast<intptr_t>(&first), 0),
              ApplyMatrix3x3ToImage8(&twin.object, &planar, &second));

    // The header comes from the matrix, asked through its own get.
    const char* comment = nullptr;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &evaluator.object, kCommentKey, &comment), 0);
    EXPECT_STREQ(comment, "matrix");
}

TEST_F(EvaluatorTest, NamedColorsSourceIsHeldWithoutAnApplySlot) {
    // A probe of the NamedColors type id that could apply itself: the evaluator still leaves its
    // own slot empty, so that image operations refuse it.
    kroobject probe{};
    probe.context = context();
    test::InitProbe(&probe);
    // Set after InitProbe so that the initialiser cannot overwrite the type id or the slot. The
    // slot would answer 5, which the checks below can tell from the expected refusal.
    probe.typeId = kNamedColorsTypeId;
    probe.applyToImage = [](kroobject*, intptr_t, intptr_t, intptr_t) { return 5; };
    AttributeList none{};
    ASSERT_EQ(RunEntry(context(), [&] { probe.create(&probe, &none); }), 0);
    // The counter may already hold destroys from earlier tests, so the checks below use the
    // difference from this value.
    const int destroys = test::probeCounts.destroys;
    test::Handle evaluator(kro_.get());
    ASSERT_EQ(MakeEvaluator(evaluator, &probe), 0) << LastError();
    EXPECT_EQ(probe.typeId, 0u);
    EXPECT_EQ(evaluator.object.applyToImage, nullptr);
    // Both image arguments are null, so the refusal has to come before either image is read.
    EXPECT_EQ(RunEntry(context(), [&] { ApplyObjectToImage(&evaluator.object, 0, 0, 0); }), 1);
    EXPECT_EQ(LastError(), kKroErrorNotEvaluable);
    EXPECT_EQ(SourceOfEvaluator(&evaluator.object)->typeId, kNamedColorsTypeId);
    // Releasing the emptied caller handle does nothing; the evaluator releases the source once.
    EXPECT_EQ(kro_->DestroyObject(&probe), 0);
    EXPECT_EQ(test::probeCounts.destroys, destroys);
    ASSERT_EQ(kro_->DestroyObject(&evaluator.object), 0);
    EXPECT_EQ(test::probeCounts.destroys, destroys + 1);
}

// None, OtherKey and Itself spoil the arguments of the create while the source is a good matrix;
// the other three pass correct arguments with a source the evaluator must refuse.
enum class Source { None, Probe, TableOf17, FloatTable, OtherKey, Itself };

struct RefusedCase {
    const char* name;
    Source source;
    int32_t code;
};

class EvaluatorRefusal : public EvaluatorTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused create leaves nothing behind and the source with the caller.
TEST_P(EvaluatorRefusal, LeavesTheSourceWithTheCaller) {
    const RefusedCase& c = GetParam();
    // The probe class has to be registered first, since the create in the switch below asks for it
    // by type id.
    RegisterObjectClass(library_, test::kProbeTypeId, test::InitProbe);
    test::Handle source(kro_.get());
    switch (c.source) {
    case Source::Probe:
        ASSERT_EQ(kro311::Create(*kro_, test::kProbeTypeId, &source.object), 0);
        break;
    case Source::TableOf17:
        ASSERT_EQ(MakeGrid(source, 17), 0);
        break;
    case Source::FloatTable:
        ASSERT_EQ(MakeGrid(source, 33, 0), 0);
        break;
    default:
        ASSERT_EQ(MakeMatrix(source), 0);
    }
    // A copy of the ready handle. The byte comparison at the end shows that the refused create
    // changed no field of it, neither pointers nor lock count.
    const kroobject before = source.object;
    test::Handle evaluator(kro_.get());
    int32_t result = 0;
    switch (c.source) {
    case Source::None:
        result = kro311::Create(*kro_, kEvaluatorTypeId, &evaluator.object);
        break;
    case Source::OtherKey:
        result = kro311::Create(*kro_, kEvaluatorTypeId, &evaluator.object, kEvaluatorSourceKey,
                                &source.object, kCommentKey, "no");
        break;
    case Source::Itself:
        // The handle that is being created is offered as its own source while it is still empty.
        result = kro311::Create(*kro_, kEvaluatorTypeId, &evaluator.object, kEvaluatorSourceKey,
                                &evaluator.object);
        break;
    default:
        result = MakeEvaluator(evaluator, &source.object);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(evaluator.object.typeId, 0u);
    EXPECT_EQ(std::memcmp(&source.object, &before, sizeof before), 0);
    EXPECT_EQ(source.object.lockCount, 1);
}

// A grid of 17 nodes and a table of float nodes are expected to report kKroErrorNoMemory, while a
// source without an apply slot reports kKroErrorNotEvaluable. Callers can tell the cases apart by
// these codes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluatorRefusal,
    ::testing::Values(RefusedCase{"no_source_key", Source::None, kKroErrorBadArgument},
                      RefusedCase{"another_key", Source::OtherKey, kKroErrorBadArgument},
                      RefusedCase{"its_own_handle", Source::Itself, kKroErrorBadArgument},
                      RefusedCase{"no_apply_slot", Source::Probe, kKroErrorNotEvaluable},
                      RefusedCase{"unserved_grid", Source::TableOf17, kKroErrorNoMemory},
                      RefusedCase{"float_nodes", Source::FloatTable, kKroErrorNoMemory}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
