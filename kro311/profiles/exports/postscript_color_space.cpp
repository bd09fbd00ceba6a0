// ColorSpace resources: a sampled CIEBasedDEF or CIEBasedDEFG table into CIE L*a*b* for
// scanners and printers (and monitors without a matrix), and a CIEBasedABC space built from a
// monitor's curves and matrix.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "kro311/profiles/exports/postscript_resources.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {
namespace {

namespace cs = color_space;

// PostScript strings hold at most 65535 bytes.
constexpr int64_t kMaxStringBytes = 65535;

constexpr const char* kLabDecoding =
    "/RangeABC[0 100 -128 127 -128 127]\n"
    "/DecodeABC[{16 add 116 div} bind {500 div} bind {200 div} bind]\n"
    "/MatrixABC[1 1 1 1 0 0 0 0 -1]\n"
    "/DecodeLMN\n"
    "[{dup 6 29 div ge {dup dup mul mul}\n"
    "\t{4 29 div sub 108 841 div mul} ifelse 0.96402 mul} bind\n"
    " {dup 6 29 div ge {dup dup mul mul}\n"
    "\t{4 29 div sub 108 841 div mul} ifelse} bind\n"
    " {dup 6 29 div ge {dup dup mul mul}\n"
    "\t{4 29 div sub 108 841 div mul} ifelse 0.82436 mul} bind]\n";

void WriteColorSpaceTail(PostScriptWriter& out, const std::string& name) {
    out.Text("\n/WhitePoint\n[0.96402 1.0 0.82436]\n>> ]\n/" + name +
             " exch /ColorSpace defineresource pop\n\n%%EndResource\n");
}

struct NodeScale {
    int32_t channels;
};

// Grid index values (0..255) to signal values in percent.
void ScaleGridNodeToSignal(int32_t i1, int32_t i2, int32_t i3, int32_t i4, float* out1, float* out2,
                           float* out3, float* out4, float*, void* user) {
    const auto* scale = static_cast<const NodeScale*>(user);
    *out1 = float(i1) / 2.55f;
    *out2 = float(i2) / 2.55f;
    *out3 = float(i3) / 2.55f;
    if (scale->channels == 4) *out4 = float(i4) / 2.55f;
}

// The setup-file grid of the signal space: a float Table4d of `channels` axes with at least
// that many outputs, each axis of 2 nodes or more, whose strings fit PostScript's limit.
void LoadSignalGrid(kroobject* tag, uint32_t signalSpace, int32_t channels, kroobject* grid) {
    LibraryContext* context = tag->context;
    AttributeArguments keys;
    keys.Pointer(grid);
    keys.Word(kObjectNameKey).Text(kPostScriptSetupFile);
    keys.Word(kFileFormKey).Int(kFormBinary);
    keys.Word(kObjectKindKey).Int(kKindSetup);
    keys.Word(kByteEntriesKey).Int(0);
    keys.Word(kInfoCodeKey).Int(kPostScriptGridInfoCode);
    keys.Word(kStimulusCodesKey).Word(0).Word(0).Word(0).Word(0).Word(signalSpace);
    AttributeList list = keys.List();
    // A setup file that cannot be opened is named as such: the caller has a file to provide.
    if (!RunInFrame(context, [&] { LoadObject(tag, &list); })) {
        const int32_t code = ContextErrorCode(context);
        RaiseError(code == kKroErrorFileOpen ? kKroErrorSetupFile : code, context);
    }
    if (grid->typeId != kTable4dTypeId || grid->lockedData == nullptr ||
        Table4dKindOf(grid->flags) != kTable4dFloat)
        RaiseError(kKroErrorNotSuitable, context);
    const Table4dData& d = *Table4dDataOf(grid);
    if (d.stimulusDimension != channels || d.responseDimension < channels ||
        d.responseDimension < 3)
        RaiseError(kKroErrorNotSuitable, context);
    for (int32_t k = 0; k < channels; ++k)
        if (d.stimuliNumbers[k] < 2) RaiseError(kKroErrorNotSuitable, context);
    const int64_t stringBytes =
        3 * int64_t{d.stimuliNumbers[channels - 2]} * d.stimuliNumbers[channels - 1];
    if (stringBytes > kMaxStringBytes) RaiseError(kKroErrorLayoutUnsupported, context);
}

// The bytes of output c of node (h, i, j, k) of a byte Table4d.
uint8_t NodeByte(const Table4dData& d, int32_t h, int32_t i, int32_t j, int32_t k, int32_t c) {
    const int32_t positions[4] = {h, i, j, k};
    const int64_t node = Table4dNodeIndex(d, positions);
    return d.packedData[int64_t{c} * d.arrayLength + node];
}

void WriteColorSpaceTable(PostScriptWriter& out, kroobject* tag, int32_t channels) {
    LibraryContext* context = tag->context;
    TemporaryObject grid(context);
    const uint32_t signalSpace = ColorTagDataOf(tag)->signalSpace;
    LoadSignalGrid(tag, signalSpace, channels, &grid.object);
    Table4dData* d = Table4dDataOf(&grid.object);
    d->info.responseCodes[kColorInfoSpaceCode] = signalSpace;
    int64_t nodes = 1;
    for (int32_t k = 0; k < channels; ++k)
        nodes *= d->stimuliNumbers[k];
    ProgressPhase phase;
    BeginProgress(&phase, static_cast<int32_t>(nodes + 3), context);
    NodeScale scale{channels};
    WalkTable4dGrid(&grid.object, ScaleGridNodeToSignal, &scale);
    SamplingRequest request{};
    request.directionCode = 0x1002;
    SampleColorTag(&grid.object, tag, &request);
    StepProgress(context);
    ConvertResponseColorSpace(&grid.object, cs::kLab);
    SetObjectAttributes(3, &grid.object, kByteEntriesKey, int32_t{kTable4dBytes});
    StepProgress(context);
    d = Table4dDataOf(&grid.object);
    if (d == nullptr || d->packedData == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    const int32_t nh = d->stimuliNumbers[0];
    const int32_t ni = d->stimuliNumbers[1];
    const int32_t nj = d->stimuliNumbers[2];
    const int32_t nk = channels == 4 ? d->stimuliNumbers[3] : 1;
    out.Text("[");
    out.Code(nh);
    out.Code(ni);
    out.Code(nj);
    if (channels == 4) out.Code(nk);
    out.Text("[\n");
    std::vector<uint8_t> bytes;
    // One string holds the nodes of the last two axes, the last axis fastest.
    auto writeString = [&](int32_t h, int32_t i) {
        const int32_t rows = channels == 4 ? nj : ni;
        const int32_t columns = channels == 4 ? nk : nj;
        bytes.clear();
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c)
                for (int32_t v = 0; v < 3; ++v)
                    bytes.push_back(channels == 4 ? NodeByte(*d, h, i, r, c, v)
                                                  : NodeByte(*d, h, r, c, 0, v));
        out.Text("<\n");
        out.BeginHex();
        out.Hex(bytes);
        out.Text(">\n");
    };
    for (int32_t h = 0; h < nh; ++h) {
        if (channels == 3) {
            writeString(h, 0);
            continue;
        }
        out.Text("[\n");
        for (int32_t i = 0; i < ni; ++i)
            writeString(h, i);
        out.Text("]\n");
    }
    out.Text("]\n]\n\n");
    out.Text(kLabDecoding);
    StepProgress(context);
    EndProgress(&phase, context);
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A member of the tag locked for as long as the writer reads it.
class MemberLock {
  public:
    explicit MemberLock(kroobject* member) : member_(member) { LockObject(member_); }
    ~MemberLock() { UnlockObject(member_); }
    MemberLock(const MemberLock&) = delete;
    MemberLock& operator=(const MemberLock&) = delete;

  private:
    kroobject* member_;
};

// One channel of the input curves as a PostScript procedure from 0..1 to 0..1: a gamma, or a
// 256-entry table interpolated linearly.
std::string DecodeProcedure(const TableData& t, int32_t channel) {
    if (t.arraylength == 1) {
        std::string gamma = "{";
        gamma += Number(t.stimulusArrays[channel][0]);
        gamma += " exp} bind";
        return gamma;
    }
    const float* x = t.stimulusArrays[channel];
    const float* y = t.responseArrays[channel];
    const int32_t n = t.arraylength;
    const double xMin = t.stimulusMinima[channel];
    const double xMax = t.stimulusMaxima[channel];
    const double yMax = t.responseMaxima[channel] > t.responseMinima[channel]
                            ? double(t.responseMaxima[channel])
                            : 100.0;
    std::string proc = "{255 mul dup 0 lt {pop 0} if dup 255 gt {pop 255} if\n"
                       " dup floor cvi dup 254 gt {pop 254} if exch 1 index sub\n {";
    int32_t at = 0;
    for (int32_t s = 0; s < 256; ++s) {
        const double want = xMin + (xMax - xMin) * s / 255.0;
        while (at < n - 2 && x[at + 1] < want)
            ++at;
        const double span = double(x[at + 1]) - x[at];
        const double f = span > 0 ? std::clamp((want - x[at]) / span, 0.0, 1.0) : 0.0;
        const double value = (y[at] + f * (double(y[at + 1]) - y[at])) / yMax;
        proc += Number(std::clamp(value, 0.0, 1.0));
        proc += (s % 16 == 15) ? "\n" : " ";
    }
    proc += "}\n 3 -1 roll 2 copy get 3 1 roll 1 add get 1 index sub 3 -1 roll mul add} bind";
    return proc;
}

// The monitor's space: ABC are the device values 0..1, DecodeABC its input curves, MatrixABC
// its matrix (percent in, so times 100), LMN the XYZ of the D50 white.
void WriteMonitorColorSpace(kroobject* tag, const std::string& name, PostScriptWriter& out) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    TransformSet& set = d->signal2Pcs;
    WriteResourceHeader(out, name, kColorSpaceResourceAbc, PostScriptDate());
    out.Text("\n/RangeABC\n[0 1 0 1 0 1]\n");
    if (set.inputCurves.typeId == kTableTypeId) {
        MemberLock lock(&set.inputCurves);
        const TableData* t = TableDataOf(&set.inputCurves);
        if (t == nullptr || TableIsPacked(set.inputCurves.flags) || t->stimulusDimension < 3 ||
            t->arraylength < 1 || (t->arraylength > 1 && t->responseDimension < 3))
            RaiseError(kKroErrorLayoutUnsupported, context);
        out.Text("\n/DecodeABC[\n");
        for (int32_t k = 0; k < 3; ++k)
            out.Text(DecodeProcedure(*t, k) + "\n");
        out.Text("]\n");
    }
    MemberLock lock(&set.matrix);
    const Matrix3x3Data* m = Matrix3x3DataOf(&set.matrix);
    if (m == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    out.Text("\n/MatrixABC[\n");
    for (int32_t column = 0; column < 3; ++column) {
        std::string line;
        for (int32_t row = 0; row < 3; ++row)
            line += Number(double(m->elements[3 * row + column]) * 100.0) + (row < 2 ? " " : "\n");
        out.Text(line);
    }
    out.Text("]\n");
    WriteColorSpaceTail(out, name);
}

} // namespace

void WriteColorSpaceResource(kroobject* tag, const std::string& name, PostScriptWriter& out) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->deviceClass == device_class::kMonitor && d->signal2Pcs.space == cs::kXYZ &&
        d->signal2Pcs.matrix.typeId == kMatrix3x3TypeId && d->signal2Pcs.grid.typeId == 0 &&
        d->signal2Pcs.outputCurves.typeId == 0) {
        WriteMonitorColorSpace(tag, name, out);
        return;
    }
    // The device's channels choose the table's axes; the ink count says nothing for scanners.
    const int32_t channels = ChannelCountOfSpace(d->signalSpace);
    if (channels != 3 && channels != 4) RaiseError(kKroErrorLayoutUnsupported, context);
    // The resource is a device's default space: a tag whose signal side is a colorimetric
    // space (a Lab identity, an abstract tag) has no grid of the setup file to sample.
    for (const uint32_t colorimetric :
         {cs::kXYZ, cs::kXYy, cs::kLab, cs::kLch, cs::kLuv, cs::kLabPercent, cs::kLabHNU})
        if (d->signalSpace == colorimetric) RaiseError(kKroErrorNotSupported, context);
    const bool rgb = channels == 3;
    const std::string space = rgb ? "DefaultRGB" : "DefaultCMYK";
    WriteResourceHeader(out, space, rgb ? kColorSpaceResource3 : kColorSpaceResource4,
                        PostScriptDate());
    if (rgb) {
        out.Text("\n/RangeDEF\n[0 1 0 1 0 1]\n\n/EncodeDEFG\n[{} {} {}]\n\n/RangeHIJ\n"
                 "[0 1 0 1 0 1]\n");
    } else {
        out.Text("\n/RangeDEFG\n[0 1 0 1 0 1 0 1]\n\n/EncodeDEFG\n[{} {} {} {}]\n\n/RangeHIJK\n"
                 "[0 1 0 1 0 1 0 1]\n");
    }
    out.Text("\n/Table\n");
    WriteColorSpaceTable(out, tag, channels);
    WriteColorSpaceTail(out, space);
}

} // namespace kro
