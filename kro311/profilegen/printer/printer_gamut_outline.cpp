// The printer tag's characterisation: white and black point, and either the eight corner
// colours or the traced outline of the device cube's edges in the xy chromaticity diagram.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/boundary/mask_raster.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/held_object.h"
#include "kro311/profilegen/printer/measured_paper.h"
#include "kro311/profilegen/printer/printer_gamut_outline.h"
#include "kro311/profilegen/printer/printer_setup.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_commands.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

// Fills in a printer tag's white and black point and its table of chromaticities, all derived from
// converting device colours through the tag itself. CharacterizePrinterGamut is the way in: a
// table already present only supplies the two points, otherwise ChooseGamutEvaluation settles the
// direction and picks corners or outline. Both ways put the XYZ of white and black in entries 0
// and 1 and the gamut's figure from entry 2 on. The outline way sweeps the device edges into a
// raster, traces the drawn figure's border into a boundary object and reads the points back as
// chromaticities. The table has to be created before SetEntry writes to it.
constexpr uint32_t kCharacterisationInfo = 0xb1d121;
constexpr uint32_t kRelativeToPcs = 0x2002;
// In order of preference: ChooseGamutEvaluation takes the first of these for which the tag has a
// variant table.
constexpr uint32_t kVariantDirections[4] = {0x2002, 0x1002, 0x3002, 0x4002};
// The raster: chromaticities 0..1 in 512 steps.
constexpr double kRasterScale = 512.0;
// Where a colour without a chromaticity (negative or zero XYZ) is drawn: x = y = 1/3.
constexpr int32_t kNeutralRasterPoint = 171;
// Entries 0 and 1 hold white and black, entries 2 to 9 the eight corners.
constexpr int32_t kCornerEntries = 10;
// The entries of corners 0..7 (bit c of k: channel c full): paper, blue, cyan, green, yellow,
// red, magenta, three-colour black.
constexpr int32_t kCornerEntry[8] = {2, 4, 8, 3, 6, 5, 7, 9};
// Below this sum of X, Y and Z a corner is too dark to divide by; its x and y are stored as 0.
constexpr float kLeastChromaticitySum = 0.0001f;

// The defaults describe a tag without a parameter list: polynomial model, corners instead of an
// outline, relative colorimetric direction.
struct GamutChoice {
    uint32_t model = kPolynomModel;
    bool outline = false;
    uint32_t direction = kRelativeToPcs;
};

// These two models get a fourth output channel in CharacterizePrinterGamut and may be evaluated in
// a direction other than the relative one.
bool IsMeasuredModel(uint32_t m) {
    return m == kNeugebauerModel || m == kLinearModel;
}

GamutChoice ChooseGamutEvaluation(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    GamutChoice g;
    uint32_t method = 0;
    if (d->parameterList.typeId != 0) {
        uint32_t model = 0;
        // The leading 5 counts the arguments after it, the object included; it must change along
        // with the key and pointer pairs.
        GetObjectAttributes(5, &d->parameterList, kUseCode3Key, &model, kUseCode4Key, &method);
        // A stored model of 0 counts as not given and leaves the polynomial default in place.
        if (model != 0) g.model = model;
    }
    // Of the five known models only the polynomial one is characterised by corners, and that only
    // outside HexaChrome.
    const bool known = g.model == kUnspecifiedModel || g.model == kNoModel ||
                       g.model == kPolynomModel || IsMeasuredModel(g.model);
    // A model outside the five is drawn as an outline: it evaluates like any other tag.
    g.outline = !known || g.model != kPolynomModel || d->signalSpace == color_space::kHexaChrome;
    if (IsMeasuredModel(g.model)) {
        if (method == kUnspecifiedMethod) {
            // The outline was decided above and stays on; the changed model only makes
            // CharacterizePrinterGamut choose 3 output channels instead of 4.
            g.model = kUnspecifiedModel;
        } else if (int32_t(GetColorTagParameterCell(tag, separation_entry::kSeparationMethod)) ==
                   1) {
            // The first variant present; without any the relative colorimetric direction.
            for (uint32_t code : kVariantDirections)
                if (ColorTagVariantTable(d->postVariants, code) != nullptr) {
                    // The white, the black and the whole figure are evaluated in this one
                    // direction, so they belong to the same variant.
                    g.direction = code;
                    break;
                }
        }
    }
    return g;
}

std::array<float, kColorTagResultFloats + 16> TagXyz(kroobject* tag, uint32_t direction,
                                                     uint32_t space, const float* device) {
    // Four device values are read whatever the space, so callers must pass an array of at least
    // four floats, with 0 in unused channels. The rest of the input is zero.
    float in[kColorTagResultFloats + 16] = {device[0], device[1], device[2], device[3]};
    std::array<float, kColorTagResultFloats + 16> xyz{};
    EvaluateColorTag(tag, direction, space, in, color_space::kXYZ, xyz.data());
    return xyz;
}

void CreateCharacterisationTable(kroobject* tag, int32_t entries) {
    ColorTagData* d = ColorTagDataOf(tag);
    // A table left from before is released first, since the new object is created in the same
    // handle.
    ReleaseObject(&d->chromaticities, tag->context);
    // Three stimulus columns and no response: each entry is just a triple, whose meaning depends
    // on its place in the table.
    CreateObjectKeys(9, tag, kTableTypeId, &d->chromaticities, kTableArraylengthKey, entries,
                     kTableStimulusDimensionKey, 3, kTableResponseDimensionKey, 0);
    ScopedObjectLock lock(&d->chromaticities);
    TableData* t = TableDataOf(&d->chromaticities);
    t->info.infoCode = kCharacterisationInfo;
    t->info.stimulusCodes[kColorInfoSpaceCode] = d->signal2Pcs.space;
}

void SetEntry(kroobject* table, int32_t entry, float a, float b, float c) {
    // The lock is taken anew for each entry, so callers need not hold one. The entry number is not
    // checked against the table's length.
    ScopedObjectLock lock(table);
    TableData* t = TableDataOf(table);
    t->stimulusArrays[0][entry] = a;
    t->stimulusArrays[1][entry] = b;
    t->stimulusArrays[2][entry] = c;
}

// The tag's media white: the measured paper when the measurements hold it, else the white
// device values' own colour (relative, so D50).
void StoreMediaWhite(ColorTagData* d, const float* relativeWhite) {
    float paper[3];
    // Only the first measurement table is asked for the paper.
    const bool measured = ReadMeasuredPaperXyz(&d->measurements[0], paper);
    for (int i = 0; i < 3; ++i)
        d->whitePoint[i] = measured ? paper[i] : relativeWhite[i];
}

// Entries 0 and 1 and the tag's points from the white and black device values.
void StoreWhiteAndBlack(kroobject* tag, const GamutChoice& g, uint32_t space, const float* white,
                        const float* black) {
    ColorTagData* d = ColorTagDataOf(tag);
    const auto w = TagXyz(tag, g.direction, space, white);
    const auto k = TagXyz(tag, g.direction, space, black);
    // These two entries keep plain XYZ, while the entries from 2 on hold chromaticities; a reader
    // of the table has to treat them differently.
    SetEntry(&d->chromaticities, 0, w[0], w[1], w[2]);
    SetEntry(&d->chromaticities, 1, k[0], k[1], k[2]);
    // With a measured paper the tag's white point differs from entry 0, which keeps the evaluated
    // white.
    StoreMediaWhite(d, w.data());
    for (int i = 0; i < 3; ++i)
        d->blackPoint[i] = k[size_t(i)];
}

void CharacterizeByCorners(kroobject* tag, const GamutChoice& g) {
    ColorTagData* d = ColorTagDataOf(tag);
    // Comes first because StoreWhiteAndBlack and the corner loop both write into this table.
    CreateCharacterisationTable(tag, kCornerEntries);
    const uint32_t space = d->signalSpace;
    // Three-colour black: the first three channels full and the fourth at 0, the start values for
    // a CMYK tag.
    float white[4] = {0, 0, 0, 0}, black[4] = {100, 100, 100, 0};
    if (space == color_space::kRGB) {
        std::fill_n(white, 4, 255.0f);
        std::fill_n(black, 4, 0.0f);
    } else if (space == color_space::kCMY) {
        std::fill_n(black, 4, 100.0f);
    }
    StoreWhiteAndBlack(tag, g, color_space::kCMYK, white, black);
    float corner[4] = {0, 0, 0, black[3]};
    // Bit c of k switches channel c between 0 and 100. For k = 5, binary 101, channels 0 and 2 are
    // full and the result goes to entry 5, green.
    for (int32_t k = 0; k < 8; ++k) {
        for (int32_t c = 0; c < 3; ++c)
            corner[c] = (k >> c & 1) != 0 ? 100.0f : 0.0f;
        const auto xyz = TagXyz(tag, g.direction, color_space::kCMYK, corner);
        // The sum is kept as the third value so that XYZ can be recovered. XYZ of 20, 30, 50 gives
        // s = 100 and the entry 0.2, 0.3, 100; X is again 0.2 times 100.
        const float s = xyz[0] + xyz[1] + xyz[2];
        const bool some = s >= kLeastChromaticitySum;
        SetEntry(&d->chromaticities, kCornerEntry[k], some ? xyz[0] / s : 0.0f,
                 some ? xyz[1] / s : 0.0f, s);
    }
}

// The sweeps of the device cube's edges: which channels there are, the levels a fixed channel
// takes and the values a swept one runs through.
struct EdgeSweeps {
    int32_t channels = 3;
    float full = 100.0f;
    bool signedPair = false; // HexaChrome: channels 0 and 1 run from -full
};

// A space not named here is swept like CMY: three channels from 0 to 100.
EdgeSweeps SweepsOf(uint32_t space) {
    EdgeSweeps e;
    if (space == color_space::kRGB) e.full = 255.0f;
    if (space == color_space::kCMYK || space == color_space::kHexaChrome) e.channels = 4;
    e.signedPair = space == color_space::kHexaChrome;
    return e;
}

} // namespace

std::array<int32_t, 2> ChromaticityRasterPoint(const float* xyz) {
    const double s = double(xyz[0]) + xyz[1] + xyz[2];
    // Written as a negated comparison so that a sum that is not a number also takes the neutral
    // point instead of reaching the integer conversion.
    if (!(s > 0.0) || xyz[0] < 0.0f || xyz[1] < 0.0f || xyz[2] < 0.0f)
        return {kNeutralRasterPoint, kNeutralRasterPoint};
    auto at = [](double v) {
        return int32_t(std::min(kRasterScale, std::floor(0.5 + kRasterScale * v)));
    };
    return {at(xyz[0] / s), at(xyz[1] / s)};
}

namespace {

// Every edge of the device cube, converted through the tag, drawn into the raster.
void DrawDeviceEdges(kroobject* tag, const GamutChoice& g, ImageBufferDescriptor* raster) {
    const uint32_t space = ColorTagDataOf(tag)->signalSpace;
    const EdgeSweeps e = SweepsOf(space);
    // Each channel is swept in turn while the others stand at their end levels. Three channels
    // give 3 x 4 = 12 edges, CMYK gives 4 x 8 = 32.
    for (int32_t swept = 0; swept < e.channels; ++swept) {
        std::vector<int32_t> others;
        for (int32_t c = 0; c < e.channels; ++c)
            if (c != swept) others.push_back(c);
        // A signed channel is also held at 0, the middle of its range, so HexaChrome draws lines
        // through the cube's middle as well as its edges: 12 + 12 + 18 + 18 = 60.
        auto levelsOf = [&](int32_t c) {
            return e.signedPair && c < 2 ? std::vector<float>{-e.full, 0.0f, e.full}
                                         : std::vector<float>{0.0f, e.full};
        };
        // Every combination of the fixed channels' levels, as a mixed-radix counter.
        std::vector<size_t> at(others.size(), 0);
        while (true) {
            // A channel beyond the space's own count stays at 0.
            float device[4] = {0, 0, 0, 0};
            for (size_t i = 0; i < others.size(); ++i)
                device[others[i]] = levelsOf(others[i])[at[i]];
            const float from = e.signedPair && swept < 2 ? -e.full : 0.0f;
            device[swept] = from;
            // The sweep starts on its own first point, so the first segment is a single dot and
            // even an edge that falls on one pixel gets drawn.
            std::array<int32_t, 2> last =
                ChromaticityRasterPoint(TagXyz(tag, g.direction, space, device).data());
            // Whole steps are exact in float, so the end value is reached: 101 colours for 0 to
            // 100, 256 for RGB, 201 for a signed channel.
            for (float v = from; v <= e.full; v += 1.0f) {
                device[swept] = v;
                const std::array<int32_t, 2> p =
                    ChromaticityRasterPoint(TagXyz(tag, g.direction, space, device).data());
                // Neighbouring colours can land several pixels apart; joining them keeps the edge
                // unbroken for the tracing.
                DrawMaskSegment(raster, last[0], last[1], p[0], p[1], kMaskDrawn);
                last = p;
            }
            // Adds one to the counter, lowest place first. A place that reaches its number of
            // levels returns to 0 and carries on to the next; when all places have wrapped, every
            // combination has been drawn.
            size_t i = 0;
            for (; i < others.size(); ++i) {
                if (++at[i] < levelsOf(others[i]).size()) break;
                at[i] = 0;
            }
            if (i == others.size()) break;
        }
    }
}

// The raster's line buffers, freed on every way out.
struct OutlineRaster {
    ImageBufferDescriptor image{};
    LibraryContext* context;
    explicit OutlineRaster(LibraryContext* c) : context(c) {
        InitMaskImage(&image, kOutlineRasterSide, kOutlineRasterSide);
        AllocLineBuffers(&image, context);
    }
    ~OutlineRaster() { FreeLineBuffers(&image, context); }
    // A copy would share the line buffers and free them a second time.
    OutlineRaster(const OutlineRaster&) = delete;
    OutlineRaster& operator=(const OutlineRaster&) = delete;
};

void CharacterizeByOutline(kroobject* tag, const GamutChoice& g) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    HeldObject boundary(context);
    {
        // The raster lives only in this block, so its buffers are freed before the points are
        // copied and the table is created.
        OutlineRaster raster(context);
        DrawDeviceEdges(tag, g, &raster.image);
        CreateGamutBoundary(tag, &boundary.object, 0, 2, kGamutIntegerPoints, 1);
        TraceGamutOutline(&boundary.object, &raster.image, kOutlineRasterSide, kOutlineRasterSide);
    }
    const std::vector<std::array<int32_t, 2>> points = OutlinePoints(&boundary.object);
    // Two more entries than points, for white and black. If nothing was drawn the table still has
    // these two.
    CreateCharacterisationTable(tag, int32_t(points.size()) + 2);
    const uint32_t space = d->signalSpace;
    const float full = space == color_space::kRGB ? 255.0f : 100.0f;
    // In any other space no white or black device values are known here, and the tag's two points
    // are left as they were.
    if (space == color_space::kCMY || space == color_space::kRGB || space == color_space::kCMYK ||
        space == color_space::kHexaChrome) {
        const bool additive = space == color_space::kRGB;
        float white[4], black[4];
        std::fill_n(white, 4, additive ? full : 0.0f);
        // Black is every channel full, for CMYK the fourth included, unlike the three-colour black
        // of the corner way.
        std::fill_n(black, 4, additive ? 0.0f : full);
        StoreWhiteAndBlack(tag, g, space, white, black);
    }
    for (size_t i = 0; i < points.size(); ++i)
        SetEntry(&d->chromaticities, int32_t(i) + 2, float(points[i][1] / kRasterScale),
                 float(points[i][0] / kRasterScale), 0.0f);
}

} // namespace

void TraceGamutOutline(kroobject* boundary, const ImageBufferDescriptor* raster, int32_t width,
                       int32_t height) {
    LibraryContext* context = boundary->context;
    ScopedObjectLock lock(boundary);
    GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    int32_t row = -1, column = -1;
    // Scanning line by line finds a pixel with nothing drawn above it or to its left in its line,
    // which puts it on the figure's outer border. Figures not connected to this one are not
    // traced.
    for (int32_t r = 0; r < height && row < 0; ++r)
        for (int32_t c = 0; c < width; ++c)
            if (MaskPixel(*raster, r, c) == kMaskDrawn) {
                row = r;
                column = c;
                break;
            }
    if (row < 0) return; // nothing drawn: no outline
    const int32_t contour = AppendContour(record, 0, context);
    // Takes line before column but stores column first, the order in which OutlinePoints hands the
    // values on.
    auto append = [&](int32_t r, int32_t c) {
        const int32_t values[2] = {c, r};
        AppendContourPoint(record, contour, values, context);
    };
    constexpr int32_t kFirstDirection = 6;
    // Adding 6 modulo eight directions steps back by two without a negative remainder: direction 1
    // becomes 7. The search for the next border pixel starts from there.
    constexpr int32_t kTurnBack = 6;
    int32_t nextRow = 0, nextColumn = 0, direction = 0;
    TraceMaskBoundaryStep(*raster, row, column, kFirstDirection, &nextRow, &nextColumn, &direction);
    // A step that stays on its pixel means the pixel has no drawn neighbour; the contour is then
    // that single point.
    if (nextRow == row && nextColumn == column) {
        append(row, column);
    } else {
        // Eight visits per pixel at most, so a raster the walk never closes on cannot loop.
        const int64_t mostSteps = int64_t{width} * height * kMaskDirections;
        // Needed for the end test, because the starting pixel alone does not tell that the round
        // is complete.
        const int32_t firstDirection = direction;
        int32_t r = row, c = column;
        for (int64_t step = 0; step < mostSteps; ++step) {
            append(r, c);
            r = nextRow;
            c = nextColumn;
            TraceMaskBoundaryStep(*raster, r, c, (direction + kTurnBack) % kMaskDirections,
                                  &nextRow, &nextColumn, &direction);
            // The border may pass through the starting pixel more than once where the figure is
            // one pixel wide. Only the same pixel left in the same direction ends the walk, and
            // the start is not appended a second time.
            if (r == row && c == column && direction == firstDirection) break;
        }
    }
    CloseContourRing(record, contour, context);
    ContourWordsOf(record, contour, context)[kContourFlags] = kContourTraced;
}

std::vector<std::array<int32_t, 2>> OutlinePoints(kroobject* boundary) {
    std::vector<std::array<int32_t, 2>> points;
    ScopedObjectLock lock(boundary);
    GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    // The case of a raster on which TraceGamutOutline found nothing; the caller gets an empty
    // list.
    if (record->contourCount < 1) return points;
    LibraryContext* context = boundary->context;
    const int32_t n = ContourWordsOf(record, 0, context)[kContourPoints];
    int32_t entry = ContourEndsOf(record, 0, context)[kContourFirst];
    // The count ends the walk on a closed ring, where the links alone need not end; the link test
    // ends it if the chain is shorter than the count.
    for (int32_t i = 0; i < n && entry != kNoLink; ++i) {
        const auto* v =
            static_cast<const int32_t*>(PointOf(record, LinkOf(record, entry)[kLinkPoint]));
        // The values are copied out, so the result stays usable after the lock and the boundary
        // are gone.
        points.push_back({v[0], v[1]});
        entry = LinkOf(record, entry)[kLinkNext];
    }
    return points;
}

void CharacterizePrinterGamut(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    // An existing table is not computed again. To characterise a tag anew its table has to be
    // released first.
    if (d->chromaticities.typeId == kTableTypeId) {
        ScopedObjectLock lock(&d->chromaticities);
        const TableData* t = TableDataOf(&d->chromaticities);
        if (t->arraylength >= 2 && t->stimulusDimension >= 3) {
            const float white[3] = {t->stimulusArrays[0][0], t->stimulusArrays[1][0],
                                    t->stimulusArrays[2][0]};
            // The measured paper still goes before the table's entry 0, just as when the table was
            // first made.
            StoreMediaWhite(d, white);
            for (int i = 0; i < 3; ++i)
                d->blackPoint[i] = t->stimulusArrays[i][1];
        }
        // Also taken for a table with too few entries or columns, which leaves the points
        // unchanged.
        return;
    }
    const GamutChoice g = ChooseGamutEvaluation(tag);
    // A tag whose tables are still to be generated (or that was stored without them) has no
    // device colours to draw yet: it needs its device-to-PCS set or its model.
    if (!HasTransformSet(d->signal2Pcs) && !ChooseColorTagVariant(d, g.direction).usesModel) return;
    // A measured model whose method is unspecified has already been replaced by
    // ChooseGamutEvaluation and gets 3 here.
    d->signal2Pcs.outChannels = IsMeasuredModel(g.model) ? 4 : 3;
    if (g.outline)
        CharacterizeByOutline(tag, g);
    else
        CharacterizeByCorners(tag, g);
}

} // namespace kro
