// Averaging the patches of scanned targets.
#include "kro311/profilegen/layouts/scanned_targets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/stream.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace cs = color_space;

namespace {

constexpr int32_t kMaxScannedSheets = 20;
constexpr int32_t kSheetWindow = 8;
constexpr double kWindowStart = 0.125; // image files: the window lines at 1/8 and 7/8
constexpr double kWindowEnd = 0.875;
constexpr int32_t kLinesPerBlock = 256;
constexpr int32_t kMaxMemoryBits = 16;

// Sums and counts of every patch.
struct PatchSums {
    explicit PatchSums(int32_t patches, int32_t channels)
        : channels(channels), sums(size_t(patches) * size_t(channels)), counts(size_t(patches)) {}
    void Add(int32_t patch, const double* values) {
        ++counts[size_t(patch)];
        for (int32_t c = 0; c < channels; ++c)
            sums[size_t(patch) * size_t(channels) + size_t(c)] += values[c];
    }
    int32_t channels;
    std::vector<double> sums;
    std::vector<int64_t> counts;
};

void MakeResultTable(kroobject* owner, kroobject* result, int32_t patches, int32_t channels) {
    ReleaseObject(result, owner->context);
    CreateObjectKeys(9, owner, kTableTypeId, result, kTableStimulusDimensionKey, 0,
                     kTableResponseDimensionKey, channels, kTableArraylengthKey, patches);
    ScopedObjectLock lock(result);
    TableData* t = TableDataOf(result);
    for (int32_t c = 0; c < channels; ++c) {
        t->responseMinima[c] = 0;
        t->responseMaxima[c] = 255;
    }
}

// The means into the result; a patch whose window got no pixel has no value.
void StoreMeans(const PatchSums& sums, kroobject* result, LibraryContext* context) {
    ScopedObjectLock lock(result);
    TableData* t = TableDataOf(result);
    for (int32_t p = 0; p < t->arraylength; ++p) {
        const int64_t n = sums.counts[size_t(p)];
        if (n == 0) RaiseError(kKroErrorBadArgument, context);
        for (int32_t c = 0; c < sums.channels; ++c)
            t->responseArrays[c][p] =
                float(sums.sums[size_t(p) * size_t(sums.channels) + size_t(c)] / double(n));
    }
}

int64_t PatchCount(const ScanGeometry& g, LibraryContext* context) {
    if (g.columns <= 0 || g.rows <= 0 || int64_t(g.columns) * g.rows > (int64_t(1) << 24))
        RaiseError(kKroErrorBadArgument, context);
    return int64_t(g.columns) * g.rows;
}

void ReadRawScan(kroobject* owner, kroobject* result, Stream* stream, ScanGeometry* g) {
    LibraryContext* context = owner->context;
    if (g->width <= 0 || g->height <= 0) RaiseError(kKroErrorBadArgument, context);
    const auto patches = int32_t(PatchCount(*g, context));
    PrepareScanGeometry(g, context);
    MakeResultTable(owner, result, patches, 3);
    {
        ScopedObjectLock lock(result);
        TableData* t = TableDataOf(result);
        t->info.responseCodes[kColorInfoClassCode] = device_class::kScanner;
        t->info.responseCodes[kColorInfoSpaceCode] = cs::kRGB;
    }
    PatchSums sums(patches, 3);
    const int64_t lineBytes = int64_t(g->width) * 3;
    const int32_t first = std::max(0, std::min({g->a.y, g->b.y, g->c.y, g->d.y}));
    SeekStreamOrRaise(stream, int64_t(first) * lineBytes, SEEK_SET, context);
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    for (int32_t y = first; y < g->height; ++y) {
        ReadStreamBytes(stream, line.data(), lineBytes, context);
        for (int32_t x = 0; x < g->width; ++x) {
            int32_t column = 0, row = 0;
            if (!LocateScanPixel(*g, x, y, &column, &row, context)) continue;
            const uint8_t* p = &line[size_t(x) * 3];
            const double rgb[3] = {double(p[0]), double(p[1]), double(p[2])};
            sums.Add(row * g->columns + column, rgb);
        }
    }
    StoreMeans(sums, result, context);
}

// The window lines of the image-file path: a pair per column (top to bottom edge) and row.
struct WindowPairs {
    std::vector<ScanLine> columns; // 2 per column
    std::vector<ScanLine> rows;
    ScanLine top, bottom, left, right;
};

ScanLine Across(const ScanPoint& p1, const ScanPoint& p2, const ScanPoint& q1, const ScanPoint& q2,
                double t) {
    return LineThrough(p1.x + (p2.x - p1.x) * t, p1.y + (p2.y - p1.y) * t, q1.x + (q2.x - q1.x) * t,
                       q1.y + (q2.y - q1.y) * t);
}

WindowPairs MakeWindowPairs(const ScanGeometry& g) {
    WindowPairs w;
    for (int32_t i = 0; i < g.columns; ++i)
        for (double t : {i + kWindowStart, i + kWindowEnd})
            w.columns.push_back(Across(g.a, g.b, g.c, g.d, t / g.columns));
    for (int32_t j = 0; j < g.rows; ++j)
        for (double t : {j + kWindowStart, j + kWindowEnd})
            w.rows.push_back(Across(g.a, g.c, g.b, g.d, t / g.rows));
    w.top = LineThrough(g.a.x, g.a.y, g.b.x, g.b.y);
    w.bottom = LineThrough(g.c.x, g.c.y, g.d.x, g.d.y);
    w.left = LineThrough(g.a.x, g.a.y, g.c.x, g.c.y);
    w.right = LineThrough(g.b.x, g.b.y, g.d.x, g.d.y);
    return w;
}

// The window that holds the point: the hint, its neighbours, then every window; -1 for none.
int32_t FindWindow(const std::vector<ScanLine>& pairs, int32_t hint, double x, double y) {
    const auto count = int32_t(pairs.size() / 2);
    auto holds = [&](int32_t i) {
        return i >= 0 && i < count &&
               PointBetweenLines(x, y, pairs[size_t(2 * i)], pairs[size_t(2 * i + 1)]);
    };
    for (int32_t i : {hint, hint - 1, hint + 1})
        if (hint >= 0 && holds(i)) return i;
    for (int32_t i = 0; i < count; ++i)
        if (holds(i)) return i;
    return -1;
}

// An image file opened through the front end, read in blocks of lines.
class ScanFile {
  public:
    ScanFile(const char* fileName, LibraryContext* context) : context_(context) {
        OpenImageFileThroughStream(fileName, &layout_, &file_, context);
        open_ = true;
    }
    ~ScanFile() {
        const int32_t code = ContextErrorCode(context_);
        if (open_ && CloseImageFileAfterReading(&file_, &layout_, context_) != 0 && code != 0)
            SetContextErrorCode(context_, code);
    }
    ScanFile(const ScanFile&) = delete;
    ScanFile& operator=(const ScanFile&) = delete;

    const ImageBufferDescriptor& Layout() const { return layout_; }
    void PrepareLines() {
        const ImageBufferDescriptor& d = layout_;
        if (d.channelCount < 3) RaiseError(kKroErrorBadArgument, context_);
        const int32_t bits = d.channel[0].bits;
        bytes_ = bits > 0 ? (bits - 1) / 8 + 1 : 0;
        if (bytes_ != 1 && bytes_ != 2 && bytes_ != 4)
            RaiseError(kKroErrorNoFormatDriver, context_);
        scale_ = 255.0 / (std::ldexp(1.0, bits) - 1);
        blockRows_ = std::max(1, std::min(kLinesPerBlock, d.fullHeight));
        lines_ = d;
        const int32_t planes = d.planar != 0 ? d.channelCount : 1;
        buffers_.resize(size_t(planes));
        for (int32_t p = 0; p < planes; ++p) {
            buffers_[size_t(p)].assign(size_t(d.channel[p].lineStride) * size_t(blockRows_), 0);
            lines_.channel[p].data = buffers_[size_t(p)].data();
        }
    }
    // Channel c of pixel (x, y) on the 0..255 scale.
    double Sample(int32_t x, int32_t y, int32_t c) {
        Load(y);
        const bool planar = layout_.planar != 0;
        const ImageChannel& channel = layout_.channel[planar ? c : 0];
        const uint8_t* at =
            lines_.channel[planar ? c : 0].data + int64_t(y - first_) * channel.lineStride +
            int64_t(x) * channel.pixelStride + (planar ? 0 : layout_.channelOffset[c]);
        uint32_t v = 0;
        if (bytes_ == 1) {
            v = at[0];
        } else if (bytes_ == 2) {
            uint16_t v16;
            std::memcpy(&v16, at, 2);
            v = v16;
        } else {
            std::memcpy(&v, at, 4);
        }
        return double(v) * scale_;
    }

  private:
    void Load(int32_t y) {
        if (count_ > 0 && y >= first_ && y < first_ + count_) return;
        const int32_t start = y - y % blockRows_;
        lines_.regionY = start;
        lines_.regionHeight = std::min(blockRows_, layout_.fullHeight - start);
        if (ReadImageFileLines(&file_, &lines_, context_) != 0) {
            count_ = 0;
            RaiseError(kKroErrorNoMemory, context_);
        }
        first_ = start;
        count_ = lines_.regionHeight;
    }

    LibraryContext* context_;
    ImageFile file_{};
    ImageBufferDescriptor layout_{};
    ImageBufferDescriptor lines_{};
    std::vector<std::vector<uint8_t>> buffers_;
    int32_t bytes_ = 1;
    double scale_ = 1;
    int32_t blockRows_ = 1;
    int32_t first_ = 0;
    int32_t count_ = 0;
    bool open_ = false;
};

void ReadImageScan(kroobject* owner, kroobject* result, const char* fileName, ScanGeometry* g) {
    LibraryContext* context = owner->context;
    const auto patches = int32_t(PatchCount(*g, context));
    ScanFile file(fileName, context);
    if (g->width == 0 && g->height == 0) {
        g->width = file.Layout().fullWidth;
        g->height = file.Layout().fullHeight;
        PrepareScanGeometry(g, context);
    }
    file.PrepareLines();
    MakeResultTable(owner, result, patches, 3);
    const WindowPairs w = MakeWindowPairs(*g);
    const int32_t lastX = file.Layout().fullWidth - 1, lastY = file.Layout().fullHeight - 1;
    const int32_t x0 =
        std::clamp(std::min({g->a.x, g->b.x, g->c.x, g->d.x}), 0, std::max(lastX, 0));
    const int32_t x1 =
        std::clamp(std::max({g->a.x, g->b.x, g->c.x, g->d.x}), 0, std::max(lastX, 0));
    const int32_t y0 =
        std::clamp(std::min({g->a.y, g->b.y, g->c.y, g->d.y}), 0, std::max(lastY, 0));
    const int32_t y1 =
        std::clamp(std::max({g->a.y, g->b.y, g->c.y, g->d.y}), 0, std::max(lastY, 0));
    PatchSums sums(patches, 3);
    ProgressPhase phase{};
    BeginProgress(&phase, std::max(1, y1 - y0), context);
    for (int32_t y = y0; y < y1; ++y) {
        int32_t column = -1, row = -1;
        for (int32_t x = x0; x < x1; ++x) {
            if (!PointBetweenLines(x, y, w.top, w.bottom) ||
                !PointBetweenLines(x, y, w.left, w.right))
                continue;
            column = FindWindow(w.columns, column, x, y);
            row = FindWindow(w.rows, row, x, y);
            if (column < 0 || row < 0) continue;
            const double rgb[3] = {file.Sample(x, y, 0), file.Sample(x, y, 1),
                                   file.Sample(x, y, 2)};
            sums.Add(row * g->columns + column, rgb);
        }
        StepProgress(context);
    }
    EndProgress(&phase, context);
    StoreMeans(sums, result, context);
}

void AverageBufferPatches(kroobject* owner, kroobject* result, const ScanGeometry& g) {
    LibraryContext* context = owner->context;
    const ImageBufferDescriptor* image = g.image;
    if (image == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kScanPatchesNoImage);
    const int32_t channels = image->channelCount;
    if (channels != 1 && channels != 3 && channels != 4)
        RaiseError(kKroErrorBadArgument, context, Refusal::kScanPatchesChannelCount);
    const auto patches = int32_t(PatchCount(g, context));
    const int64_t width = int64_t(g.b.x) - g.a.x + 1, height = int64_t(g.c.y) - g.a.y + 1;
    const int32_t bits = image->channel[0].bits;
    if (bits > kMaxMemoryBits) RaiseError(kKroErrorNoFormatDriver, context);
    if (bits < 1) RaiseError(kKroErrorBadArgument, context, Refusal::kScanPatchesNoBits);
    if (width < 1 || height < 1)
        RaiseError(kKroErrorBadArgument, context, Refusal::kScanPatchesCornersOutOfOrder);
    const int64_t ww = std::min<int64_t>(g.windowWidth, width / g.columns);
    const int64_t wh = std::min<int64_t>(g.windowHeight, height / g.rows);
    if (ww <= 0 || wh <= 0)
        RaiseError(kKroErrorBadArgument, context, Refusal::kScanPatchesNoWindow);
    const ImageChannel& ch = image->channel[0];
    const int32_t bytes = bits > 8 ? 2 : 1;
    MakeResultTable(owner, result, patches, channels);
    ScopedObjectLock lock(result);
    TableData* t = TableDataOf(result);
    const double divisor = bits > 8 ? (std::ldexp(1.0, bits) - 1) / 255 : 1;
    for (int32_t j = 0; j < g.rows; ++j)
        for (int32_t i = 0; i < g.columns; ++i) {
            const int64_t left = g.a.x + (width * (2 * i + 1)) / (2 * g.columns) - ww / 2;
            const int64_t top = g.a.y + (height * (2 * j + 1)) / (2 * g.rows) - wh / 2;
            // The window must lie in the image.
            if (left < 0 || top < 0 || left + ww > image->fullWidth || top + wh > image->fullHeight)
                RaiseError(kKroErrorBadArgument, context, Refusal::kScanPatchesWindowOutside);
            if (ch.data == nullptr)
                RaiseError(kKroErrorBadArgument, context, Refusal::kScanPatchesNoPixels);
            for (int32_t c = 0; c < channels; ++c) {
                double sum = 0;
                for (int64_t y = top; y < top + wh; ++y)
                    for (int64_t x = left; x < left + ww; ++x) {
                        const uint8_t* at = ch.data + y * ch.lineStride + x * ch.pixelStride +
                                            image->channelOffset[c];
                        if (bytes == 1) {
                            sum += *at;
                        } else {
                            uint16_t v;
                            std::memcpy(&v, at, 2);
                            sum += v;
                        }
                    }
                t->responseArrays[c][j * g.columns + i] = float(sum / double(ww * wh) / divisor);
            }
        }
}

bool StartsAsImageFile(Stream* stream, LibraryContext* context) {
    uint8_t head[2] = {};
    const int64_t length = StreamLength(stream);
    if (length >= 2) ReadStreamBytes(stream, head, 2, context);
    SeekStreamOrRaise(stream, 0, SEEK_SET, context);
    return (head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M');
}

} // namespace

void PrepareScanGeometry(ScanGeometry* g, LibraryContext* context) {
    if (g->columns <= 0 || g->rows <= 0) RaiseError(kKroErrorBadArgument, context);
    if (g->windowWidth == 0)
        g->windowWidth = int32_t((3 * int64_t(g->width)) / (4 * int64_t(g->columns)));
    if (g->windowHeight == 0)
        g->windowHeight = int32_t((3 * int64_t(g->height)) / (4 * int64_t(g->rows)));
    if (g->b.x == 0 && g->c.y == 0) {
        g->b.x = g->width;
        g->c.y = g->height;
        g->d = {g->width, g->height};
    }
    auto same = [](const ScanPoint& p, const ScanPoint& q) { return p.x == q.x && p.y == q.y; };
    if (same(g->a, g->b) || same(g->c, g->d) || same(g->a, g->c) || same(g->b, g->d))
        RaiseError(kKroErrorBadArgument, context);
    ScanWorkingFields& w = g->work;
    auto inverse = [](int32_t d) { return d != 0 ? 1.0f / float(d) : 0.0f; };
    w.f1 = inverse(g->b.x - g->a.x);
    w.f2 = inverse(g->d.x - g->c.x);
    w.f3 = inverse(g->c.y - g->a.y);
    w.f4 = inverse(g->d.y - g->b.y);
    w.g1 = float(g->columns) * w.f4;
    w.g2 = float(g->rows) * w.f2;
    w.cw = float(g->width) / float(g->columns);
    w.ch = float(g->height) / float(g->rows);
    w.s1 = w.cw + w.cw;
    w.s2 = w.ch + w.ch;
    w.x0 = int32_t(w.cw - float(g->windowWidth));
    w.x1 = int32_t(float(g->windowWidth) + w.cw);
    w.y0 = int32_t(w.ch - float(g->windowHeight));
    w.y1 = int32_t(float(g->windowHeight) + w.ch);
}

bool LocateScanPixel(const ScanGeometry& g, int32_t x, int32_t y, int32_t* column, int32_t* row,
                     LibraryContext* context) {
    if (g.b.x == g.a.x || g.d.x == g.c.x || g.c.y == g.a.y || g.d.y == g.b.y)
        RaiseError(kKroErrorBadArgument, context);
    const ScanWorkingFields& w = g.work;
    const double u = ((double(x) - g.a.x) * (double(g.d.y) - y) * w.f1 +
                      (double(y) - g.b.y) * (double(x) - g.c.x) * w.f2) *
                     w.g1;
    const double v = ((double(y) - g.a.y) * (double(g.d.x) - x) * w.f3 +
                      (double(y) - g.b.y) * (double(x) - g.c.x) * w.f4) *
                     w.g2;
    if (!(u >= 0 && u < g.columns && v >= 0 && v < g.rows)) return false;
    *column = int32_t(u);
    *row = int32_t(v);
    const auto fx = int64_t((u - *column) * w.s1);
    const auto fy = int64_t((v - *row) * w.s2);
    return w.x0 < fx && fx < w.x1 && w.y0 < fy && fy < w.y1;
}

ScanLine LineThrough(double x1, double y1, double x2, double y2) {
    return {y1 - y2, x2 - x1, (x1 - x2) * y2 + (y2 - y1) * x2};
}

bool PointBetweenLines(double x, double y, const ScanLine& first, const ScanLine& second) {
    const double d1 = first.a * x + first.b * y + first.c;
    if (d1 == 0) return true;
    const double d2 = second.a * x + second.b * y + second.c;
    if (d2 == 0) return true;
    return (d1 < 0) != (d2 < 0);
}

void ReadScannedTarget(kroobject* owner, kroobject* result, const char* fileName,
                       ScanGeometry* geometry) {
    LibraryContext* context = owner->context;
    if (fileName == nullptr || fileName[0] == '\0') {
        AverageBufferPatches(owner, result, *geometry);
        return;
    }
    bool image = false;
    {
        Stream* stream = OpenFileStream(fileName, kOpenRead, context, true);
        RunWithCleanup(
            context,
            [&] {
                image = StartsAsImageFile(stream, context);
                if (!image) ReadRawScan(owner, result, stream, geometry);
            },
            [&] { CloseStream(stream, context); });
        CloseStream(stream, context);
    }
    if (image) ReadImageScan(owner, result, fileName, geometry);
}

void CreateStampedResultObject(kroobject* layout, kroobject* result, int32_t sheets,
                               const char* const* fileNames, const int32_t* sizes) {
    LibraryContext* context = layout->context;
    if (sheets > kMaxScannedSheets) RaiseError(kKroErrorOutOfRange, context);
    if (sheets < 1) RaiseError(kKroErrorBadArgument, context, Refusal::kScanSheetsNone);
    if (fileNames == nullptr || sizes == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kScanSheetsNoNamesOrSizes);
    for (int32_t k = 0; k < sheets; ++k)
        if (fileNames[k] == nullptr || fileNames[k][0] == '\0')
            RaiseError(kKroErrorBadArgument, context, Refusal::kScanSheetsUnnamedSheet);
    ScopedObjectLock layoutLock(layout);
    VarListData* list = TargetListData(layout);
    const int32_t patches = TargetPatchCount(*list);
    const ArrayDescriptor& location = *RequireListEntry(list, kLocationCode, 3, patches, context);
    const ArrayDescriptor& device = *RequireListEntry(list, cs::kCMYK, 1, patches, context);
    RequireListEntry(list, kPatchMarkCode, 1, patches, context);
    if (device.channels > kTableMaxChannels)
        RaiseError(kKroErrorBadArgument, context, Refusal::kScanSheetsTooManyInks);
    std::vector<kroobject> sheetTables(static_cast<size_t>(sheets));
    RunWithCleanup(
        context,
        [&] {
            ScanGeometry g{};
            for (int32_t k = 0; k < sheets; ++k) {
                g = ScanGeometry{};
                g.width = sizes[2 * k];
                g.height = sizes[2 * k + 1];
                g.columns = int32_t(location.maxima[1]);
                g.rows = int32_t(location.maxima[2]);
                g.windowWidth = g.windowHeight = kSheetWindow;
                g.b = {g.width, 0};
                g.c = {0, g.height};
                g.d = {g.width, g.height};
                PrepareScanGeometry(&g, context);
                ReadScannedTarget(layout, &sheetTables[size_t(k)], fileNames[k], &g);
            }
            ReleaseObject(result, context);
            CreateObjectKeys(9, layout, kTableTypeId, result, kTableStimulusDimensionKey,
                             device.channels, kTableResponseDimensionKey, 3, kTableArraylengthKey,
                             patches);
            ScopedObjectLock resultLock(result);
            TableData* t = TableDataOf(result);
            std::snprintf(t->info.objectVersion, sizeof t->info.objectVersion, "2.0.1R");
            std::snprintf(t->info.creator, sizeof t->info.creator, "%s", context->identification);
            t->info.dateCode = ToDateCode(std::time(nullptr));
            t->info.stimulusCodes[kColorInfoClassCode] = device_class::kPrinter;
            t->info.stimulusCodes[kColorInfoSpaceCode] = cs::kCMYK;
            t->info.responseCodes[kColorInfoClassCode] = device_class::kScanner;
            t->info.responseCodes[kColorInfoSpaceCode] = cs::kRGB;
            for (int32_t c = 0; c < 3; ++c) {
                t->responseMinima[c] = 0;
                t->responseMaxima[c] = 255;
            }
            for (int32_t c = 0; c < device.channels; ++c) {
                t->stimulusMinima[c] = device.minima[c];
                t->stimulusMaxima[c] = device.maxima[c];
            }
            for (int32_t i = 0; i < patches; ++i) {
                const uint32_t sheet = ListWord(location, 0, i);
                if (sheet >= uint32_t(sheets))
                    RaiseError(kKroErrorBadArgument, context, Refusal::kScanSheetsPatchPastSheets);
                kroobject* scan = &sheetTables[sheet];
                ScopedObjectLock scanLock(scan);
                const TableData& s = *TableDataOf(scan);
                const int64_t patch =
                    int64_t(ListWord(location, 2, i)) * int32_t(location.maxima[1]) +
                    ListWord(location, 1, i);
                if (patch >= s.arraylength)
                    RaiseError(kKroErrorBadArgument, context, Refusal::kScanSheetsPatchPastScan);

                for (int32_t c = 0; c < device.channels; ++c)
                    t->stimulusArrays[c][i] = ListSample(device, c, i);
                for (int32_t c = 0; c < 3; ++c)
                    t->responseArrays[c][i] = s.responseArrays[c][patch];
            }
        },
        [&] {
            for (kroobject& table : sheetTables)
                ReleaseObject(&table, context);
        });
    for (kroobject& table : sheetTables)
        ReleaseObject(&table, context);
}

} // namespace kro
