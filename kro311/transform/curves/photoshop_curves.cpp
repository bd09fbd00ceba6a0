// Reading the tone-correction files of Photoshop.
#include "kro311/transform/curves/photoshop_curves.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/stream.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/luts/lut_set_handover.h"

namespace kro {

namespace {

// Turns stored curves, byte maps and levels records into lists of nodes, then into a Table or a
// LUT set depending on the mode. An Import function runs its work through RunReader, reads its
// input with a short-lived CurveFile, and fills a CurveChannels through one of the curve builders.
// SizeChannel has to run before a builder, because builders write through bare pointers. Real node
// counts travel in a separate counts array, since a vector may be longer than its curve.
// MakeCurveTable or MakeLutSet then takes both. This constant bounds the per-channel arrays; five
// CMYK curves fill them.
constexpr int32_t kLutChannelCount = 5;

// The open file of one reader; the path record and the stream go when it does.
class CurveFile {
  public:
    CurveFile(const char* path, LibraryContext* context)
        : context_(context), path_(NamedPath(path, context), context),
          stream_(OpenFileStream(path_.record, kOpenRead, context, true), StreamCloser(context)) {}
    // Copying is barred because two copies would free the same path record.
    CurveFile(const CurveFile&) = delete;
    CurveFile& operator=(const CurveFile&) = delete;

    // A 16-bit big-endian signed value; past the end raises kKroErrorReadPastEnd.
    int16_t Word() {
        // The cast brings back the sign: bytes 0xFF 0x38 load as 65336 and come out as -200.
        uint8_t b[2];
        ReadStreamBytes(stream_.get(), b, 2, context_);
        return static_cast<int16_t>(LoadBig16(b));
    }
    // Whether count whole bytes were there; the end of the file is no error here.
    bool Bytes(uint8_t* into, int64_t count) {
        Stream* s = stream_.get();
        // Starts at zero and is compared with count afterwards, so a partly read block answers
        // false just as an empty read does.
        int64_t moved = 0;
        SetStreamPlainReadWrite(s, &moved);
        s->read(into, count, s->handle, s->contextWord);
        return moved == count;
    }

  private:
    // Static because it runs while the members are still being initialised; a null path is refused
    // here, before a record is made from it.
    static PathName* NamedPath(const char* path, LibraryContext* context) {
        if (path == nullptr) RaiseError(kKroErrorBadArgument, context);
        return NewPathName(path, context);
    }
    struct PathRecord {
        PathName* record;
        LibraryContext* context;
        PathRecord(PathName* r, LibraryContext* c) : record(r), context(c) {}
        ~PathRecord() { FreePathName(record, context); }
        PathRecord(const PathRecord&) = delete;
        PathRecord& operator=(const PathRecord&) = delete;
    };
    // Members are initialised in declaration order, and stream_ is opened from path_.record, so
    // path_ has to stay declared ahead of stream_.
    LibraryContext* context_;
    PathRecord path_; // freed after the stream closes, also when opening fails
    StreamPtr stream_;
};

// x[c] and y[c] run in parallel, one entry per node. The vectors may hold padding beyond the
// curve's real nodes, so their size is not the node count.
struct CurveChannels {
    int32_t count = 0; // channels filled
    std::vector<float> x[kLutChannelCount];
    std::vector<float> y[kLutChannelCount];
};

bool IsGray(uint32_t space) {
    return space == color_space::kGray;
}

// Runs a reader's work in a frame of its own: on any failure the out handle is released and the
// code raised again.
template <class Work> void RunReader(kroobject* out, LibraryContext* context, Work&& work) {
    if (out == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
    if (!RunInFrame(context, std::forward<Work>(work))) {
        // The code is saved before the release, so the error raised below does not depend on what
        // releasing does to the context. A typeId of 0 means there is no object to release.
        const int32_t code = ContextErrorCode(context);
        if (out->typeId != 0) ReleaseObject(out, context);
        RaiseError(code, context);
    }
}

// A Table of k channels of `length` nodes; each filled channel copied in, shorter ones padded
// with their last node so every curve still ends where it should.
void MakeCurveTable(kroobject* library, kroobject* out, int32_t k, int32_t length,
                    const CurveChannels& curves, const int32_t* counts) {
    // The same k serves as stimulus and response dimension, as a channel has one curve of its own.
    AttributeArguments keys;
    keys.Word(kTableStimulusDimensionKey).Int(k);
    keys.Word(kTableResponseDimensionKey).Int(k);
    keys.Word(kTableArraylengthKey).Int(length);
    AttributeList list = keys.List();
    CreateObject(library, kTableTypeId, out, &list);
    TableData* data = TableDataOf(out);
    if (data == nullptr) RaiseError(kKroErrorNoDataBlock, library->context);
    for (int32_t c = 0; c < k && c < curves.count; ++c) {
        // Keeps n within 1 to length, so from is never negative and never passes the table's end.
        // With counts[c] = 3 and length = 5, nodes 3 and 4 repeat node 2 instead of taking the
        // zeros that fill the rest of the vector.
        const int32_t n = std::max(1, std::min(counts[c], length));
        for (int32_t i = 0; i < length; ++i) {
            const int32_t from = std::min(i, n - 1);
            data->stimulusArrays[c][i] = curves.x[c][static_cast<size_t>(from)];
            data->responseArrays[c][i] = curves.y[c][static_cast<size_t>(from)];
        }
    }
}

void MakeLutSet(kroobject* library, kroobject* out, uint32_t space, const CurveChannels& curves,
                const int32_t* counts, const char* path, const char* comment) {
    // The nodes only point into the vectors of curves, so curves must stay alive and unresized
    // until CreateLutSetFromNodes returns.
    LutSetNodes nodes{};
    nodes.colorSpace = space;
    // An index, not a count: five channels give 4.
    nodes.highest = curves.count - 1;
    for (int32_t c = 0; c < curves.count; ++c) {
        nodes.counts[c] = counts[c];
        nodes.x[c] = curves.x[c].data();
        nodes.y[c] = curves.y[c].data();
    }
    nodes.info = path;
    nodes.comment = comment;
    CreateLutSetFromNodes(library, out, nodes);
}

// Gives channel c zeroed room for at least two nodes, even for a one-point curve; the caller still
// records the real number in counts. Resizing can move the storage, so pointers from data() must
// be taken after this call.
void SizeChannel(CurveChannels& curves, int32_t c, int32_t length) {
    curves.x[c].assign(static_cast<size_t>(std::max(length, 2)), 0.0f);
    curves.y[c].assign(static_cast<size_t>(std::max(length, 2)), 0.0f);
    curves.count = std::max(curves.count, c + 1);
}

// The channels a LUT set takes of `available` curves: Gray one, CMYK all of them mirrored, any
// other space at most four as RGB.
struct LutLayout {
    uint32_t space;
    int32_t channels;
    bool mirror;
};

// With five curves available, Gray gets curve 0, CMYK gets curves 0 to 4 mirrored, and any other
// space gets curves 0 to 3 labelled RGB. With one available, the last two cases yield a single
// channel.
LutLayout LutLayoutOf(uint32_t colorSpace, int32_t available) {
    if (IsGray(colorSpace)) return {colorSpace, 1, false};
    if (colorSpace == color_space::kCMYK) return {colorSpace, available, true};
    return {color_space::kRGB, std::min(available, 4), false};
}

// Rounding can push u slightly below zero, where pow with a fractional exponent gives NaN; such
// values and tiny positive ones count as zero.
double PowerOrZero(double u, double p) {
    return u >= 0.0001 ? std::pow(u, p) : 0.0;
}

} // namespace

void CopyAcvCurve(const int16_t (*points)[2], float* stimulus, float* response, int32_t count,
                  int32_t length, bool mirror) {
    for (int32_t k = 0; k < count && k < length; ++k) {
        // Mirroring also walks the points backwards, so inputs that rose still rise: inputs 0,
        // 100, 255 become 0, 155, 255. The pair is stored output first, hence p[1] goes to the
        // stimulus.
        const int16_t* p = mirror ? points[count - 1 - k] : points[k];
        stimulus[k] = static_cast<float>(mirror ? 255 - p[1] : p[1]);
        response[k] = static_cast<float>(mirror ? 255 - p[0] : p[0]);
    }
    for (int32_t k = std::max(count, 0); k < length; ++k)
        stimulus[k] = response[k] = 0.0f;
}

void SetIdentityCurve(float* stimulus, float* response, int32_t length) {
    std::fill(stimulus, stimulus + length, 0.0f);
    std::fill(response, response + length, 0.0f);
    // Written without a check, so length must be at least 2; the remaining nodes stay zero and the
    // caller reports a count of 2.
    stimulus[1] = response[1] = 255.0f;
}

void CopyAmpMap(const uint8_t* map, float* stimulus, float* response, bool mirror) {
    for (int32_t i = 0; i < kAmpMapBytes; ++i) {
        stimulus[i] = static_cast<float>(i);
        // Both the index and the value are turned round: if map[255] is 240, the mirrored response
        // at 0 is 15.
        response[i] = static_cast<float>(mirror ? 255 - map[255 - i] : map[i]);
    }
}

// Places fifteen nodes along y = y0 + dy * u^p, where u is the position of x within the input
// range and p is the inverse gamma. The ends are fixed first, then the middle node, then the six
// nodes on either side of it; mirroring and the removal of close nodes come last.
int32_t LevelsToCurve(const int16_t record[5], float stimulus[kLevelsNodes],
                      float response[kLevelsNodes], bool mirror) {
    const double x0 = record[0], x1 = record[1], y0 = record[2], y1 = record[3];
    // The clamp keeps the division below finite: a stored 0 becomes 0.01 and p = 100, while a
    // stored 200 gives g = 2 and p = 0.5.
    const double g = std::clamp(record[4] / 100.0, 0.01, 9.99);
    const double p = 1.0 / g;
    const double dx = x1 - x0, dy = y1 - y0;
    double x[kLevelsNodes], y[kLevelsNodes];
    x[0] = x0;
    y[0] = y0;
    x[14] = x1;
    y[14] = y1;
    // A flat input or output range has no curve to follow: the nodes lie on the line.
    if ((p > 0.99 && p < 1.01) || dx == 0 || dy == 0) {
        // Fifteen nodes make fourteen equal steps; over 0 to 255, node 1 lies at about 18.2. This
        // branch also keeps dx = 0, dy = 0 and p = 1 away from the divisions below.
        for (int32_t i = 1; i < 14; ++i) {
            x[i] = x0 + dx * i / 14;
            y[i] = y0 + dy * i / 14;
        }
    } else {
        // This is p^(1 / (1 - p)), the u where the slope of u^p is exactly 1. For p = 0.5 it is
        // 0.25, and u^p there is 0.5, so a 0 to 255 range puts node 7 at (63.75, 127.5).
        const double t7 = std::pow(10.0, std::log10(p) / (1 - p));
        x[7] = x0 + t7 * dx;
        y[7] = y0 + dy * std::pow(t7, p);
        // yAt and xAt are inverses of each other. Dividing by the signed dx or dy keeps u between
        // 0 and 1 for a falling range as well, such as y0 = 255 and y1 = 0.
        const auto yAt = [&](double xv) { return y0 + dy * PowerOrZero((xv - x0) / dx, p); };
        const auto xAt = [&](double yv) { return x0 + dx * PowerOrZero((yv - y0) / dy, 1 / p); };
        // Even steps are taken along the axis on which the normalised curve moves faster. Below
        // node 7 that is x for p above 1 and y for p below 1; stepping the other axis would leave
        // wide gaps between nodes.
        for (int32_t i = 1; i < 7; ++i) {
            if (p >= 1) {
                x[i] = x0 + (x[7] - x0) * i / 7;
                y[i] = yAt(x[i]);
            } else {
                y[i] = y0 + (y[7] - y0) * i / 7;
                x[i] = xAt(y[i]);
            }
        }
        // Past node 7 the slope crosses 1, so the stepped axis swaps: y for p above 1, x for p
        // below 1.
        for (int32_t i = 8; i < 14; ++i) {
            if (p >= 1) {
                y[i] = y[7] + (y1 - y[7]) * (i - 7) / 7;
                x[i] = xAt(y[i]);
            } else {
                x[i] = x[7] + (x1 - x[7]) * (i - 7) / 7;
                y[i] = yAt(x[i]);
            }
        }
    }
    for (int32_t k = 0; k < kLevelsNodes; ++k) {
        // Reading from the far end offsets the 255 - x flip, so a rising stimulus is still rising
        // after mirroring.
        const int32_t from = mirror ? 14 - k : k;
        stimulus[k] = static_cast<float>(mirror ? 255 - x[from] : x[from]);
        response[k] = static_cast<float>(mirror ? 255 - y[from] : y[from]);
    }
    int32_t n = kLevelsNodes;
    // Drops the earlier node of a pair with equal whole parts and leaves i in place, so the
    // survivor is compared with its new neighbour. Stimuli 3.2, 3.9, 4.5 become 3.9, 4.5. The last
    // node always survives, so the answer is at least 1: a record with x0 = x1 shrinks to that one
    // node.
    for (int32_t i = 0; i < n - 1;) {
        if (std::trunc(stimulus[i]) != std::trunc(stimulus[i + 1])) {
            ++i;
            continue;
        }
        std::copy(stimulus + i + 1, stimulus + n, stimulus + i);
        std::copy(response + i + 1, response + n, response + i);
        --n;
        stimulus[n] = response[n] = 0.0f;
    }
    return n;
}

void ImportAcvCurves(kroobject* library, kroobject* out, const char* path, int32_t mode,
                     uint32_t colorSpace) {
    LibraryContext* context = library->context;
    RunReader(out, context, [&] {
        AcvCurve curves[kAcvMaxCurves] = {};
        int32_t count = 0;
        {
            // The inner scope closes the file before any object is made. Both counts are checked
            // before they are used as loop bounds, which keeps the reads inside the fixed arrays.
            CurveFile file(path, context);
            if (file.Word() != 1) RaiseError(kKroErrorFormatVersion, context);
            count = file.Word();
            if (count < 2 || count > kAcvMaxCurves) RaiseError(kKroErrorReadPastEnd, context);
            for (int32_t c = 0; c < count; ++c) {
                AcvCurve& curve = curves[c];
                curve.count = file.Word();
                if (curve.count < 1 || curve.count > kAcvMaxPoints)
                    RaiseError(kKroErrorReadPastEnd, context);
                for (int32_t k = 0; k < curve.count; ++k) {
                    curve.points[k][0] = file.Word();
                    curve.points[k][1] = file.Word();
                }
            }
        }
        CurveChannels channels;
        int32_t counts[kLutChannelCount] = {};
        if (mode == kCurveTableMode) {
            // Together with the check on reading, this leaves 3, 4 or 5 curves for a Table.
            if (count == 2 || count > 5) RaiseError(kKroErrorFormatVersion, context);
            // A Gray table takes just order[0], which is curve 0 of a three-curve file but curve 1
            // of a file with four or five.
            const int32_t k = IsGray(colorSpace) ? 1 : 4;
            int32_t m = 0;
            for (int32_t c = 0; c < count; ++c)
                m = std::max(m, curves[c].count);
            // Channel c + 1 takes curve order[c]; -1 the identity.
            const int32_t order3[4] = {0, 1, 2, -1};
            const int32_t order45[4] = {1, 2, 3, 0};
            const int32_t* order = count == 3 ? order3 : order45;
            // The identity takes two nodes, whatever the curves hold.
            if (order[k - 1] < 0) m = std::max(m, 2);
            for (int32_t c = 0; c < k; ++c) {
                SizeChannel(channels, c, m);
                float* x = channels.x[c].data();
                float* y = channels.y[c].data();
                if (order[c] < 0) {
                    SetIdentityCurve(x, y, m);
                    counts[c] = 2;
                } else {
                    const AcvCurve& curve = curves[order[c]];
                    // Nodes from curve.count to m come out as zeros here; passing the real count
                    // on lets MakeCurveTable replace them with the curve's last node.
                    CopyAcvCurve(curve.points, x, y, curve.count, m, false);
                    counts[c] = curve.count;
                }
            }
            MakeCurveTable(library, out, k, m, channels, counts);
            return;
        }
        if (count != 5) RaiseError(kKroErrorFormatVersion, context);
        const LutLayout layout = LutLayoutOf(colorSpace, 5);
        const uint32_t space = layout.space;
        const int32_t used = layout.channels;
        const bool mirror = layout.mirror;
        for (int32_t c = 0; c < used; ++c) {
            // Unlike the Table, a LUT set takes a separate count per channel, so the curves are
            // not stretched to a common length.
            SizeChannel(channels, c, curves[c].count);
            CopyAcvCurve(curves[c].points, channels.x[c].data(), channels.y[c].data(),
                         curves[c].count, curves[c].count, mirror);
            counts[c] = curves[c].count;
        }
        MakeLutSet(library, out, space, channels, counts, path, "PhotoShop .crv/.acv file");
    });
}

void ImportAmpCurves(kroobject* library, kroobject* out, const char* path, int32_t mode,
                     uint32_t colorSpace) {
    LibraryContext* context = library->context;
    RunReader(out, context, [&] {
        std::vector<uint8_t> maps(static_cast<size_t>(kAmpMaxMaps) * kAmpMapBytes);
        int32_t count = 0;
        {
            // The block holds ten maps: reading stops there whatever the file holds.
            CurveFile file(path, context);
            // A map counts only when its 256 bytes all arrive, so a file of 778 bytes yields three
            // maps and the last 10 bytes are ignored.
            while (
                count < kAmpMaxMaps &&
                file.Bytes(maps.data() + static_cast<size_t>(count) * kAmpMapBytes, kAmpMapBytes))
                ++count;
        }
        // Files with six or more maps are refused in both modes; an empty file has count 0 and
        // fails the check of its mode below.
        if (count > 5) RaiseError(kKroErrorFormatVersion, context);
        const auto map = [&](int32_t i) { return maps.data() + static_cast<size_t>(i) * 256; };
        CurveChannels channels;
        int32_t counts[kLutChannelCount] = {};
        if (mode == kCurveTableMode) {
            if (count != 1 && count != 3 && count != 4 && count != 5)
                RaiseError(kKroErrorFormatVersion, context);
            // One or three maps fix the channel count whatever the colour space, and no identity
            // channel is added for three. Only with four or five maps does Gray reduce the table
            // to one channel, taken from map 1.
            const int32_t k = count == 1 ? 1 : count == 3 ? 3 : IsGray(colorSpace) ? 1 : 4;
            const int32_t order1[1] = {0};
            const int32_t order3[3] = {0, 1, 2};
            const int32_t order45[4] = {1, 2, 3, 0};
            const int32_t* order = count == 1 ? order1 : count == 3 ? order3 : order45;
            for (int32_t c = 0; c < k; ++c) {
                SizeChannel(channels, c, kAmpMapBytes);
                CopyAmpMap(map(order[c]), channels.x[c].data(), channels.y[c].data(), false);
                counts[c] = kAmpMapBytes;
            }
            MakeCurveTable(library, out, k, kAmpMapBytes, channels, counts);
            return;
        }
        // A lone map gives one channel in any space: mirrored for CMYK, unmirrored under Gray or
        // RGB.
        if (count != 1 && count != 5) RaiseError(kKroErrorFormatVersion, context);
        const LutLayout layout = LutLayoutOf(colorSpace, count);
        const uint32_t space = layout.space;
        const int32_t used = layout.channels;
        const bool mirror = layout.mirror;
        for (int32_t c = 0; c < used; ++c) {
            SizeChannel(channels, c, kAmpMapBytes);
            CopyAmpMap(map(c), channels.x[c].data(), channels.y[c].data(), mirror);
            counts[c] = kAmpMapBytes;
        }
        MakeLutSet(library, out, space, channels, counts, path, "PhotoShop .amp file");
    });
}

void ImportAlvCurves(kroobject* library, kroobject* out, const char* path, int32_t mode,
                     uint32_t colorSpace) {
    LibraryContext* context = library->context;
    RunReader(out, context, [&] {
        int16_t records[5][5];
        {
            CurveFile file(path, context);
            const int16_t version = file.Word();
            if (version != 1 && version != 2) RaiseError(kKroErrorFormatVersion, context);
            // Exactly 25 words are read after the version, five records of five; a shorter file
            // raises from Word, and anything further is left unread.
            for (auto& record : records)
                for (int16_t& value : record)
                    value = file.Word();
        }
        CurveChannels channels;
        int32_t counts[kLutChannelCount] = {};
        if (mode == kCurveTableMode) {
            const int32_t k = IsGray(colorSpace) ? 1 : 4;
            // Gray takes record 0 here, whereas the curve and map readers take entry 1 when they
            // have four or five.
            const int32_t order[4] = {IsGray(colorSpace) ? 0 : 1, 2, 3, 0};
            for (int32_t c = 0; c < k; ++c) {
                SizeChannel(channels, c, kLevelsNodes);
                // The Table always has fifteen nodes per channel. If LevelsToCurve keeps 12,
                // MakeCurveTable fills nodes 12 to 14 with node 11.
                counts[c] = LevelsToCurve(records[order[c]], channels.x[c].data(),
                                          channels.y[c].data(), false);
            }
            MakeCurveTable(library, out, k, kLevelsNodes, channels, counts);
            return;
        }
        const LutLayout layout = LutLayoutOf(colorSpace, 5);
        const uint32_t space = layout.space;
        const int32_t used = layout.channels;
        const bool mirror = layout.mirror;
        for (int32_t c = 0; c < used; ++c) {
            SizeChannel(channels, c, kLevelsNodes);
            // The kept count goes on to the LUT set, so the zeroed nodes behind it are not counted
            // as part of the curve.
            counts[c] =
                LevelsToCurve(records[c], channels.x[c].data(), channels.y[c].data(), mirror);
        }
        MakeLutSet(library, out, space, channels, counts, path, "PhotoShop .alv file");
    });
}

} // namespace kro
