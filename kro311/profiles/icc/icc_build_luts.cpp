// The lut16 tags of a profile: a grid of nodes sampled through the tag's evaluation (or a
// caller's Table4d), input tables from the encoded side values to the grid's node positions,
// the grid in the encoding of the output side, identity output tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/gamut_tag_distance.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_numbers.h"
#include "kro311/profiles/icc/lab_grid_axes.h"

namespace kro {

namespace {

using icc_tables::S;

constexpr int32_t kInputEntries = 256;
constexpr int32_t kOutputEntries = 2;
// A HexaChrome colour as ICC carries it: cyan, magenta, yellow, black, orange, green. The tag
// keeps four channels: the first two signed (cyan or, negative, orange; magenta or green).
constexpr int32_t kHexaChromeInks = 6;
constexpr int32_t kMaxLutInputs = kHexaChromeInks;
// Five points per ink: each signed axis of the tag's 17-node HexaChrome grid read every second
// node from its middle, the other two every fourth node.
const std::vector<int32_t> kHexaChromeInkPositions = {0, 64, 128, 192, 255};

// The node positions (0 .. 255) of a grid axis over a side.
const std::vector<int32_t>& NodePositions(uint32_t space, IccSideEncoding side) {
    static const std::vector<int32_t> kRgb = {
        0,  1,  2,  3,  4,   5,   6,   7,   8,   9,   10,  11,  13,  16,  20,  25, 32,
        41, 52, 66, 83, 100, 115, 130, 145, 160, 175, 190, 205, 220, 232, 244, 255};
    static const std::vector<int32_t> kNine = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    static const std::vector<int32_t> kSeventeen = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                                                    144, 160, 176, 192, 208, 224, 240, 255};
    if (side == IccSideEncoding::Device) {
        if (space == color_space::kRGB) return kRgb;
        if (space == color_space::kCMYK) return kNine;
        if (space == color_space::kHexaChrome) return kHexaChromeInkPositions;
    }
    return kSeventeen;
}

// The node positions of a printer's gamt grid: kGamutGridStep apart, the last at 255.
const std::vector<int32_t>& GamutNodePositions() {
    static const std::vector<int32_t> kPositions = [] {
        std::vector<int32_t> positions;
        for (int32_t p = 0; p < 255; p += kGamutGridStep)
            positions.push_back(p);
        positions.push_back(255);
        return positions;
    }();
    return kPositions;
}

// A grid of sampled nodes, first axis fastest, up to five outputs.
struct LutGrid {
    int32_t inputs = 3;
    int32_t outputs = 3;
    // The outputs are the tag's four HexaChrome channels, written as six inks.
    bool sixInks = false;
    std::vector<int32_t> positions[kMaxLutInputs];
    // Where an input table places its entries when that differs from the grid's points: a
    // caller's HexaChrome grid read every second or fourth node.
    std::vector<int32_t> tablePositions[kMaxLutInputs];
    std::vector<float> data[5];
    float minima[5] = {};
    float maxima[5] = {};
    int32_t Nodes(int32_t k) const { return int32_t(positions[k].size()); }
    int64_t Count() const {
        int64_t n = 1;
        for (int32_t k = 0; k < inputs; ++k)
            n *= Nodes(k);
        return n;
    }
};

// How the lut's input tables map an encoded side value onto the grid.
enum class InputMap {
    Positions,  // the entry's side value at its place among the node positions
    LabCurves,  // the power curves of a printer's Lab side, onto a grid even in their output
    GridCurves, // a modelled printer's Lab side: the place among its grid axes' nodes
};

// The Lab curves of a printer's PCS side, over the encoded value e (0 .. 1): L by a 2/3 power,
// a and b spread round their middle.
double LabCurve(int32_t channel, double e) {
    e = std::clamp(e, 0.0, 1.0);
    if (channel == 0) return std::pow(e, 2.0 / 3.0);
    const double u = std::pow(std::fabs(2 * e - 1), 10.0 / 13.0);
    return e < 0.5 ? (1 - u) / 2 : (1 + u) / 2;
}
double LabCurveInverse(int32_t channel, double u) {
    u = std::clamp(u, 0.0, 1.0);
    if (channel == 0) return std::pow(u, 1.5);
    const double s = std::pow(std::fabs(2 * u - 1), 13.0 / 10.0);
    return u < 0.5 ? (1 - s) / 2 : (1 + s) / 2;
}

// The colour of a node position on a side: device percent, legacy Lab (position p stands for
// the 16-bit value 256 p) or XYZ (position p for 257 p).
double SideValueOfPosition(IccSideEncoding side, int32_t channel, double p) {
    switch (side) {
    case IccSideEncoding::Device:
        return p / 2.55;
    case IccSideEncoding::Lab:
        return channel == 0 ? p / 2.55 : p - 128.0;
    case IccSideEncoding::Xyz:
        return p * 257.0 / 32768.0;
    }
    return 0;
}

// The node position of input-table entry x (0 .. 255, the 16-bit value 257 x).
double PositionOfEntry(IccSideEncoding side, int32_t x) {
    return side == IccSideEncoding::Lab ? double(x) * 257.0 / 256.0 : double(x);
}

// The place of position p among the node positions, 0 .. 1.
double GridCoordinate(const std::vector<int32_t>& nodes, double p) {
    const int32_t n = int32_t(nodes.size());
    if (p <= nodes.front()) return 0;
    if (p >= nodes.back()) return 1;
    for (int32_t j = 1; j < n; ++j)
        if (p <= nodes[size_t(j)]) {
            const double f =
                (p - nodes[size_t(j - 1)]) / double(nodes[size_t(j)] - nodes[size_t(j - 1)]);
            return (double(j - 1) + f) / double(n - 1);
        }
    return 1;
}

uint16_t ToWord(double unit) {
    return uint16_t(std::lround(std::clamp(unit, 0.0, 1.0) * 65535.0));
}

struct LutSides {
    IccSideEncoding input;
    IccSideEncoding output;
    InputMap map = InputMap::Positions;
    bool gamut = false;         // one output: the fifth channel in its own range
    bool gamutDistance = false; // the gamut output holds signed distances, read by its table
    const LabGridNodes* grid = nullptr; // the axes of InputMap::GridCurves
    int32_t curveNodes = 17;            // grid nodes per input of a lut with its own curves
};

// The largest grid a lut with the tag's own grid axes takes per input (a lut16 allows 255).
constexpr size_t kMostGridAxisNodes = 65;

// Grid nodes of a lut whose curves place its input among the tag's own axis nodes: the axes'
// count where all three share it, so that the lut's nodes are the tag's nodes (a coarser lut
// would interpolate, at the paper, between the paper and nodes that carry ink); else 17.
int32_t GridCurveNodes(const LabGridNodes& grid) {
    const size_t n = grid.axes[0].size();
    if (n < 2 || n > kMostGridAxisNodes || grid.axes[1].size() != n || grid.axes[2].size() != n)
        return 17;
    return int32_t(n);
}

// Entry x of a lut input table (0 .. 1 of its 16-bit range) through the side's curves.
double CurveOfEntry(const LutSides& sides, int32_t k, int32_t x) {
    if (sides.map == InputMap::LabCurves) return LabCurve(k, double(x) / double(kInputEntries - 1));
    const double value = SideValueOfPosition(sides.input, k, PositionOfEntry(sides.input, x));
    return NodePlace(sides.grid->axes[k], value);
}

// The side value that grid node j of a lut with its own curves stands for.
double ValueOfCurveNode(const LutSides& sides, int32_t k, int32_t j) {
    const double u = double(j) / double(sides.curveNodes - 1);
    if (sides.map == InputMap::GridCurves) {
        // The value at which the lut's own input table (256 words, linear between entries)
        // reaches the node, so that the node is sampled where the table puts it; beyond the
        // table's ends, the end values.
        double previous = ToWord(CurveOfEntry(sides, k, 0)) / 65535.0;
        if (u <= previous)
            return SideValueOfPosition(sides.input, k, PositionOfEntry(sides.input, 0));
        for (int32_t x = 1; x < kInputEntries; ++x) {
            const double word = ToWord(CurveOfEntry(sides, k, x)) / 65535.0;
            if (u <= word) {
                const double v0 =
                    SideValueOfPosition(sides.input, k, PositionOfEntry(sides.input, x - 1));
                const double v1 =
                    SideValueOfPosition(sides.input, k, PositionOfEntry(sides.input, x));
                return word > previous ? v0 + (v1 - v0) * (u - previous) / (word - previous) : v1;
            }
            previous = word;
        }
        return SideValueOfPosition(sides.input, k, PositionOfEntry(sides.input, kInputEntries - 1));
    }
    const double e = LabCurveInverse(k, u);
    return k == 0 ? e * 65535.0 / 652.8 : e * 65535.0 / 256.0 - 128.0;
}

// Writes the lut16 element of the grid.
void PutLut(kroobject* profile, uint32_t signature, const LutGrid& grid, const LutSides& sides) {
    const int32_t i = grid.inputs;
    const int32_t o = sides.gamut ? 1 : grid.sixInks ? kHexaChromeInks : grid.outputs;
    const int32_t g = grid.Nodes(0);
    for (int32_t k = 1; k < i; ++k)
        if (grid.Nodes(k) != g) RaiseError(kKroErrorLayoutUnsupported, profile->context);
    const int32_t outputEntries = sides.gamutDistance ? kGamutOutputEntries : kOutputEntries;
    IccTagData* entry = PutIccTag(profile, signature, S("mft2"), uint32_t(i), uint32_t(o),
                                  uint32_t(g), kInputEntries, uint32_t(outputEntries));
    auto* r = static_cast<uint8_t*>(entry->record);
    for (int32_t k = 0; k < 9; ++k) {
        const uint32_t w = k % 4 == 0 ? 0x10000u : 0u;
        std::memcpy(r + 4 + 4 * k, &w, 4);
    }
    auto* values = reinterpret_cast<uint16_t*>(r + kMft2TablesOffset);
    int64_t at = 0;
    auto put = [&](uint16_t v) { std::memcpy(&values[at++], &v, 2); };
    for (int32_t k = 0; k < i; ++k)
        for (int32_t x = 0; x < kInputEntries; ++x) {
            const std::vector<int32_t>& nodes =
                grid.tablePositions[k].empty() ? grid.positions[k] : grid.tablePositions[k];
            const double u = sides.map == InputMap::Positions
                                 ? GridCoordinate(nodes, PositionOfEntry(sides.input, x))
                                 : CurveOfEntry(sides, k, x);
            put(ToWord(u));
        }
    // Lut nodes: the first input slowest; the grid's first axis is its fastest.
    const int64_t count = grid.Count();
    std::vector<int64_t> stride(size_t(i), 1);
    for (int32_t k = 1; k < i; ++k)
        stride[size_t(k)] = stride[size_t(k - 1)] * grid.Nodes(k - 1);
    std::vector<int32_t> place(size_t(i), 0);
    for (int64_t n = 0; n < count; ++n) {
        int64_t source = 0;
        for (int32_t k = 0; k < i; ++k)
            source += place[size_t(k)] * stride[size_t(k)];
        if (sides.gamut) {
            const float lo = grid.minima[4], hi = grid.maxima[4];
            const double v = grid.data[4][size_t(source)];
            put(ToWord(hi > lo ? (v - lo) / (hi - lo) : 0.0));
        } else if (grid.sixInks) {
            // The signed channels give cyan and magenta from their positive side (over their
            // maximum) and orange and green from their negative side (over their minimum).
            for (int32_t c = 0; c < kHexaChromeInks; ++c) {
                const int32_t channel = c % 4;
                const double v = grid.data[channel][size_t(source)];
                const double hi = grid.maxima[channel], lo = grid.minima[channel];
                double ink = 0;
                if (c < 4 && v > 0 && hi > 0) ink = v / hi;
                if (c >= 4 && v < 0 && lo < 0) ink = v / lo;
                put(ToWord(ink));
            }
        } else {
            for (int32_t c = 0; c < o; ++c) {
                const double v = std::clamp(double(grid.data[c][size_t(source)]),
                                            double(grid.minima[c]), double(grid.maxima[c]));
                if (sides.output == IccSideEncoding::Device) {
                    const double width = grid.maxima[c] - grid.minima[c];
                    put(ToWord(width > 0 ? (v - grid.minima[c]) / width : 0.0));
                } else {
                    put(EncodeIccTableValue16(sides.output, c, v));
                }
            }
        }
        for (int32_t k = i - 1; k >= 0; --k) {
            if (++place[size_t(k)] < g) break;
            place[size_t(k)] = 0;
        }
    }
    for (int32_t c = 0; c < o; ++c) {
        if (sides.gamutDistance) {
            for (int32_t x = 0; x < outputEntries; ++x)
                put(ToWord(GamutOutputValue(x)));
            continue;
        }
        put(0);
        put(0xFFFF);
    }
}

// A printer built here marks its gamut by each node's signed distance from the range it prints:
// the grid's fifth channel holds how far the mapping moved the node, which its interpolation
// spreads over printable colours beside the surface and which says nothing of colours beyond
// the lightness range.
void PutGamutDistances(kroobject* tag, uint32_t deviceSpace, uint32_t pcsSpace, kroobject* profile,
                       LutGrid* grid, LutSides* sides) {
    PrintedRangeDistances distances(tag, deviceSpace, pcsSpace, profile);
    std::vector<int32_t> place(size_t(grid->inputs), 0);
    for (int64_t n = 0; n < grid->Count(); ++n) {
        float pcs[kColorTagResultFloats] = {};
        for (int32_t k = 0; k < 3; ++k)
            pcs[k] = float(
                SideValueOfPosition(sides->input, k, grid->positions[k][size_t(place[size_t(k)])]));
        float lab[kColorTagResultFloats] = {};
        ConvertPcsColor(pcsSpace, pcs, color_space::kLab, lab);
        grid->data[4][size_t(n)] = float(GamutGridValue(distances.SignedDistance(lab)));
        PollCancel(tag->context);
        for (int32_t k = 0; k < grid->inputs; ++k) {
            if (++place[size_t(k)] < grid->Nodes(k)) break;
            place[size_t(k)] = 0;
        }
    }
    grid->minima[4] = 0.0f;
    grid->maxima[4] = 1.0f;
    sides->gamutDistance = true;
}

bool IsA2B(uint32_t s) {
    return s == S("A2B0") || s == S("A2B1") || s == S("A2B2");
}
bool IsPre(uint32_t s) {
    return s == S("pre0") || s == S("pre1") || s == S("pre2");
}

uint32_t DirectionOf(uint32_t signature) {
    switch (signature) {
    case S("A2B0"):
        return 0x1002;
    case S("A2B1"):
        return 0x2002;
    case S("A2B2"):
        return 0x3002;
    case S("B2A0"):
        return 0x1003;
    case S("B2A1"):
        return 0x2003;
    case S("B2A2"):
        return 0x3003;
    case S("pre0"):
        return 0x1004;
    case S("pre1"):
        return 0x2004;
    case S("gamt"):
        // The relative variant of the device direction, whose grid carries the gamut channel.
        return 0x2003;
    default:
        return 0;
    }
}

uint32_t SpaceOfSignature(uint32_t signature) {
    switch (signature) {
    case S("Lab "):
        return color_space::kLab;
    case S("XYZ "):
        return color_space::kXYZ;
    default:
        return MapIccColorSpace(signature);
    }
}

bool PrinterUsesGridAxes(ColorTagData* d) {
    if (d->parameterList.typeId == 0) return false;
    uint32_t model = 0;
    GetObjectAttributes(3, &d->parameterList, kUseCode3Key, &model);
    return model == kUnspecifiedModel || model == kNeugebauerModel || model == kLinearModel;
}

} // namespace

namespace {

void SampleLutTag(kroobject* tag, uint32_t signature, kroobject* profile) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    const uint32_t* h = IccProfileDataOf(profile)->header;
    const uint32_t deviceSpace = d->signalSpace;
    const uint32_t pcsSpace = SpaceOfSignature(h[kIccHeaderPcs]);
    const IccSideEncoding deviceSide = IccSideEncodingOf(h[kIccHeaderColorSpace]);
    const IccSideEncoding pcsSide = IccSideEncodingOf(h[kIccHeaderPcs]);
    const bool a2b = IsA2B(signature);
    const bool pre = IsPre(signature);
    const bool gamut = signature == S("gamt");
    LutSides sides{a2b ? deviceSide : pcsSide, (a2b || pre) ? pcsSide : deviceSide};
    sides.gamut = gamut;
    const uint32_t inSpace = a2b ? deviceSpace : pcsSpace;
    const uint32_t outSpace = (a2b || pre) ? pcsSpace : deviceSpace;
    const bool hexaChrome = deviceSpace == color_space::kHexaChrome;
    LutGrid grid;
    grid.inputs = !a2b ? 3 : hexaChrome ? kHexaChromeInks : ChannelCountOfSpace(deviceSpace);
    grid.outputs = (a2b || pre) ? 3 : ChannelCountOfSpace(deviceSpace);
    grid.sixInks = hexaChrome && !a2b && !pre && !gamut;
    if (grid.inputs < 1 || grid.inputs > (hexaChrome ? kHexaChromeInks : 4) || grid.outputs < 1 ||
        grid.outputs > 4)
        RaiseError(kKroErrorLayoutUnsupported, context);
    LabGridNodes gridAxes;
    if (!a2b && !gamut && pcsSide == IccSideEncoding::Lab) {
        sides.map = InputMap::LabCurves;
        if (d->deviceClass == device_class::kPrinter && PrinterUsesGridAxes(d)) {
            gridAxes = BuildLabInputCurves(d, context);
            sides.map = InputMap::GridCurves;
            sides.grid = &gridAxes;
            sides.curveNodes = GridCurveNodes(gridAxes);
        }
    }
    for (int32_t k = 0; k < grid.inputs; ++k) {
        if (sides.map != InputMap::Positions) {
            // Even in the curves' output: node j of n at 255 j / (n - 1).
            grid.positions[k].resize(size_t(sides.curveNodes));
            for (int32_t j = 0; j < sides.curveNodes; ++j)
                grid.positions[k][size_t(j)] = j;
        } else {
            grid.positions[k] =
                gamut && d->gamut.typeId == 0 && d->deviceClass == device_class::kPrinter
                    ? GamutNodePositions()
                    : NodePositions(inSpace, sides.input);
        }
    }
    ColorSpaceRange(outSpace, grid.minima, grid.maxima);
    if (sides.output == IccSideEncoding::Device)
        for (int32_t c = 0; c < grid.outputs; ++c) {
            grid.minima[c] = grid.sixInks && c < 2 ? -100 : 0;
            grid.maxima[c] = 100;
        }
    grid.minima[4] = 0;
    grid.maxima[4] = 100;
    if (gamut && d->pcs2Signal.grid.typeId == kTable4dTypeId &&
        Table4dDataOf(&d->pcs2Signal.grid) != nullptr) {
        const Table4dData* t = Table4dDataOf(&d->pcs2Signal.grid);
        if (t->responseDimension >= 5) {
            grid.minima[4] = t->responseMinima[4];
            grid.maxima[4] = t->responseMaxima[4];
        }
    }
    const int64_t count = grid.Count();
    for (auto& channel : grid.data)
        channel.assign(size_t(count), 0.0f);
    uint32_t direction = DirectionOf(signature);
    // An abstract tag keeps its transform between PCS values.
    if (a2b && d->signal2Pcs.space == 0 && d->pcs2Pcs.space != 0) direction = 0x1004;
    StepProgress(context);
    // A printer built here writes its gamt from the signed distances alone: the tag's own
    // evaluation at the nodes would fill channels the lut does not write.
    const bool ownDistances =
        gamut && d->gamut.typeId == 0 && d->deviceClass == device_class::kPrinter;
    // The input value of node j of each axis, found once an axis (a node's value through the
    // lut's own curves is a search of the curve's entries).
    std::vector<float> nodeInputs[kMaxLutInputs];
    for (int32_t k = 0; k < grid.inputs && !ownDistances; ++k) {
        nodeInputs[size_t(k)].resize(size_t(grid.Nodes(k)));
        for (int32_t j = 0; j < grid.Nodes(k); ++j)
            nodeInputs[size_t(k)][size_t(j)] =
                sides.map != InputMap::Positions
                    ? float(ValueOfCurveNode(sides, k, j))
                    : float(SideValueOfPosition(sides.input, k, grid.positions[k][size_t(j)]));
    }
    std::vector<int32_t> place(size_t(grid.inputs), 0);
    for (int64_t n = 0; n < count && !ownDistances; ++n) {
        float in[kColorTagResultFloats] = {};
        float out[kColorTagResultFloats] = {};
        for (int32_t k = 0; k < grid.inputs; ++k)
            in[k] = nodeInputs[size_t(k)][size_t(place[size_t(k)])];
        if (a2b && hexaChrome) {
            // Six inks onto the tag's four channels: a node with both inks of a signed channel
            // takes cyan (magenta), as the tag has no colour with both.
            for (int32_t k = 0; k < 2; ++k)
                in[k] = in[k] > 0 ? in[k] : -in[k + 4];
            in[4] = in[5] = 0;
        }
        EvaluateColorTag(tag, direction, inSpace, in, outSpace, out);
        if (gamut && d->gamut.typeId != 0 && d->gamut.evaluateColor != nullptr) {
            // An imported tag keeps its gamut as an object of its own, PCS in, one value out.
            float pcs[kColorTagResultFloats] = {};
            for (int32_t k = 0; k < 3; ++k)
                pcs[k] = float(SideValueOfPosition(sides.input, k,
                                                   grid.positions[k][size_t(place[size_t(k)])]));
            ConvertPcsColor(inSpace, pcs, d->pcs2Signal.space, pcs);
            float value[kColorTagResultFloats] = {};
            d->gamut.evaluateColor(&d->gamut, 0, 3, reinterpret_cast<intptr_t>(pcs), 1,
                                   reinterpret_cast<intptr_t>(value));
            out[4] = value[0];
        }
        for (int32_t c = 0; c < 5; ++c)
            grid.data[c][size_t(n)] = out[c];
        PollCancel(context);
        for (int32_t k = 0; k < grid.inputs; ++k) {
            if (++place[size_t(k)] < grid.Nodes(k)) break;
            place[size_t(k)] = 0;
        }
    }
    StepProgress(context);
    if (ownDistances) PutGamutDistances(tag, deviceSpace, inSpace, profile, &grid, &sides);
    PutLut(profile, signature, grid, sides);
}

} // namespace

// Four progress steps (five for the proof tags, as their sampling runs the device round trip):
// the grid laid out, the nodes sampled, the element written. A failure drops the phases.
void BuildLutTagFromSampling(kroobject* tag, uint32_t signature, kroobject* profile) {
    LibraryContext* context = tag->context;
    ProgressPhase phase{};
    RunWithCleanup(
        context,
        [&] {
            BeginProgress(&phase, IsPre(signature) ? 5 : 4, context);
            SampleLutTag(tag, signature, profile);
            EndProgress(&phase, context);
        },
        [&] { context->progressStack = nullptr; });
}

namespace {

// A caller's HexaChrome grid (four axes of n nodes, the first two signed round their middle node)
// as six inks of m = n / 4 + 1 points: cyan and magenta every second node upward from the middle,
// orange and green downward, yellow and black every fourth node. An ink node with both inks of a
// pair reads the first.
void SixInkGridFromTable4d(const Table4dData* t, LutGrid* grid, LibraryContext* context) {
    const int32_t n = t->stimuliNumbers[0];
    if (t->stimulusDimension != 4 || n < 5 || (n - 1) % 4 != 0)
        RaiseError(kKroErrorLayoutUnsupported, context);
    for (int32_t k = 1; k < 4; ++k)
        if (t->stimuliNumbers[k] != n) RaiseError(kKroErrorLayoutUnsupported, context);
    const int32_t middle = n / 2;
    const int32_t m = n / 4 + 1;
    grid->inputs = kHexaChromeInks;
    for (int32_t k = 0; k < kHexaChromeInks; ++k) {
        grid->positions[k].assign(size_t(m), 0);
        std::vector<int32_t>& table = grid->tablePositions[k];
        const int32_t* index = t->indexArrays[k < 4 ? k : k - 4];
        if (k < 2)
            table.assign(index + middle, index + n);
        else if (k < 4)
            table.assign(index, index + n);
        else
            for (int32_t j = middle; j >= 0; --j)
                table.push_back(-index[j]);
        if (!IndexArrayIncreases(table.data(), int32_t(table.size())) || table.front() != 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kLutGridIndexNotRising);
    }
    int64_t count = 1;
    for (int32_t k = 0; k < kHexaChromeInks; ++k)
        count *= m;
    const int32_t outputs = std::min(t->responseDimension, 5);
    for (int32_t c = 0; c < outputs; ++c)
        grid->data[c].assign(size_t(count), 0.0f);
    std::vector<int32_t> place(kHexaChromeInks, 0);
    const int64_t n64 = n;
    for (int64_t node = 0; node < count; ++node) {
        const int64_t a0 = place[0] > 0 ? middle + 2 * place[0] : middle - 2 * place[4];
        const int64_t a1 = place[1] > 0 ? middle + 2 * place[1] : middle - 2 * place[5];
        const int64_t at =
            a0 + n64 * a1 + n64 * n64 * (4 * place[2]) + n64 * n64 * n64 * (4 * place[3]);
        for (int32_t c = 0; c < outputs; ++c)
            grid->data[c][size_t(node)] = t->dataArrays[c][at];
        PollCancel(context);
        for (int32_t k = 0; k < kHexaChromeInks; ++k) {
            if (++place[size_t(k)] < m) break;
            place[size_t(k)] = 0;
        }
    }
}

} // namespace

void BuildLutTagFromTable4d(kroobject* table, uint32_t signature, kroobject* profile) {
    LibraryContext* context = profile->context;
    if (table == nullptr || table->typeId != kTable4dTypeId || table->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kLutGridNoTable);
    const Table4dData* t = Table4dDataOf(table);
    if (Table4dKindOf(table->flags) != kTable4dFloat)
        RaiseError(kKroErrorBadArgument, context, Refusal::kLutGridNotFloat);
    LutGrid grid;
    grid.inputs = t->stimulusDimension;
    grid.outputs = std::min(t->responseDimension, 4);
    if (grid.inputs < 1 || grid.inputs > 4 || grid.outputs < 1)
        RaiseError(kKroErrorLayoutUnsupported, context);
    const bool sixInputs = t->info.stimulusCodes[kColorInfoSpaceCode] == color_space::kHexaChrome;
    grid.sixInks = t->info.responseCodes[kColorInfoSpaceCode] == color_space::kHexaChrome &&
                   grid.outputs == 4 && signature != S("gamt");
    for (int32_t k = 0; k < (sixInputs ? 0 : grid.inputs); ++k) {
        const int32_t n = t->stimuliNumbers[k];
        if (n < 2) RaiseError(kKroErrorLayoutUnsupported, context);
        grid.positions[k].assign(t->indexArrays[k], t->indexArrays[k] + n);
        if (!IndexArrayIncreases(grid.positions[k].data(), n))
            RaiseError(kKroErrorBadArgument, context, Refusal::kLutGridIndexNotRising);
    }
    int64_t count = 1;
    for (int32_t k = 0; k < t->stimulusDimension; ++k)
        count *= t->stimuliNumbers[k];
    if (count > t->arrayLength)
        RaiseError(kKroErrorBadArgument, context, Refusal::kLutGridFewerNodes);
    for (int32_t c = 0; c < std::min(t->responseDimension, 5); ++c) {
        grid.minima[c] = t->responseMinima[c];
        grid.maxima[c] = t->responseMaxima[c];
    }
    if (sixInputs) {
        SixInkGridFromTable4d(t, &grid, context);
    } else {
        for (int32_t c = 0; c < std::min(t->responseDimension, 5); ++c)
            grid.data[c].assign(t->dataArrays[c], t->dataArrays[c] + count);
    }
    uint32_t in = 0, out = 0;
    IccSignatureOfSpace(t->info.stimulusCodes[kColorInfoSpaceCode], &in);
    IccSignatureOfSpace(t->info.responseCodes[kColorInfoSpaceCode], &out);
    LutSides sides{IccSideEncodingOf(in), IccSideEncodingOf(out)};
    sides.gamut = signature == S("gamt");
    if (sides.gamut && t->responseDimension < 5) RaiseError(kKroErrorLayoutUnsupported, context);
    PutLut(profile, signature, grid, sides);
}

} // namespace kro
