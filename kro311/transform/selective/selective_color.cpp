// Selective colour: node records and weight tables, the correction of one colour, the path
// choice, the correction grid and the image and Table4d appliers.
#include "kro311/transform/selective/selective_color.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_bands.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/table4d/fast_table_source.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/curves/bezier_chain.h"
#include "kro311/transform/evaluator.h"

namespace kro {

namespace {

// Corrects colours by nodes, each with a centre in hue, saturation and lightness, flanks that set
// its reach, and a delta per channel. PrepareLocked turns changed nodes into records and weight
// tables and picks a path; CorrectColorBySelectiveNodes multiplies three table entries into a
// weight per node and mixes the deltas. Images go pixel by pixel or through a grid of colours
// corrected beforehand; Table4d nodes go one by one. Records, tables and evaluator live in the
// transform's scc part, so preparation must run, with the object locked, before a correction reads
// them.
constexpr int32_t kHueCircle = 252;
constexpr uint32_t kBlackWhiteSpace = 0xc14003;

// Finite values clamped into lo..hi; anything else (NaN) becomes lo.
float ClampFinite(float v, float lo, float hi) {
    // NaN fails this comparison and so takes lo. Testing v < lo instead would let NaN through to
    // the integer casts below, where it is undefined.
    return v >= lo ? std::min(v, hi) : lo;
}

// Rounds to the nearest integer with halves going down: 12.5 becomes 12.9999 and truncates to 12,
// while 12.6 gives 13.
int32_t RoundCentre(float v) {
    return static_cast<int32_t>(ClampFinite(v, 0.0f, 255.0f) + 0.4999f);
}

// The slightly larger addend rounds up from a fraction of about 0.50001, where RoundCentre needs
// about 0.5001, so the two are not interchangeable.
int32_t RoundExtent(float v) {
    return static_cast<int32_t>(ClampFinite(v, 0.0f, 255.0f) + 0.49999f);
}

int32_t RoundDelta(float v) {
    const float d = ClampFinite(std::fabs(v), 0.0f, 255.0f);
    const auto r = static_cast<int32_t>(d + 0.4999f);
    return v < 0 ? -r : r;
}

SelectiveColorWork* WorkOf(TransformData& data) {
    return data.scc.work;
}

// Creates the work block on first use and keeps it until FreeSelectiveColorWork. The block is raw
// library memory constructed in place, which is why that function calls the destructor itself.
SelectiveColorWork& EnsureWork(kroobject* transform, TransformData& data) {
    if (data.scc.work == nullptr) {
        void* block = AllocMemory(sizeof(SelectiveColorWork), transform->context);
        auto* work = new (block) SelectiveColorWork{};
        InitObject(transform, &work->ab2ch, 0);
        InitObject(transform, &work->ch2ab, 0);
        data.scc.work = work;
    }
    return *data.scc.work;
}

// The entry of a position of a coordinate's table, or -1 when it lies outside: hue wraps round
// the circle, saturation and lightness keep 0..255.
int32_t PlaceOnTable(int32_t coordinate, int32_t p) {
    if (coordinate == 0) {
        // The remainder keeps the sign of p, so the circle is added back: position -10 lands on
        // 242, as position 260 lands on 8 below.
        if (p < 0) return kHueCircle + p % kHueCircle;
        return p % kHueCircle;
    }
    return p >= 0 && p < kSccWeightEntries ? p : -1;
}

// Scales to the walker's fixed point, truncating toward zero; AddFlank shifts the fraction bits
// off again.
int32_t Fixed(double v) {
    return static_cast<int32_t>(v * kBezierOne);
}

// Walks one flank: the anchors in ascending x (x in positions, y in weight units), every point
// adding its y to the entry at base + x.
void AddFlank(const double (&x)[5], const double (&y)[5], int32_t coordinate, int32_t base,
              int32_t table[kSccWeightEntries]) {
    int32_t fx[5], fy[5];
    for (int i = 0; i < 5; ++i) {
        fx[i] = Fixed(x[i]);
        fy[i] = Fixed(y[i]);
    }
    int32_t words[BezierChainCapacity(5)];
    BezierWalker walker;
    walker.words = words;
    walker.capacity = static_cast<int32_t>(BezierChainCapacity(5));
    LayBezierAnchors(&walker, fx, fy, 5);
    BuildBezierHandles(&walker, kSccFullWeight * kBezierOne);
    // Points are added, not stored, so several on one position, or a wide hue flank that wraps
    // onto itself, can pass full weight until BuildSccWeightTable caps the entries. Points off the
    // saturation or lightness range are dropped.
    const auto add = [&](int32_t px, int32_t py) {
        const int32_t at = PlaceOnTable(coordinate, base + (px >> kBezierFractionBits));
        if (at >= 0) table[at] += py >> kBezierFractionBits;
    };
    add(fx[0], fy[0]);
    int32_t px = 0, py = 0;
    while (NextBezierPoint(&walker, &px, &py) == kBezierPoint)
        add(px, py);
}

void FillNodeRecord(const TableData& object, int32_t k, int32_t channels, bool cmyk,
                    SccNodeRecord* node) {
    *node = SccNodeRecord{};
    // Node k owns kSccEntriesPerNode consecutive entries in each array. Entry 0 is the centre in
    // the stimulus arrays and the delta in the response arrays.
    const int32_t at = k * kSccEntriesPerNode;
    for (int32_t c = 0; c < channels; ++c) {
        node->centre[c] = RoundCentre(object.stimulusArrays[c][at]);
        // A response array that is absent leaves the delta at 0, so the node does not move that
        // channel.
        if (c < object.responseDimension && object.responseArrays[c] != nullptr)
            node->delta[c] = RoundDelta(object.responseArrays[c][at]);
    }
    // From entry 1 on, the first three arrays no longer describe device channels: arrays 0, 1 and
    // 2 carry the flanks for hue, saturation and lightness. The stimulus side holds the flank
    // below the centre, the response side the one above, each as an extent, three x and y pairs as
    // fractions, and a spare value.
    for (int32_t c = 0; c < 3; ++c) {
        const float* s = object.stimulusArrays[c] + at;
        node->lower[c] = s[1];
        for (int i = 0; i < 6; ++i)
            node->rising[c][i] = ClampFinite(s[2 + i], 0.0f, 1.0f);
        node->spare[c] = s[8];
        if (c < object.responseDimension && object.responseArrays[c] != nullptr) {
            const float* r = object.responseArrays[c] + at;
            node->upper[c] = r[1];
            for (int i = 0; i < 6; ++i)
                node->falling[c][i] = ClampFinite(r[2 + i], 0.0f, 1.0f);
            node->spare[3 + c] = r[8];
        }
    }
    const int32_t* v = node->centre;
    // Taken from the rounded centre, so this has to follow the first loop. The weight tables are
    // laid out around this result.
    node->centreHls = cmyk ? CmykToHls252(v[0], v[1], v[2], v[3]) : RgbToHls252(v[0], v[1], v[2]);
}

// Borrows the object's table data without owning it, so a view is good only while the object stays
// locked.
struct ObjectView {
    TableData* data = nullptr;
    int32_t nodeCount = 0;
    int32_t channels = 0;
    bool cmyk = false;
};

// The selective-colour object as the correction reads it. More nodes than the records hold, a
// channel count other than 3 or 4, or entries not held as floats are refused.
ObjectView ViewObject(kroobject* object, LibraryContext* context) {
    ObjectView view;
    view.data = TableDataOf(object);
    if (view.data == nullptr || TableIsPacked(object->flags))
        RaiseError(kKroErrorBadArgument, context);
    const TableData& d = *view.data;
    // Integer division drops an incomplete node at the end of the arrays.
    view.nodeCount = d.arraylength / kSccEntriesPerNode;
    view.channels = d.stimulusDimension;
    // The node limit guards the fixed-size records, weight tables and changed flags, which are all
    // indexed by node number.
    if (view.nodeCount > kSccNodes || (view.channels != 3 && view.channels != 4))
        RaiseError(kKroErrorBadArgument, context);
    for (int32_t c = 0; c < view.channels; ++c)
        if (d.stimulusArrays[c] == nullptr) RaiseError(kKroErrorBadArgument, context);
    view.cmyk = view.channels == 4;
    return view;
}

// Spreads 33 levels over 0..255, truncating: level 1 is 7, level 16 is 127 and level 32 is exactly
// 255.
int32_t RgbGridLevel(int32_t i) {
    return i * 255 / 32;
}

// Spreads 17 levels over 0..255, rounding with halves down: level 1 is 15.9375 and gives 16, level
// 8 is 127.5 and gives 127, level 16 gives 255.
int32_t CmykGridLevel(int32_t i) {
    return static_cast<int32_t>(i * 255.0 / 16 + 0.499);
}

// Runs the direct correction once for each grid colour and wraps the result in scc.evaluator. The
// records and weight tables must be current, since the grid freezes what they yield now.
void BuildSelectiveColorTable(kroobject* transform, TransformData& d, const ObjectView& view) {
    SelectiveColorPart& scc = d.scc;
    const SelectiveColorWork& work = *scc.work;
    LibraryContext* context = transform->context;
    if (scc.evaluatorBuilt != 0) {
        // The fast table keeps packed copies of the nodes: a new grid needs a new evaluator.
        scc.evaluatorBuilt = 0;
        ReleaseObject(&scc.evaluator, context);
        InitObject(transform, &scc.evaluator, 0);
    }
    int32_t levels[33];
    CorrectionGrid grid;
    grid.inputs = view.cmyk ? 4 : 3;
    // Four inputs make 17^4 = 83521 nodes and three make 33^3 = 35937; the coarser CMYK grid keeps
    // the fourth axis affordable.
    grid.nodes = view.cmyk ? 17 : 33;
    for (int32_t i = 0; i < grid.nodes; ++i)
        levels[i] = view.cmyk ? CmykGridLevel(i) : RgbGridLevel(i);
    grid.levels = levels;
    kroobject table;
    InitObject(transform, &table, 0);
    // The frame catches a raise so that the local table handle can be released before the same
    // code is raised again.
    const bool built = RunInFrame(context, [&] {
        CreateCorrectionGrid(transform, &table, view.cmyk ? color_space::kCMYK : color_space::kRGB,
                             &grid);
        const int32_t n = grid.nodes;
        const int32_t last = view.cmyk ? n : 1;
        size_t node = 0;
        int32_t v[4] = {};
        // The first channel runs fastest and the last slowest, so node counts up in storage order:
        // in RGB, r = 2, g = 1, b = 0 is node 2 + 33 = 35.
        for (int32_t k = 0; k < last; ++k)
            for (int32_t b = 0; b < n; ++b)
                for (int32_t g = 0; g < n; ++g)
                    for (int32_t r = 0; r < n; ++r, ++node) {
                        // The correction overwrites v, so all four values are set afresh for each
                        // node. The HLS argument is computed before the call and so describes the
                        // uncorrected colour.
                        v[0] = levels[r];
                        v[1] = levels[g];
                        v[2] = levels[b];
                        v[3] = view.cmyk ? levels[k] : 0;
                        CorrectColorBySelectiveNodes(work, view.nodeCount, view.channels, v,
                                                     Hls252OfDevice(view.cmyk, v));
                        for (int32_t c = 0; c < view.channels; ++c)
                            grid.planes[c][node] = static_cast<float>(v[c]);
                    }
        WrapCorrectionGrid(transform, &table, &scc.evaluator);
    });
    if (!built) {
        ReleaseObject(&table, context);
        RaiseError(ContextErrorCode(context), context);
    }
    // Set only after success. A failed build leaves evaluatorBuilt at 0, and the next preparation
    // that wants the grid builds it again.
    scc.evaluatorBuilt = 1;
    scc.tableValid = 1;
}

// No image, a black and white image or a single 8-bit row is corrected directly; everything else
// takes the grid. Filling the grid costs at least 35937 corrections, more than a row of ordinary
// width needs.
bool ChoosesDirectPath(const ImageBufferDescriptor* input) {
    return input == nullptr || input->colorSpace == kBlackWhiteSpace ||
           (input->regionHeight == 1 && input->channel[0].bits == 8);
}

// Per-pixel correction of 8-bit samples read at the channel positions of interleaved or planar
// images.
struct PixelWalk {
    // The sample of channel c at x, y lies at start[c] + y * lineStep[c] + x * pixelStep[c],
    // whichever layout the image has.
    uint8_t* start[4];
    int64_t pixelStep[4];
    int64_t lineStep[4];
};

PixelWalk WalkOf(const ImageBufferDescriptor& image, int32_t channels, LibraryContext* context) {
    if (image.channelCount < channels || image.regionWidth < 0 || image.regionHeight < 0)
        RaiseError(kKroErrorBadArgument, context);
    PixelWalk walk{};
    for (int32_t c = 0; c < channels; ++c) {
        // Planar images describe each channel separately. Interleaved ones share the data pointer
        // and strides of channel 0, and channelOffset places each sample within the pixel.
        const ImageChannel& own = image.planar != 0 ? image.channel[c] : image.channel[0];
        if (own.data == nullptr || own.bits != 8) RaiseError(kKroErrorBadArgument, context);
        walk.start[c] = own.data + (image.planar != 0 ? 0 : image.channelOffset[c]);
        // A planar stride of 0 is read as adjacent samples; left at 0, every x would hit the first
        // sample of the row.
        walk.pixelStep[c] = image.planar != 0 && own.pixelStride == 0 ? 1 : own.pixelStride;
        walk.lineStep[c] = own.lineStride;
    }
    return walk;
}

// All channels of a pixel are read before any is written, so the row can be corrected in place.
// The correction leaves values in 0..255, so the narrowing cast loses nothing.
void CorrectRowDirectly(const SelectiveColorWork& work, const ObjectView& view, const PixelWalk& in,
                        const PixelWalk& out, int64_t y, int64_t width) {
    const int32_t channels = view.channels;
    int32_t v[4] = {};
    for (int64_t x = 0; x < width; ++x) {
        for (int32_t c = 0; c < channels; ++c)
            v[c] = in.start[c][y * in.lineStep[c] + x * in.pixelStep[c]];
        CorrectColorBySelectiveNodes(work, view.nodeCount, channels, v,
                                     Hls252OfDevice(view.cmyk, v));
        for (int32_t c = 0; c < channels; ++c)
            out.start[c][y * out.lineStep[c] + x * out.pixelStep[c]] = static_cast<uint8_t>(v[c]);
    }
}

void CorrectImageDirectly(const SelectiveColorWork& work, const ObjectView& view,
                          const ImageBufferDescriptor& input, ImageBufferDescriptor& output,
                          LibraryContext* context) {
    const PixelWalk in = WalkOf(input, view.channels, context);
    const PixelWalk out = WalkOf(output, view.channels, context);
    // The walk covers the input's region, so a smaller output would be written past its own
    // region.
    if (output.regionWidth < input.regionWidth || output.regionHeight < input.regionHeight)
        RaiseError(kKroErrorBadArgument, context);
    // A bilevel page of any size takes this path: a cancel poll and a progress step a band of
    // rows, as the grid's path has them.
    const int64_t width = input.regionWidth;
    RunInCancelBands(input.regionHeight, width, context, [&](int64_t first, int64_t count) {
        for (int64_t y = first; y < first + count; ++y)
            CorrectRowDirectly(work, view, in, out, y, width);
    });
}

// A transform with no object set is not an error: callers return early and leave their target
// untouched.
bool HasObject(const TransformData* d) {
    return d != nullptr && d->flavor == kFlavorSelectiveColor && d->scc.object.typeId != 0 &&
           d->scc.object.data != nullptr;
}

TransformData& SelectiveData(kroobject* transform) {
    TransformData* d = TransformDataOf(transform);
    if (d == nullptr || d->flavor != kFlavorSelectiveColor)
        RaiseError(kKroErrorBadArgument, transform->context);
    return *d;
}

// Prepare with the object locked by the caller.
ObjectView PrepareLocked(kroobject* transform, TransformData& d,
                         const ImageBufferDescriptor* input) {
    LibraryContext* context = transform->context;
    const ObjectView view = ViewObject(&d.scc.object, context);
    SelectiveColorWork& work = EnsureWork(transform, d);
    // Kept in the transform for the CorrectColorBySelectiveNodes overload that takes a handle and
    // has no view to read them from.
    d.scc.nodeCount = view.nodeCount;
    d.scc.channelCount = view.channels;
    work.cmyk = view.cmyk ? 1 : 0;
    bool rebuilt = false;
    for (int32_t k = 0; k < view.nodeCount; ++k) {
        // Only flagged nodes are read again, so a change to the object's entries takes effect only
        // if the node's flag is set. The flag is cleared once its record and all three tables are
        // filled.
        if (d.scc.changed[k] == 0) continue;
        SccNodeRecord& node = work.nodes[k];
        FillNodeRecord(*view.data, k, view.channels, view.cmyk, &node);
        for (int32_t c = 0; c < 3; ++c)
            BuildSccWeightTable(node, c, work.weights[k][c]);
        d.scc.changed[k] = 0;
        rebuilt = true;
    }
    // Only marks the grid stale. If this call takes the direct path, the rebuild waits for a later
    // call that takes the grid.
    if (rebuilt) d.scc.tableValid = 0;
    work.tablePath = ChoosesDirectPath(input) ? 0 : 1;
    if (work.tablePath != 0 && (d.scc.evaluatorBuilt == 0 || d.scc.tableValid == 0))
        BuildSelectiveColorTable(transform, d, view);
    // Done once per work block, and only for a side whose space is Lch. The flag is set last, so a
    // raise while loading leaves the step to be repeated.
    if (work.prepared == 0) {
        const ColorInfo& info = view.data->info;
        if (info.stimulusCodes[kColorInfoSpaceCode] == color_space::kLch)
            LoadOrBuildAb2ch(transform, &work.ab2ch);
        if (info.responseCodes[kColorInfoSpaceCode] == color_space::kLch)
            LoadOrBuildCh2ab(transform, &work.ch2ab);
        work.prepared = 1;
    }
    return view;
}

} // namespace

// Clearing the pointer makes a second call harmless and lets EnsureWork build a new block later.
void FreeSelectiveColorWork(SelectiveColorPart& part, LibraryContext* context) {
    SelectiveColorWork* work = part.work;
    if (work == nullptr) return;
    ReleaseObject(&work->ab2ch, context);
    ReleaseObject(&work->ch2ab, context);
    work->~SelectiveColorWork();
    FreeMemory(work, context);
    part.work = nullptr;
}

// Fills one coordinate's table, where the entry at a position is the node's weight there, from 0
// to kSccFullWeight. Positions neither flank reaches stay 0, which rules the node out for them.
void BuildSccWeightTable(const SccNodeRecord& node, int32_t coordinate,
                         int32_t table[kSccWeightEntries]) {
    std::fill(table, table + kSccWeightEntries, 0);
    const int32_t c = coordinate;
    const int32_t centre = c == 0   ? node.centreHls.hue
                           : c == 1 ? node.centreHls.saturation
                                    : node.centreHls.lightness;
    const float* a = node.rising[c];
    const float* b = node.falling[c];
    const double lo = RoundExtent(node.lower[c]);
    const double hi = RoundExtent(node.upper[c]);
    const bool topRising = a[4] > 0.999f;
    {
        const double yc = topRising ? a[5] : 1.0;
        const double yf = a[0] < 0.001f ? a[1] : 0.0;
        // This flank climbs from centre - lo to the centre. With centre 100, lo 40 and x fractions
        // 0.25, 0.5 and 0.75, the anchors fall on entries 60, 70, 80, 90 and 100.
        const double x[5] = {0, a[0] * lo, a[2] * lo, a[4] * lo, lo};
        const double y[5] = {256 * yf, 256.0 * a[1], 256.0 * a[3], 256.0 * a[5], 256 * yc};
        AddFlank(x, y, c, centre - static_cast<int32_t>(lo), table);
    }
    // Stored, not added, which drops what the rising flank left on the centre entry before the
    // falling flank starts from that same entry.
    if (centre >= 0 && centre < kSccWeightEntries)
        table[centre] = topRising ? static_cast<int32_t>(a[5] * 256) : kSccFullWeight;
    {
        const double yo = a[4] < 0.001f ? a[5] : 0.0;
        const double yi = b[0] > 0.999f ? b[1] : 1.0;
        // This flank runs outward from the centre: with centre 100 and hi 20, an x fraction of 0.5
        // falls on entry 110.
        const double x[5] = {0, b[0] * hi, b[2] * hi, b[4] * hi, hi};
        const double y[5] = {256 * yi, 256.0 * b[1], 256.0 * b[3], 256.0 * b[5], 256 * yo};
        AddFlank(x, y, c, centre, table);
    }
    // The weighting depends on this cap: with each factor at most 256, the product of three
    // shifted by 16 is at most 256 as well.
    for (int32_t i = 0; i < kSccWeightEntries; ++i)
        table[i] = std::min(table[i], kSccFullWeight);
    // Greys have no hue, so their entry gets full weight and saturation and lightness alone
    // decide. A grey centre likewise accepts every hue. This follows the flanks because it
    // overrides what they wrote.
    if (c == 0) {
        table[kHls252NoHue] = kSccFullWeight;
        if (centre == kHls252NoHue) std::fill(table, table + kHueCircle, kSccFullWeight);
    }
}

// Corrects colour in place. The hls must belong to the colour as passed in, and the records and
// weight tables must be filled for all nodeCount nodes.
void CorrectColorBySelectiveNodes(const SelectiveColorWork& work, int32_t nodeCount,
                                  int32_t channels, int32_t colour[4], const Hls252& hls) {
    if (nodeCount <= 0) return;
    int64_t w[kSccNodes] = {};
    const auto at = [](int32_t v) { return std::clamp(v, 0, kSccWeightEntries - 1); };
    // The three weights multiply, so a 0 in any coordinate excludes the node. Half weight in one
    // and full in the others gives 256 * 128 * 256 >> 16 = 128.
    for (int32_t k = 0; k < nodeCount; ++k)
        w[k] = (int64_t{work.weights[k][0][at(hls.hue)]} * work.weights[k][1][at(hls.saturation)] *
                work.weights[k][2][at(hls.lightness)]) >>
               16;
    int64_t add[4] = {};
    const auto finish = [&] {
        for (int32_t c = 0; c < channels; ++c)
            colour[c] = static_cast<int32_t>(std::clamp<int64_t>(colour[c] + add[c], 0, 255));
    };
    if (nodeCount == 1) {
        if (w[0] <= 0) return;
        for (int32_t c = 0; c < channels; ++c) {
            const int64_t d = work.nodes[0].delta[c];
            // The shift rounds down, unlike the divisions further on, which truncate toward zero:
            // at weight 128 a delta of 5 adds 2 and a delta of -5 adds -3.
            add[c] = w[0] >= kSccFullWeight ? d : (d * w[0]) >> 8;
        }
        finish();
        return;
    }
    // A node at full weight takes over alone, and among several the lowest index wins. Past this
    // loop every weight is below full, which keeps the divisor in the sharing step above 0.
    for (int32_t k = 0; k < nodeCount; ++k)
        if (w[k] >= kSccFullWeight) {
            for (int32_t c = 0; c < channels; ++c)
                add[c] = work.nodes[k].delta[c];
            finish();
            return;
        }
    int64_t sum = 0;
    for (int32_t k = 0; k < nodeCount; ++k)
        if (w[k] > 0) sum += w[k];
    if (sum == 0) return;
    // Below full weight in total, the deltas simply add up by weight: weights 64 and 128 with
    // deltas 20 and 10 give (1280 + 1280) / 256 = 10.
    if (sum < kSccFullWeight) {
        for (int32_t c = 0; c < channels; ++c) {
            int64_t total = 0;
            for (int32_t k = 0; k < nodeCount; ++k)
                if (w[k] > 0) total += w[k] * work.nodes[k].delta[c];
            add[c] = total / 256;
        }
        finish();
        return;
    }
    // Weights summing past one are shared out so that a node near its full weight dominates.
    int64_t r[kSccNodes] = {}, m[kSccNodes] = {};
    int64_t rs = 0, ms = 0;
    for (int32_t k = 0; k < nodeCount; ++k) {
        if (w[k] <= 0) continue;
        // The factor grows steeply toward full weight: 128 gives 4096, 192 gives 12288 and 255
        // gives 1044480.
        r[k] = (w[k] * 4096) / (kSccFullWeight - w[k]);
        m[k] = r[k] * w[k];
        rs += r[k];
        ms += m[k];
    }
    if (rs < 1) return;
    const int64_t e = sum - ms / rs;
    // Rescales m so that its entries sum to about rs, making m / rs each node's share. Weights 128
    // and 192 give rs = 16384, e = 144 and f = 1310720, and m becomes 5461 and 10922, shares of
    // one third and two thirds.
    if (e != 0) {
        const int64_t f = 256 * rs - ms;
        for (int32_t k = 0; k < nodeCount; ++k)
            if (w[k] > 0) m[k] = ((w[k] - m[k] / rs) * f / e + m[k]) / 256;
    }
    for (int32_t c = 0; c < channels; ++c) {
        int64_t total = 0;
        for (int32_t k = 0; k < nodeCount; ++k)
            total += m[k] * work.nodes[k].delta[c];
        add[c] = total / rs;
    }
    finish();
}

// Works from the last preparation: before the first it leaves the colour alone, and later node
// changes are not seen until the next.
void CorrectColorBySelectiveNodes(kroobject* transform, int32_t colour[4], const Hls252& hls) {
    TransformData& d = SelectiveData(transform);
    if (d.scc.work == nullptr) return;
    CorrectColorBySelectiveNodes(*d.scc.work, d.scc.nodeCount, d.scc.channelCount, colour, hls);
}

// Optional before ExecuteSelectiveColor, which prepares again for its own image; nodes already
// read are then not read twice.
void PrepareSelectiveColor(kroobject* transform, const ImageBufferDescriptor* input,
                           const ImageBufferDescriptor*) {
    TransformData& d = SelectiveData(transform);
    if (!HasObject(&d)) return;
    ScopedObjectLock lock(&d.scc.object);
    PrepareLocked(transform, d, input);
}

void ExecuteSelectiveColor(kroobject* transform, ImageBufferDescriptor* input,
                           ImageBufferDescriptor* output) {
    LibraryContext* context = transform->context;
    TransformData& d = SelectiveData(transform);
    if (input == nullptr || output == nullptr) RaiseError(kKroErrorBadArgument, context);
    // Differing colour spaces end the call without an error, and the output is not written.
    if (input->colorSpace != output->colorSpace || !HasObject(&d)) return;
    ScopedObjectLock lock(&d.scc.object);
    // Prepared with this very image, because the path depends on it and an earlier preparation may
    // have chosen the other one.
    const ObjectView view = PrepareLocked(transform, d, input);
    if (WorkOf(d)->tablePath != 0 && d.scc.evaluatorBuilt != 0) {
        RunEvaluatorOnImage(&d.scc.evaluator, input, output, context);
        return;
    }
    CorrectImageDirectly(*WorkOf(d), view, *input, *output, context);
}

void ApplySelectiveColorToTable4d(kroobject* transform, kroobject* target) {
    LibraryContext* context = transform->context;
    TransformData& d = SelectiveData(transform);
    if (!HasObject(&d)) return;
    ScopedObjectLock lock(&d.scc.object);
    // The node data take the direct path, as one line of 8-bit samples would.
    const ObjectView view = PrepareLocked(transform, d, nullptr);
    ScopedObjectLock targetLock(target);
    const FastTableSource nodes = ByteTable4dView(target, context);
    const int32_t planes = std::min(view.channels, nodes.responseDimension);
    int64_t count = 1;
    for (int32_t axis = 0; axis < nodes.stimulusDimension; ++axis)
        count *= nodes.stimuliNumbers[axis];
    // Planes lie arrayLength apart, so the cap keeps the loop from running into the next plane.
    count = std::min<int64_t>(count, nodes.arrayLength);
    const SelectiveColorWork& work = *WorkOf(d);
    int32_t v[4] = {};
    for (int64_t i = 0; i < count; ++i) {
        for (int32_t c = 0; c < planes; ++c)
            v[c] = nodes.nodeData[c * int64_t{nodes.arrayLength} + i];
        // The HLS conversion reads four values for CMYK even if the target has fewer planes, so
        // the rest count as 0.
        for (int32_t c = planes; c < 4; ++c)
            v[c] = 0;
        CorrectColorBySelectiveNodes(work, view.nodeCount, planes, v, Hls252OfDevice(view.cmyk, v));
        for (int32_t c = 0; c < planes; ++c)
            nodes.nodeData[c * int64_t{nodes.arrayLength} + i] = static_cast<uint8_t>(v[c]);
    }
    Table4dData& data = *Table4dDataOf(target);
    // The corrected planes now hold bytes on a 0..255 scale; maxima of further planes stay as they
    // were.
    for (int32_t c = 0; c < planes; ++c)
        data.responseMaxima[c] = 255.0f;
}

} // namespace kro
