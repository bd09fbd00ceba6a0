// The rotation kind's trimming, geometry, set-up and block engine. A pixel belongs to the
// source line whose arrival completes it (nearest: the line it takes; bilinear: the lower of its
// two lines, the last line for the image's bottom row); each block samples the pixels it owns
// into the ring, and a row leaves the ring, once, after the block that holds its last line.
#include "kro311/filters/geometry/rotate_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/filters/filter_numbers.h"

namespace kro {

namespace {

constexpr int64_t kOne = 16384; // a pixel in position units
// Stands for "no bound" in Restrict; at 2^60 it leaves int64 room for the subtractions done there.
constexpr int64_t kFar = int64_t{1} << 60;
// 45 degrees as the creator stores them, with room for its float rounding.
constexpr float kAngleLimit = 0.78539819f;

RotateState* RotateStateOf(const FilterRecord* record) {
    return KindStateOf<RotateState>(record);
}

// C++ division truncates toward zero, so an inexact quotient of unlike signs is lowered by one: -7
// / 2 gives -3 and becomes -4. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t CeilDiv(int64_t a, int64_t b) {
    return -FloorDiv(-a, b);
}

// Narrows [u0, u1] to the u with lo <= a + u d <= hi.
void Restrict(int64_t a, int64_t d, int64_t lo, int64_t hi, int64_t* u0, int64_t* u1) {
    // With no step the value is a for each u, so the range stays whole or becomes empty (u1 = u0 -
    // 1), and the divisions below never see a zero divisor.
    if (d == 0) {
        if (a < lo || a > hi) *u1 = *u0 - 1;
        return;
    }
    // Dividing by a negative d swaps the roles of lo and hi. With a = 10, d = -3 and 0..9 allowed,
    // u runs from CeilDiv(-1, -3) = 1 to FloorDiv(-10, -3) = 3, which are the values 7, 4 and 1.
    if (d > 0) {
        *u0 = std::max(*u0, CeilDiv(lo - a, d));
        *u1 = std::min(*u1, FloorDiv(hi - a, d));
    } else {
        *u0 = std::max(*u0, CeilDiv(hi - a, d));
        *u1 = std::min(*u1, FloorDiv(lo - a, d));
    }
}

// Size of the output image in pixels, with the target-to-source resolution ratios rx and ry that
// also scale the resolutions reported by the geometry mapping.
struct RotateShape {
    int32_t width, height;
    float rx, ry;
};

// Scales the distance between the first and last pixel, not the pixel count: 101 source pixels
// taken from 100 to 200 dpi give 100 * 2 + 1 = 201.
RotateShape OutputShape(const FilterParameters& p, const float* rect) {
    const float sx = UsableResolution(p.resolutions[0]), sy = UsableResolution(p.resolutions[1]);
    RotateShape s{};
    s.rx = p.resolutions[2] / sx, s.ry = p.resolutions[3] / sy;
    // A rectangle trimmed below a pixel still gives one, as one outside the image does.
    s.width = std::max(1, TruncInt((rect[2] - 1.0f) * p.resolutions[2] / sx + 1.0f));
    s.height = std::max(1, TruncInt((rect[3] - 1.0f) * p.resolutions[3] / sy + 1.0f));
    return s;
}

// Works on a copy, so the record keeps the rectangle as requested and each call trims it afresh
// against the image passed in.
void TrimmedRect(const FilterParameters& p, const ImageBufferDescriptor& image, float* rect) {
    std::copy(p.rotateSource, p.rotateSource + 4, rect);
    ClipRotatedSourceRect(&rect[0], &rect[1], &rect[2], &rect[3], p.rotateAngle, image);
}

// Turns the rectangle's origin and the two output axes into integer steps. At angle 0 from 100 to
// 200 dpi, dxu is 16384 * 100 / 200 = 8192, half a source pixel per column. A positive angle makes
// dyu negative, so a row climbs to the right. Block ranges and kernels share these integers and so
// agree on each pixel's position.
RotateFrame FrameOf(const FilterParameters& p, const float* rect) {
    const double s = std::sin(double(p.rotateAngle)), c = std::cos(double(p.rotateAngle));
    const double sx = p.resolutions[0], sy = p.resolutions[1];
    const double tx = p.resolutions[2], ty = p.resolutions[3];
    RotateFrame f{};
    f.x0 = TruncInt(double(rect[0]) * double(kOne));
    f.y0 = TruncInt(double(rect[1]) * double(kOne));
    f.dxu = TruncInt(c * sx * double(kOne) / tx);
    f.dyu = TruncInt(-s * sx * double(kOne) / tx);
    f.dxv = TruncInt(s * sy * double(kOne) / ty);
    f.dyv = TruncInt(c * sy * double(kOne) / ty);
    return f;
}

// The source line after whose arrival row v is complete.
int32_t CompletingLine(const RotateState& s, int64_t v) {
    const RotateFrame& f = s.frame;
    const int64_t top = f.y0 + v * f.dyv;
    const int64_t lowest = top + std::max<int64_t>(0, (s.outputWidth - 1) * f.dyu);
    const int64_t line = (lowest >> 14) + (s.rotateType == 2 ? 1 : 0);
    return int32_t(std::clamp<int64_t>(line, 0, s.sourceHeight - 1));
}

// Partial rows the ring must hold at once: the rows whose lines span a block's last line.
int64_t RingRowsFor(const RotateState& s) {
    // Vertical distance the samples of one output row cover. For 101 columns and dyu = -1638 it is
    // 163800; with dyv = 16302 the division below gives 15, and the ring gets 17 rows.
    const int64_t spread = (int64_t{s.outputWidth} - 1) * std::abs(s.frame.dyu);
    // When dyv comes out as 0, rows do not advance down the source and may all be pending
    // together, so the ring takes the whole output. This also keeps the zero out of the division.
    if (s.frame.dyv <= 0) return s.outputHeight;
    const int64_t rows = CeilDiv(spread + 4 * kOne, s.frame.dyv) + 2;
    return std::clamp<int64_t>(rows, 1, s.outputHeight);
}

// Gatekeeper of the set-up: what passes here is what the frame arithmetic and the kernels rely on
// without testing again.
bool RotateServes(const FilterRecord& record, const ImageBufferDescriptor& image) {
    const FilterParameters& p = record.parameters;
    // The depth is the kind's (PrepareFilter checks it against the kind table).
    const int32_t channels = image.channelCount;
    if (p.rotateType != 1 && p.rotateType != 2) return false;
    // Written as a negated comparison so that a NaN is refused too; the tests on the rectangle and
    // the resolutions do the same.
    if (!(std::fabs(p.rotateAngle) <= kAngleLimit)) return false;
    if (!(p.rotateSource[2] > 0.0f) || !(p.rotateSource[3] > 0.0f)) return false;
    // The resolutions are divisors in FrameOf, hence a lower limit instead of a plain test for
    // zero.
    for (const float r : p.resolutions)
        if (!(r >= 0.001f)) return false;
    // The kernels read whole pixels through channel[0] alone, so separate planes can be served for
    // a single channel but not for several.
    if (channels < 1 || channels > kRotateChannelLimit || (image.planar != 0 && channels > 1))
        return false;
    // An empty image would give CompletingLine a clamp whose upper limit lies below its lower one.
    if (image.fullWidth < 1 || image.fullHeight < 1) return false;
    return image.channel[0].pixelStride >= RotateCodeBytes(RotatePixelCodeOf(image));
}

// The two pointers are copies of addresses kept in blocks. LockRotateFilter passes this function
// on so that they are taken from the blocks again.
void PlaceRotateBlocks(RotateState& s) {
    s.ring = static_cast<uint8_t*>(s.blocks.address[0]);
    s.saved = static_cast<uint8_t*>(s.blocks.address[1]);
}

// Rows that lie ringRows apart share a slot: with 17 rows, output rows 3 and 20 both use slot 3.
// Row 3 must therefore have left, and its slot been refilled, before row 20 is sampled.
uint8_t* RingLine(const RotateState& s, int64_t v) {
    return s.ring + size_t(v % s.ringRows) * size_t(s.ringLineBytes);
}

void FillBackground(const RotateState& s, uint8_t* line) {
    uint8_t* at = line;
    FillRotatePixels(&at, s.pixelStride, s.background, s.outputWidth, s.pixelCode);
}

} // namespace

namespace {

// Trims one edge after another by where it leaves the image. The rectangle starts at (x, y), its
// width runs along (c, -s) and its height along (s, c), with y pointing down. The sign of the
// angle decides which corner is outermost on each side, hence two separate sequences.
void ClipOnce(float* px, float* py, float* pw, float* ph, float angle,
              const ImageBufferDescriptor& image) {
    double x = *px, y = *py, w = *pw, h = *ph;
    const double iw = image.fullWidth, ih = image.fullHeight;
    const double s = std::sin(double(angle)), c = std::cos(double(angle)),
                 t = std::tan(double(angle));
    auto store = [&] { *px = float(x), *py = float(y), *pw = float(w), *ph = float(h); };
    auto degenerate = [&] { *px = *py = *pw = *ph = 1.0f; };
    // Corners are computed from the current x, y, w and h, so each step sees the trims before it
    // and the order of steps matters. r ends the width edge, l ends the height edge and b lies
    // opposite the origin.
    auto xr = [&] { return x + w * c; };
    auto yr = [&] { return y - w * s; };
    auto xb = [&] { return x + w * c + h * s; };
    auto yb = [&] { return y - w * s + h * c; };
    auto xl = [&] { return x + h * s; };
    auto yl = [&] { return y + h * c; };
    if (angle >= 0.0f) {
        // Slides the origin down the height edge to the top of the image. With y = -3, s = 0.6 and
        // c = 0.8, k is 3.75: x grows by 2.25 and h shrinks by 3.75.
        if (y < 0) {
            const double k = -y / c;
            x += s * k, y = 0, h -= k;
        }
        if (x < 0) {
            // q is how far above the image the top edge crosses x = 0. With x = -4, y = 1 and t =
            // 0.75 it is 2, and a move of 0.8 * 2 = 1.6 down the height edge brings the top edge
            // exactly through the image's top left corner.
            const double q = -x * t - y;
            if (q > 0) {
                const double m = c * q;
                x += s * m, y += c * m, h -= m;
            }
        } else if (x >= iw) {
            // For angles of zero or more the origin is the leftmost corner, so nothing of the
            // rectangle is left in the image. The other early exits likewise test the outermost
            // corner of their side.
            return degenerate();
        }
        if (xr() - iw > 0) w -= (xr() - iw) / c;
        if (yr() < 0) {
            // The right edge meets y = 0 at xr - yr * t. If that is beyond the image's width,
            // narrowing by c * p puts the edge through the top right corner.
            const double p = -yr() * t + xr() - iw;
            if (p > 0) w -= c * p;
        } else if (yr() > ih) {
            return degenerate();
        }
        if (yb() - ih > 0) h -= (yb() - ih) / c;
        if (xb() <= iw) {
            if (xb() < 0) return degenerate();
            const double p = t * (xb() - iw) + yb() - ih;
            if (p > 0) h -= c * p;
        }
        if (xl() < 0) {
            // k has to be taken before x changes, because xl() reads the current x.
            const double k = -xl() / c;
            x -= xl(), w -= k, y -= s * k;
        }
        if (yl() > ih) {
            const double p = t * (yl() - ih) - xl();
            if (p > 0) {
                const double m = c * p;
                w -= m, x += c * m, y -= s * m;
            }
        } else if (yl() < 0) {
            return degenerate();
        }
        return store();
    }
    // For negative angles s and t are negative and the origin is the topmost corner. The steps
    // mirror those above: a left overhang is now cut along the width edge, a top overhang of r
    // along the height edge.
    if (x < 0) {
        const double k = -x / c;
        x = 0, y -= s * k, w -= k;
    }
    if (y < 0) {
        const double q = t * y - x;
        if (q > 0) {
            const double m = c * q;
            x += c * m, y -= s * m, w -= m;
        }
    } else if (y >= ih) {
        return degenerate();
    }
    if (const double top = yr(); top < 0) {
        const double k = -top / c;
        h -= k, x += s * k, y -= top;
    }
    if (xr() < iw) {
        if (xr() < 0) return degenerate();
        const double p = t * (iw - xr()) - yr();
        if (p > 0) {
            const double m = c * p;
            x += s * m, y += c * m, h -= m;
        }
    }
    if (xb() - iw > 0) w -= (xb() - iw) / c;
    if (yb() <= ih) {
        if (yb() < 0) return degenerate();
        const double p = t * (ih - yb()) + xb() - iw;
        if (p > 0) w -= c * p;
    }
    if (yl() - ih > 0) h -= (yl() - ih) / c;
    if (xl() < 0) {
        const double p = t * xl() + yl() - ih;
        if (p > 0) h -= c * p;
    } else if (xl() >= iw) {
        return degenerate();
    }
    // w or h may have gone to zero or below by now; ClipRotatedSourceRect tests for that at its
    // end.
    store();
}

// Moves the edges through the outermost corners inward until all four corners lie in the
// image: the left edge along the top edge, the top edge along the left edge, the right and
// bottom edges back. New corners lie on the old edges, so a corner inside stays inside.
void PullCornersInside(double* px, double* py, double* pw, double* ph, double angle,
                       const ImageBufferDescriptor& image) {
    double x = *px, y = *py, w = *pw, h = *ph;
    const double s = std::sin(angle), c = std::cos(angle);
    const double iw = image.fullWidth, ih = image.fullHeight;
    // Cutting one side moves corners that the other sides are measured by, so the extents are
    // taken anew in each pass, up to four times. A rectangle already inside leaves at the first
    // test unchanged.
    for (int32_t pass = 0; pass < 4; ++pass) {
        const double xs[4] = {x, x + w * c, x + h * s, x + w * c + h * s};
        const double ys[4] = {y, y - w * s, y + h * c, y - w * s + h * c};
        const double left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4);
        const double top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
        if (left >= 0 && top >= 0 && right <= iw && bottom <= ih) break;
        if (left < 0) {
            // Moving by k along the width edge shifts x by c * k = -left, which brings the
            // leftmost corner to 0, while the smaller w keeps the right edge where it was.
            const double k = -left / c;
            x += c * k, y -= s * k, w -= k;
        }
        if (top < 0) {
            const double k = -top / c;
            x += s * k, y += c * k, h -= k;
        }
        if (right > iw) w -= (right - iw) / c;
        if (bottom > ih) h -= (bottom - ih) / c;
    }
    *px = x, *py = y, *pw = w, *ph = h;
}

} // namespace

// The first trim moves each corner that lies outside along the edge it meets the image by;
// what it leaves outside (a far corner of a turned rectangle) is pulled in after it.
void ClipRotatedSourceRect(float* px, float* py, float* pw, float* ph, float angle,
                           const ImageBufferDescriptor& image) {
    ClipOnce(px, py, pw, ph, angle, image);
    double x = *px, y = *py, w = *pw, h = *ph;
    PullCornersInside(&x, &y, &w, &h, double(angle), image);
    // The negated comparisons also catch NaN, so such a result becomes the same unit rectangle as
    // one outside the image.
    if (!(w > 0.0) || !(h > 0.0)) {
        *px = *py = *pw = *ph = 1.0f;
        return;
    }
    *px = float(x), *py = float(y), *pw = float(w), *ph = float(h);
}

int32_t PrepareRotateFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                            LibraryContext* context) {
    // Refusal comes before any state is prepared, and -1 is the answer for a kind or image that is
    // not served.
    if (image == nullptr || !RotateServes(*record, *image)) return -1;
    const FilterParameters& p = record->parameters;
    // The steps depend on each other: the trimmed rectangle gives the output size and the frame,
    // these give the ring's row count, and the background bytes must be set before the ring is
    // filled with them.
    return PrepareKindState<RotateState>(record, context, [&](RotateState& s) {
        s.rotateType = p.rotateType;
        CheckScaleFactors(p.resolutions, true, context);
        TrimmedRect(p, *image, s.rect);
        const RotateShape shape = OutputShape(p, s.rect);
        s.outputWidth = shape.width;
        s.outputHeight = shape.height;
        if (s.outputWidth < 1 || s.outputHeight < 1) RaiseError(kKroErrorBadArgument, context);
        s.sourceWidth = image->fullWidth;
        s.sourceHeight = image->fullHeight;
        s.pixelStride = image->channel[0].pixelStride;
        s.pixelCode = RotatePixelCodeOf(*image);
        s.codeBytes = RotateCodeBytes(s.pixelCode);
        s.kernel = ChooseRotateKernel(s.rotateType, s.pixelCode);
        // A single byte value fills all 16 bytes, enough for eight 16-bit channels, and lets the
        // saved line be filled by a plain memset from background[0].
        std::memset(s.background, image->subtractive == 0 ? 0xFF : 0x00, sizeof s.background);
        s.frame = FrameOf(p, s.rect);
        const int64_t ringLine = int64_t{s.pixelStride} * s.outputWidth;
        // The last pixel counts with its channel bytes alone, so copying a line does not reach
        // beyond them: 100 pixels of 3 bytes at stride 4 take 99 * 4 + 3 = 399.
        const int64_t lineExtent = int64_t{s.sourceWidth - 1} * s.pixelStride + s.codeBytes;
        const int64_t rows = RingRowsFor(s);
        // Checked in 64 bits before narrowing to int32. The test of ringLine comes first and
        // short-circuits, which keeps rows * ringLine below 2^62.
        if (ringLine > INT32_MAX || lineExtent > INT32_MAX || rows * ringLine > INT32_MAX)
            RaiseError(kKroErrorNoMemory, context);
        s.ringLineBytes = int32_t(ringLine);
        s.lineExtent = int32_t(lineExtent);
        s.ringRows = int32_t(rows);
        s.ring =
            static_cast<uint8_t*>(AllocKindBlock(s.blocks, 0, size_t(rows * ringLine), context));
        // Kernels write just the columns whose positions touch the image; the others show whatever
        // the ring row held, so each row has to start as background.
        for (int64_t v = 0; v < rows; ++v)
            FillBackground(s, RingLine(s, v));
        if (s.rotateType == 2) {
            // Above the image the line before the first block is background.
            s.saved =
                static_cast<uint8_t*>(AllocKindBlock(s.blocks, 1, size_t(lineExtent), context));
            std::memset(s.saved, s.background[0], size_t(lineExtent));
        }
    });
}

int32_t ApplyRotateFilter(FilterRecord* record, ImageBufferDescriptor* input,
                          ImageBufferDescriptor* output, LibraryContext*) {
    RotateState& s = *RotateStateOf(record);
    const int32_t lines = StartBlock(*input, output, s.nextRow);
    if (lines == 0) return -1;
    const ImageChannel& in = input->channel[0];
    // The kernel and the sizes were fixed at set-up, so a block of another pixel layout is
    // refused, as are an output line too short for a ring row and input arriving after the last
    // source line.
    if (in.pixelStride != s.pixelStride || RotatePixelCodeOf(*input) != s.pixelCode ||
        output->channel[0].data == nullptr || output->channel[0].lineStride < s.ringLineBytes ||
        s.blockStart >= s.sourceHeight)
        return -1;
    const int32_t l0 = s.blockStart, l1 = std::min(l0 + lines, s.sourceHeight) - 1;
    const RotateBlock block{in.data, in.lineStride, l0, l1, s.saved};
    const RotateFrame& f = s.frame;
    const bool bilinear = s.rotateType == 2;
    // Positions whose pixel this block owns.
    const int64_t yLo = (int64_t{l0} - (bilinear ? 1 : 0)) * kOne;
    int64_t yHi = (int64_t{l1} + (bilinear ? 0 : 1)) * kOne - 1;
    // No further block will bring a lower line, so the last one also takes the positions within
    // the bottom line, which blend with background.
    if (bilinear && l1 == s.sourceHeight - 1) yHi = int64_t{s.sourceHeight} * kOne - 1;
    // Bilinear also takes positions up to one pixel left of the image, where the right neighbour
    // still exists.
    const int64_t xLo = bilinear ? -kOne : 0, xHi = int64_t{s.sourceWidth} * kOne - 1;
    const int64_t wo = s.outputWidth;
    // Least and greatest y offset along a row, taken at one of its two ends according to the sign
    // of dyu.
    const int64_t lowOff = std::min<int64_t>(0, (wo - 1) * f.dyu);
    const int64_t highOff = std::max<int64_t>(0, (wo - 1) * f.dyu);
    int64_t v0 = s.nextRow, v1 = int64_t{s.outputHeight} - 1;
    // Keeps the rows whose lowest point reaches yLo and whose highest point does not pass yHi. It
    // is a coarse choice: a kept row may still have no column in the block, which the test of u0
    // against u1 settles.
    Restrict(f.y0 + highOff, f.dyv, yLo, kFar, &v0, &v1);
    Restrict(f.y0 + lowOff, f.dyv, -kFar, yHi, &v0, &v1);
    // Rows in order: each samples what this block owns of it, and leaves the ring (which takes
    // background for its next row) once its last line is in; the ring holds only the rows
    // between the first incomplete one and the last one sampled.
    uint8_t* out = output->channel[0].data;
    const int64_t outStride = output->channel[0].lineStride;
    const int32_t first = s.nextRow;
    int32_t produced = 0;
    for (int64_t v = s.nextRow; v < s.outputHeight; ++v) {
        if (v >= v0 && v <= v1 && s.kernel != nullptr) {
            const int64_t xv = f.x0 + v * f.dxv, yv = f.y0 + v * f.dyv;
            int64_t u0 = 0, u1 = wo - 1;
            Restrict(yv, f.dyu, yLo, yHi, &u0, &u1);
            Restrict(xv, f.dxu, xLo, xHi, &u0, &u1);
            if (u0 <= u1) s.kernel(s, block, v, u0, u1, RingLine(s, v));
        }
        // Sampling comes before this test, so a row finished by this block leaves with its last
        // pixels in. Rows leave strictly in order, and those that never touch the image leave as
        // pure background.
        if (v == s.nextRow && CompletingLine(s, v) <= l1) {
            uint8_t* line = RingLine(s, v);
            std::memcpy(out, line, size_t(s.ringLineBytes));
            FillBackground(s, line);
            out += outStride;
            ++s.nextRow, ++produced;
        } else if (v >= v1) {
            break;
        }
    }
    // Done after the loop, because the kernels were still reading the previous block's last line
    // from saved.
    if (bilinear)
        std::memcpy(s.saved, in.data + int64_t{l1 - l0} * in.lineStride, size_t(s.lineExtent));
    s.blockStart += lines;
    // A block may complete no row at all; that is still success, reported with a height of 0.
    output->regionY = first;
    output->regionHeight = produced;
    return 0;
}

void MapRotateFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                             LibraryContext* context) {
    const FilterParameters& p = record->parameters;
    pair->horizontalMargin = pair->verticalMargin = 0;
    CheckScaleFactors(p.resolutions, direction == kMapForward, context);
    // Past the angle the prepare refuses, the cosine that divides the block's rows falls to 0.
    if (!(std::fabs(p.rotateAngle) <= kAngleLimit)) RaiseError(kKroErrorBadArgument, context);
    const double s = std::sin(double(p.rotateAngle)), c = std::cos(double(p.rotateAngle));
    if (direction == kMapForward) {
        const ImageBufferDescriptor& in = *pair->input;
        ImageBufferDescriptor& out = *pair->output;
        float rect[4];
        TrimmedRect(p, in, rect);
        out = in;
        const RotateShape shape = OutputShape(p, rect);
        out.fullWidth = out.regionWidth = shape.width;
        out.fullHeight = shape.height;
        out.xResolution = in.xResolution * shape.rx;
        out.yResolution = in.yResolution * shape.ry;
        // y of the corner that ends the height edge, the lowest one for positive angles. Otherwise
        // the opposite corner is lowest, and subtracting the width times a negative sine moves
        // further down.
        const double top = double(rect[1]) + double(rect[3]) * c;
        const double lowest = p.rotateAngle > 0.0f ? top : top - double(rect[2]) * s;
        const double e = std::max(0.0, lowest - double(in.fullHeight - 1));
        // Room for the rows a single block may release, widened by the overhang e and by the
        // slope. With 16 lines, e = 0, ry = 2 and c = 1 this is (17 * 2 + 2) / 1 + 0.5, cut to 36.
        out.regionHeight = TruncInt(((double(in.regionHeight + 1) + e) * shape.ry + 2.0) / c + 0.5);
        out.planar = 0;
        out.channel[0].lineStride = SaturateInt(int64_t{out.channel[0].pixelStride} * shape.width);
        return;
    }
    const ImageBufferDescriptor& out = *pair->output;
    ImageBufferDescriptor& in = *pair->input;
    const SourceExtent extent = ScaleBackToSource(p.resolutions, out, &in);
    const double w = extent.width, h = extent.height;
    // Bounding box of the turned rectangle: w = 100 and h = 50 with a sine of 0.6 and a cosine of
    // 0.8 need 80 + 30 = 110 columns and 60 + 40 = 100 lines.
    in.fullWidth = in.regionWidth = TruncInt(c * w + std::fabs(s) * h);
    in.fullHeight = TruncInt(std::fabs(s) * w + c * h);
    in.channel[0].lineStride = SaturateInt(int64_t{in.channel[0].pixelStride} * in.regionWidth);
}

int32_t LockRotateFilter(kroobject* filter, LibraryContext* context) {
    return LockKindState<RotateState>(filter, context, PlaceRotateBlocks);
}

// Lab is tested first, so its code does not depend on channel count or depth. Three channels give
// 3 at 8 bits and 11 at 16, and RotateCodeBytes turns 11 back into 2 * (11 - 8) = 6 bytes.
int32_t RotatePixelCodeOf(const ImageBufferDescriptor& image) {
    if (image.colorSpace == color_space::kLabPercent) return kRotatePixelCodeLab;
    return image.channelCount + (image.channel[0].bits > 8 ? 8 : 0);
}

int32_t RotateCodeBytes(int32_t code) {
    if (code >= 1 && code <= 8) return code;
    if (code >= 9 && code <= 16) return 2 * (code - 8);
    return code == kRotatePixelCodeLab ? 3 : 0;
}

} // namespace kro
