// The printer the mapped-table tests map into: the smooth synthetic CMYK printer's linear model,
// its 101-level boundary from its black to its paper white with the device values of every point,
// a printer tag holding both with the documented default parameters, and a Lab grid Table4d.
// The checks read the boundary's contours with their own plane geometry.
#ifndef KRO311_TESTS_GAMUT_MAPPEDTABLES_MAPPED_TABLE_FIXTURE_H
#define KRO311_TESTS_GAMUT_MAPPEDTABLES_MAPPED_TABLE_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/address_sanitizer.h"
#include "tests/gamut/slices/model_slice_fixture.h"
#include "tests/profilegen/printer/separation_defaults_table.h"

namespace kro::test {

#if defined(KRO_TEST_UNDER_ASAN)
constexpr int32_t kGridNodes = 9;
#else
constexpr int32_t kGridNodes = 17;
#endif

// The edge cases look at a few nodes: a coarser grid serves them.
constexpr int32_t kEdgeGridNodes = 9;
constexpr int32_t kBoundaryLevels = 101;
constexpr int32_t kParameterRows = 1200;

// A mapped node read back: its five values and the grid colour it started from.
struct MappedNode {
    float values[5];
    float grid[3];
    bool DeviceValues() const { return values[0] >= 255.0f; }
};

class MappedTableTest : public ModelSliceTest {
  protected:
    void SetUp() override {
        ModelSliceTest::SetUp();
        ASSERT_EQ(BuildModel(&model_, kDeviceModelLinear, 4, 5, AnalyticPrinter(4)), 0)
            << LastError();
        const float full[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 0};
        float lab[3] = {};
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, full, lab); }), 0);
        black_ = lab[0];
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, none, lab); }), 0);
        white_ = lab[0];
        std::vector<float> levels(kBoundaryLevels + kCornerLevels);
        for (int32_t k = 0; k < kBoundaryLevels; ++k)
            levels[size_t(k)] = black_ + float(k) * (white_ - black_) / 100.0f;
        const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
        boundary_.kro = kro_.get();
        ASSERT_EQ(CodeOf([&] {
                      BuildModelGamutBoundary(library_, &model_.object, kBoundaryLevels,
                                              levels.data(), lower, upper, 0.0f, 4.0f,
                                              &boundary_.object, 0, 1);
                  }),
                  0)
            << LastError();
        parameters_ = DefaultParameters();
    }

    // The documented defaults as a generation run hands them to the builders: the black and
    // white L* of the model, the hue offsets made absolute and the black targets rescaled by
    // the colour-list separation.
    std::vector<float> DefaultParameters() const {
        std::vector<float> p(kParameterRows, 0.0f);
        for (const auto& [row, value] : ExpectedDefaults())
            p[size_t(row)] = value;
        p[310] = black_;
        p[311] = white_;
        for (int32_t block : {600, 800, 1000})
            for (int32_t k = 0; k < 6; ++k)
                p[size_t(block + 41 + k)] += p[size_t(350 + k)];
        for (int32_t row : {612, 812, 1012}) {
            const float x = p[size_t(row)], r = 100.0f * black_ / white_;
            p[size_t(row)] =
                x <= 100.0f ? x * black_ / white_ : r + (x - 100.0f) * (white_ - r) / 100.0f;
        }
        return p;
    }

    // A printer tag holding the model and the boundary (moved out of the fixture), the
    // default parameters and a grid Table4d of counts nodes, L* from lightLow to lightHigh, a*, b*
    // from -127.5 to 127.5.
    void MakeTag(const int32_t* counts, float lightLow, float lightHigh) {
        if (tag_.object.typeId == 0) MakeEmptyTag();
        if (::testing::Test::HasFatalFailure()) return;
        ColorTagData& d = Data();
        std::copy(parameters_.begin(), parameters_.end(), Stored());
        ReleaseObject(&d.pcs2Signal.grid, context());
        kroobject grid{};
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &grid, kTable4dStimulusDimensionKey, 3,
                                 kTable4dResponseDimensionKey, 5, kTable4dStimuliNumbersKey,
                                 counts[0], counts[1], counts[2], 1),
                  0)
            << LastError();
        Move(&grid, &d.pcs2Signal.grid);
        std::copy(counts, counts + 3, counts_);
        const auto axis = [](int32_t i, int32_t n, float lo, float hi) {
            return n == 1 ? lo : lo + float(i) * (hi - lo) / float(n - 1);
        };
        for (int32_t ib = 0; ib < counts[2]; ++ib)
            for (int32_t ia = 0; ia < counts[1]; ++ia)
                for (int32_t iL = 0; iL < counts[0]; ++iL) {
                    const int64_t n = Node(iL, ia, ib);
                    Values(0)[n] = axis(iL, counts[0], lightLow, lightHigh);
                    Values(1)[n] = axis(ia, counts[1], -127.5f, 127.5f);
                    Values(2)[n] = axis(ib, counts[2], -127.5f, 127.5f);
                    Values(3)[n] = 0.0f;
                    Values(4)[n] = -1.0f;
                }
        before_.assign(size_t(3 * NodeCount()), 0.0f);
        for (int64_t n = 0; n < NodeCount(); ++n)
            for (int32_t v = 0; v < 3; ++v)
                before_[size_t(3 * n + v)] = Values(v)[n];
    }
    // The tag with the model, the boundary and the parameter list; the grid comes with MakeTag,
    // which a test may call again for a fresh grid and fresh parameters.
    void MakeEmptyTag() {
        tag_.kro = kro_.get();
        ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_.object), 0) << LastError();
        ColorTagData& d = Data();
        d.deviceClass = device_class::kPrinter;
        Move(&model_.object, &d.forwardModel);
        Move(&boundary_.object, &d.reserved);
        kroobject list{};
        ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &list, kVarCountKey, 1, kVarKeyKey, 0,
                                 color_space::kParameterModel, kVarChannelsKey, 0, 1, kVarLengthKey,
                                 0, kParameterRows, kVarTypeKey, 0, int32_t{kArrayFloat}),
                  0)
            << LastError();
        Move(&list, &d.parameterList);
    }
    void MakeCubicTag(float lightLow, float lightHigh, int32_t nodes = kGridNodes) {
        const int32_t counts[3] = {nodes, nodes, nodes};
        MakeTag(counts, lightLow, lightHigh);
    }

    static void Move(kroobject* from, kroobject* into) {
        *into = *from;
        *from = kroobject{};
    }
    ColorTagData& Data() { return *ColorTagDataOf(&tag_.object); }
    kroobject* Boundary() { return &Data().reserved; }
    float* Stored() {
        return static_cast<float*>(
            VarListDataOf(&Data().parameterList)->arrays[0].channelPointers[0]);
    }
    void SetParameter(int32_t row, float value) { Stored()[row] = value; }
    float* Values(int32_t v) { return Table4dDataOf(&Data().pcs2Signal.grid)->dataArrays[v]; }
    int64_t Node(int32_t iL, int32_t ia, int32_t ib) const {
        return iL + int64_t{counts_[0]} * (ia + int64_t{counts_[1]} * ib);
    }
    int64_t NodeCount() const { return int64_t{counts_[0]} * counts_[1] * counts_[2]; }
    MappedNode Read(int64_t n) {
        MappedNode node{};
        for (int32_t v = 0; v < 5; ++v)
            node.values[v] = Values(v)[n];
        for (int32_t v = 0; v < 3; ++v)
            node.grid[v] = before_[size_t(3 * n + v)];
        return node;
    }

    // How far the Lab colour lies outside the boundary: 0 inside the contours of its slice (the
    // nearest level by the midpoint rule), else the distance to their nearest edge. The first
    // and last slices hold the neutral only.
    double OutsideDistance(const float* lab) {
        const GamutBoundaryRecord& record = *GamutBoundaryOf(Boundary());
        const auto* levels = static_cast<const float*>(record.levels.channelPointers[0]);
        int32_t slice = record.sliceCount - 1;
        for (int32_t i = 0; i + 1 < record.sliceCount; ++i)
            if (lab[0] <= levels[i] + (levels[i + 1] - levels[i]) / 2) {
                slice = i;
                break;
            }
        const double a = lab[1], b = lab[2];
        if (slice == 0 || slice == record.sliceCount - 1) return std::hypot(a, b);
        double nearest = std::numeric_limits<double>::infinity();
        bool inside = false;
        for (const std::vector<PlanePoint>& ring : SliceRings(slice)) {
            bool in = false;
            for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                const PlanePoint& p = ring[i];
                const PlanePoint& q = ring[j];
                if ((p.b > b) != (q.b > b) && a < (q.a - p.a) * (b - p.b) / (q.b - p.b) + p.a)
                    in = !in;
                nearest = std::min(nearest, SegmentDistance(a, b, p, q));
            }
            inside = inside || in;
        }
        return inside ? 0.0 : nearest;
    }
    std::vector<std::vector<PlanePoint>> SliceRings(int32_t slice) {
        std::vector<std::vector<PlanePoint>> rings;
        for (int32_t c = 0; c < GamutBoundaryOf(Boundary())->contourCount; ++c)
            if (SliceOf(Boundary(), c) == slice) rings.push_back(ContourRing(Boundary(), c));
        return rings;
    }
    static double SegmentDistance(double a, double b, const PlanePoint& p, const PlanePoint& q) {
        const double da = q.a - p.a, db = q.b - p.b;
        const double length = da * da + db * db;
        const double t =
            length == 0 ? 0 : std::clamp(((a - p.a) * da + (b - p.b) * db) / length, 0.0, 1.0);
        return std::hypot(a - (p.a + t * da), b - (p.b + t * db));
    }
    // The node's device values back on the 0..255 scale.
    static void DecodeInks(const MappedNode& node, float* inks) {
        inks[0] = (node.values[0] - 255.0f) * 2.55f;
        for (int32_t k = 1; k < 4; ++k)
            inks[k] = node.values[k] * 2.55f;
    }

    Handle model_{nullptr};
    Handle boundary_{nullptr};
    Handle tag_{nullptr};
    float black_ = 0, white_ = 100;
    std::vector<float> parameters_;
    int32_t counts_[3] = {};
    std::vector<float> before_;
};

} // namespace kro::test

#endif
