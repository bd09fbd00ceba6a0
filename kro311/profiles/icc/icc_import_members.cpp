// The members an ICC import builds: Cubes from lut elements, the curve Tables and Matrix3x3 of
// a matrix/TRC profile, NamedColors from a named-colour element.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_import.h"

namespace kro {
namespace {

// Takes the library's own space codes, unlike IccSideEncodingOf, which takes ICC signatures;
// handing a signature to this one would decode a Lab or XYZ side as percents. A space other than
// Lab and XYZ counts as a device space.
IccSideEncoding EncodingOfSpace(uint32_t space) {
    if (space == color_space::kLab) return IccSideEncoding::Lab;
    if (space == color_space::kXYZ) return IccSideEncoding::Xyz;
    return IccSideEncoding::Device;
}

// The range of one side of a lut: the space's range, widened on 16-bit Lab and XYZ sides to
// the span of the encoding so that every table value decodes as minimum + range x v / 65535.
void SideRange(uint32_t space, int32_t channels, bool wide, std::vector<float>& lo,
               std::vector<float>& hi) {
    // Both vectors get at least four entries, and those past the side's channels keep 0..100.
    // Callers pass the channel count beside the pointer.
    lo.assign(size_t(std::max(channels, 4)), 0.0f);
    hi.assign(size_t(std::max(channels, 4)), 100.0f);
    const IccSideEncoding e = EncodingOfSpace(space);
    for (int32_t c = 0; c < channels; ++c) {
        const auto k = size_t(c);
        if (wide) {
            // The ends come from the same decoder as the table values, so codes 0 and 0xFFFF land
            // exactly on minimum and maximum. A 16-bit Lab side thus spans L 0..100.39 (65535 /
            // 652.8) and a, b -128..127.996, not the nominal 0..100 and -128..127.
            lo[k] = float(DecodeIccTableValue16(e, c, 0));
            hi[k] = float(DecodeIccTableValue16(e, c, 0xFFFF));
        } else {
            // Byte Lab needs no widening: 0xFF is L 100 on channel 0 and 127 on a and b. A byte
            // XYZ side still ends at 1.99997, since 255 stands for 0xFFFF.
            lo[k] = float(DecodeIccTableValue8(e, c, 0));
            hi[k] = float(DecodeIccTableValue8(e, c, 0xFF));
        }
    }
}

// The index counts values, not bytes, so a caller steps it by one at either width and the doubling
// happens here. Words are copied out with memcpy because the tables need not be aligned, and they
// are taken in native byte order, as the record holds them.
double LutValue(const uint8_t* tables, bool wide, int64_t at, IccSideEncoding e, int32_t c) {
    if (!wide) return DecodeIccTableValue8(e, c, tables[at]);
    uint16_t v = 0;
    std::memcpy(&v, tables + 2 * at, 2);
    return DecodeIccTableValue16(e, c, v);
}

// A curve record is a 4-byte count followed by its 16-bit entries, hence the offset of 4. The
// index is not checked here: callers keep it below CurveCount.
uint16_t CurveEntry(const IccTagData& curve, uint32_t i) {
    uint16_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(curve.record) + 4 + 2 * int64_t(i), 2);
    return v;
}

// A missing curve, an element of another type and an empty 'curv' all answer 0, so callers need no
// separate null or type test before they read entries.
uint32_t CurveCount(const IccTagData* curve) {
    if (curve == nullptr || curve->type != IccSignature("curv")) return 0;
    uint32_t count = 0;
    std::memcpy(&count, curve->record, 4);
    return count;
}

// A curve's value at t in 0..1, in percent: its table linearly, or its gamma.
double CurveAt(const IccTagData& curve, double t, LibraryContext* context) {
    const uint32_t count = CurveCount(&curve);
    // A curve without entries is the identity: t 0.5 gives 50 percent.
    if (count == 0) return t * 100.0;
    if (count == 1) {
        // A single entry is a gamma in 8.8 fixed point: 512 means 2.0, so t 0.5 gives 25 percent.
        const double gamma = CurveEntry(curve, 0) / 256.0;
        if (gamma == 0) RaiseError(kKroErrorSyntax, context);
        return std::pow(t, gamma) * 100.0;
    }
    // With 3 entries, t 0.75 gives x 1.5, so i is 1 and f 0.5: halfway between the last two
    // entries. At t 1 the bare index would be count - 1 and i + 1 would lie past the table; the
    // limit of count - 2 makes f 1 instead, which yields the last entry exactly.
    const double x = t * double(count - 1);
    const auto i = std::min(uint32_t(x), count - 2);
    const double f = x - double(i);
    return (CurveEntry(curve, i) * (1 - f) + CurveEntry(curve, i + 1) * f) / 65535.0 * 100.0;
}

// Picks the side of a table by flag, so that one loop can fill a curve table forwards or with its
// two sides exchanged.
float* TableArray(TableData* t, bool stimulus, int32_t k) {
    return stimulus ? t->stimulusArrays[k] : t->responseArrays[k];
}

} // namespace

void StampImportVersion(ColorInfo* info) {
    static constexpr char kImportVersion[] = "2.0.1R";
    if (info == nullptr) return;
    // The whole field is cleared first so that nothing of a longer version text stays behind the
    // new one; the copy includes the terminating NUL.
    std::memset(info->objectVersion, 0, sizeof info->objectVersion);
    std::memcpy(info->objectVersion, kImportVersion, sizeof kImportVersion);
}

// The data of a locked member is reached through lockedData, which therefore goes first. The cast
// takes the start of the data as a ColorInfo, so this suits only classes whose data begins with
// one.
ColorInfo* MemberInfo(kroobject* member) {
    if (member == nullptr || member->typeId == 0) return nullptr;
    return static_cast<ColorInfo*>(member->lockedData != nullptr ? member->lockedData
                                                                 : member->data);
}

// The parent is a temporary handle that lends CreateObject its context. A response dimension of 0
// with length 1 is the form BuildTrcCurves uses for plain gammas.
void CreateImportTable(kroobject* handle, int32_t stimulus, int32_t response, int32_t length,
                       LibraryContext* context) {
    AttributeArguments keys;
    keys.Word(kTableStimulusDimensionKey)
        .Int(stimulus)
        .Word(kTableResponseDimensionKey)
        .Int(response)
        .Word(kTableArraylengthKey)
        .Int(length);
    AttributeList list = keys.List();
    kroobject parent{};
    parent.context = context;
    CreateObject(&parent, kTableTypeId, handle, &list);
    StampImportVersion(MemberInfo(handle));
}

// Decodes the element's input curves, grid and output curves into one float array per channel, in
// library units, and creates the Cube from them. The third code of stimulus and response is the
// space that selects the encoding and range of its side; a non-zero flag also carries the
// element's 3x3 matrix over as the input rotation.
void BuildCubeFromLutTag(kroobject* tag, kroobject* cube, const IccTagData& lut, int32_t flag,
                         const uint32_t stimulus[3], const uint32_t response[3], uint32_t info) {
    LibraryContext* context = tag->context;
    const bool wide = lut.type == IccSignature("mft2");
    // Other lut types lay out their record differently, so they are refused before any byte of it
    // is read.
    if (!wide && lut.type != IccSignature("mft1")) RaiseError(kKroErrorLayoutUnsupported, context);
    const auto* record = static_cast<const uint8_t*>(lut.record);
    const int32_t in = record[0];
    const int32_t out = record[1];
    const int32_t g = record[2];
    // An 'mft1' element has no curve lengths of its own: its curves are always 256 entries long.
    // An 'mft2' stores both lengths at record offset 40, just before its tables.
    int32_t m = 256;
    int32_t p = 256;
    if (wide) {
        uint16_t entries[2];
        std::memcpy(entries, record + 40, 4);
        m = entries[0];
        p = entries[1];
    }
    // The reader has checked that the tables fit the element.
    if (m < 2 || p < 2) RaiseError(kKroErrorLayoutUnsupported, context);
    const uint8_t* tables = record + (wide ? kMft2TablesOffset : kMft1TablesOffset);
    std::vector<float> inLo, inHi, outLo, outHi;
    SideRange(stimulus[2], in, wide, inLo, inHi);
    SideRange(response[2], out, wide, outLo, outHi);
    const IccSideEncoding inCode = EncodingOfSpace(stimulus[2]);
    const IccSideEncoding outCode = EncodingOfSpace(response[2]);

    // The grid has g to the power of in nodes: 17 points on 3 channels make 4913, 9 points on 4
    // channels make 6561.
    int64_t nodes = 1;
    for (int32_t k = 0; k < in; ++k)
        nodes *= g;
    using Channels = std::vector<std::vector<float>>;
    Channels inCurves(static_cast<size_t>(in), std::vector<float>(static_cast<size_t>(m)));
    Channels grid(static_cast<size_t>(out), std::vector<float>(static_cast<size_t>(nodes)));
    Channels outCurves(static_cast<size_t>(out), std::vector<float>(static_cast<size_t>(p)));
    Channels rotation(3, std::vector<float>(3));
    // One running index passes through all three tables, so the loops must keep the element's
    // order: input curves, grid, output curves. For a 3-to-3 byte lut with 17 grid points the grid
    // starts at value 768 (3 x 256) and the output curves at 15507 (768 + 4913 x 3).
    int64_t at = 0;
    for (int32_t k = 0; k < in; ++k)
        for (int32_t j = 0; j < m; ++j)
            inCurves[size_t(k)][size_t(j)] = float(LutValue(tables, wide, at++, inCode, k));
    if (!wide) {
        // A byte grid has 256 values a channel: each decoded once, not once a node.
        std::vector<float> decoded(size_t(out) * 256);
        for (int32_t c = 0; c < out; ++c)
            for (int32_t v = 0; v < 256; ++v)
                decoded[size_t(c) * 256 + size_t(v)] =
                    float(DecodeIccTableValue8(outCode, c, uint8_t(v)));
        // The element stores all output channels of a node together, while the Cube gets one plane
        // per channel, so the values are spread here. The node order is kept as stored, the last
        // input channel varying fastest, which is what kCubeLastAxisFastest declares below.
        for (int64_t n = 0; n < nodes; ++n)
            for (int32_t c = 0; c < out; ++c)
                grid[size_t(c)][size_t(n)] = decoded[size_t(c) * 256 + tables[at++]];
    } else {
        for (int64_t n = 0; n < nodes; ++n)
            for (int32_t c = 0; c < out; ++c)
                grid[size_t(c)][size_t(n)] = float(LutValue(tables, wide, at++, outCode, c));
    }
    for (int32_t c = 0; c < out; ++c)
        for (int32_t j = 0; j < p; ++j)
            outCurves[size_t(c)][size_t(j)] = float(LutValue(tables, wide, at++, outCode, c));
    if (flag != 0) {
        // The matrix is nine s15Fixed16 words from record offset 4, row by row. The planes are per
        // input column, so the indices swap: word 1 (row 0, column 1) goes to rotation[1][0].
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t c = 0; c < 3; ++c) {
                uint32_t word = 0;
                std::memcpy(&word, record + 4 + 4 * (3 * j + c), 4);
                rotation[size_t(c)][size_t(j)] = float(FixedToFloat(int32_t(word), 16));
            }
    }
    // Collects the address of each channel's array. The vectors behind them must neither be
    // resized nor go out of scope until CreateObject has returned.
    auto pointers = [](std::vector<std::vector<float>>& v) {
        std::vector<void*> p;
        for (auto& a : v)
            p.push_back(a.data());
        return p;
    };
    std::vector<void*> inP = pointers(inCurves), gridP = pointers(grid), outP = pointers(outCurves),
                       rotP = pointers(rotation);
    std::vector<int32_t> sides(static_cast<size_t>(in), g);
    const uint32_t planarOn = kCubeStageOn | kCubePlanar;
    AttributeArguments keys;
    keys.Word(kCubeStimulusDimensionKey).Int(in).Word(kCubeResponseDimensionKey).Int(out);
    keys.Word(kCubeItrcLengthKey).Int(m).Word(kCubeItrcTypeKey).Word(planarOn);
    // Without the flag the rotation stage gets length 0, lacks the stage-on bit, and no data key
    // is added for it.
    keys.Word(kCubeIRotationLengthKey).Int(flag != 0 ? 3 : 0);
    keys.Word(kCubeIRotationTypeKey).Word(flag != 0 ? planarOn : kCubePlanar);
    keys.Word(kCubeLutTypeKey).Word(kCubePlanar | kCubeLastAxisFastest);
    keys.Word(kCubeSidesKey).Int(in).Pointer(sides.data());
    keys.Word(kCubeLutLengthKey).Int(-1);
    keys.Word(kCubeOtrcLengthKey).Int(p).Word(kCubeOtrcTypeKey).Word(planarOn);
    keys.Word(kCubeStimulusMinimaKey).Int(in).Pointer(inLo.data());
    keys.Word(kCubeStimulusMaximaKey).Int(in).Pointer(inHi.data());
    keys.Word(kCubeResponseMinimaKey).Int(out).Pointer(outLo.data());
    keys.Word(kCubeResponseMaximaKey).Int(out).Pointer(outHi.data());
    if (flag != 0) keys.Word(kCubeIRotationDataKey).Int(3).Pointer(rotP.data());
    keys.Word(CubeStageDataKey(kCubeInputCurves)).Int(in).Pointer(inP.data());
    keys.Word(CubeStageDataKey(kCubeGrid)).Int(out).Pointer(gridP.data());
    keys.Word(CubeStageDataKey(kCubeOutputCurves)).Int(out).Pointer(outP.data());
    AttributeList list = keys.List();
    kroobject parent{};
    parent.context = context;
    CreateObject(&parent, kCubeTypeId, cube, &list);
    ColorInfo* ci = MemberInfo(cube);
    StampImportVersion(ci);
    ci->infoCode = info;
    // The codes go in after creation, because MemberInfo needs the Cube's data to exist.
    ci->stimulusCodes[kColorInfoClassCode] = stimulus[0];
    ci->stimulusCodes[kColorInfoModeCode] = stimulus[1];
    ci->stimulusCodes[kColorInfoSpaceCode] = stimulus[2];
    ci->responseCodes[kColorInfoClassCode] = response[0];
    ci->responseCodes[kColorInfoModeCode] = response[1];
    ci->responseCodes[kColorInfoSpaceCode] = response[2];
}

namespace {

// The tone curves of a matrix/TRC set, one per channel on one count: the longest table, or a
// gamma each when all are gammas. Direction 0 maps device percents to linear ones, 1 back.
void BuildTrcCurves(kroobject* tag, kroobject* curves, const IccTagData* const* trc,
                    int32_t channels, int32_t direction, uint32_t infoCode) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    uint32_t count = 0;
    for (int32_t k = 0; k < channels; ++k)
        count = std::max(count, CurveCount(trc[k]));
    // With no usable curve no table is created and the handle is left as it was; the matrix is
    // still built by the caller. Past this line trc[0] is not null, which the fallback further
    // down relies on.
    if (count < 1 || trc[0] == nullptr) return;
    if (count == 1) {
        CreateImportTable(curves, channels, 0, 1, context);
        TableData* t = TableDataOf(curves);
        for (int32_t k = 0; k < channels; ++k) {
            double gamma = 2.2;
            if (CurveCount(trc[k]) == 1) gamma = CurveEntry(*trc[k], 0) / 256.0;
            // Zero is refused before the reciprocal below would divide by it.
            if (gamma == 0) RaiseError(kKroErrorSyntax, context);
            // The way back is the reciprocal gamma: a stored 512 gives 2.0 in direction 0 and 0.5
            // in direction 1.
            t->stimulusArrays[k][0] = float(direction == 0 ? gamma : 1.0 / gamma);
        }
    } else {
        // The channels share one length, so shorter curves and gammas are resampled at the longest
        // curve's count: beside a 1024-entry table, a gamma is evaluated at 1024 points.
        CreateImportTable(curves, channels, channels, int32_t(count), context);
        TableData* t = TableDataOf(curves);
        for (int32_t k = 0; k < channels; ++k) {
            // A missing curve borrows from a neighbour: channel 2 takes channel 1's, channel 1
            // takes channel 0's, and if that is missing too, channel 0's serves.
            const IccTagData* curve = trc[k] != nullptr ? trc[k] : trc[k == 2 ? 1 : 0];
            if (curve == nullptr) curve = trc[0];
            for (uint32_t i = 0; i < count; ++i) {
                const double tIn = double(i) / double(count - 1);
                const double device = tIn * 100.0;
                const double linear = CurveAt(*curve, tIn, context);
                // Both directions hold the same pairs with the sides exchanged, so the inverse
                // needs no solving. With gamma 2 the middle pair is device 50 and linear 25:
                // direction 0 maps 50 to 25, direction 1 maps 25 to 50.
                TableArray(t, direction == 0, k)[i] = float(device);
                TableArray(t, direction != 0, k)[i] = float(linear);
            }
        }
    }
    ColorInfo* ci = MemberInfo(curves);
    ci->infoCode = infoCode;
    // Both sides carry the device's codes, since the curves change the values of the channels but
    // not their space.
    ci->stimulusCodes[kColorInfoClassCode] = d->deviceClass;
    ci->responseCodes[kColorInfoClassCode] = d->deviceClass;
    ci->stimulusCodes[kColorInfoSpaceCode] = d->signalSpace;
    ci->responseCodes[kColorInfoSpaceCode] = d->signalSpace;
}

// The set's Matrix3x3 from its nine elements (row-major, output row by input column).
void CreateSetMatrix(kroobject* tag, TransformSet* set, const double e[9], uint32_t infoCode) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    AttributeArguments keys;
    keys.Word(kMatrixElementsKey);
    for (int32_t k = 0; k < 9; ++k)
        keys.Double(e[k]);
    AttributeList list = keys.List();
    kroobject parent{};
    parent.context = context;
    CreateObject(&parent, kMatrix3x3TypeId, &set->matrix, &list);
    ColorInfo* mi = MemberInfo(&set->matrix);
    StampImportVersion(mi);
    mi->infoCode = infoCode;
    mi->stimulusCodes[kColorInfoClassCode] = d->deviceClass;
    mi->stimulusCodes[kColorInfoSpaceCode] = d->signalSpace;
    mi->responseCodes[kColorInfoClassCode] = device_class::kSystem;
    // The response space is read from the set, so callers assign set->space before they call this.
    mi->responseCodes[kColorInfoSpaceCode] = set->space;
}

} // namespace

void BuildMatrixTrcTransform(kroobject* tag, TransformSet* set, const IccTagData* xyz[3],
                             const IccTagData* trc[3], int32_t direction) {
    LibraryContext* context = tag->context;
    set->space = color_space::kXYZ;
    // A matrix set is three channels each way; a load that reads one direction only (a
    // selector) sets no model up afterwards, so the counts are the set's own.
    set->inChannels = set->outChannels = 3;
    const uint32_t infoCode = direction == 0 ? 2 : 3;
    BuildTrcCurves(tag, direction == 0 ? &set->inputCurves : &set->outputCurves, trc, 3, direction,
                   infoCode);
    // Colorant k fills column k, its X, Y and Z going to rows 0 to 2. A missing colorant leaves
    // its word at 0 and so gives a zero column.
    double e[9];
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t r = 0; r < 3; ++r) {
            uint32_t word = 0;
            if (xyz[k] != nullptr)
                std::memcpy(&word, static_cast<const uint8_t*>(xyz[k]->record) + 4 * r, 4);
            e[3 * r + k] = FixedToFloat(int32_t(word), 16);
        }
    // Scales each row so that device 100, 100, 100 lands exactly on the D50 white, whatever
    // rounding the colorants carry. An entry of 0.25 in a row summing to 0.5 becomes 0.005 x
    // white; the row then sums to 0.01 x white, and 100 percent on all channels gives the white
    // itself. A zero sum could not be scaled and is raised as singular.
    for (int32_t r = 0; r < 3; ++r) {
        const double sum = e[3 * r] + e[3 * r + 1] + e[3 * r + 2];
        if (sum == 0) RaiseError(kKroErrorSingularMatrix, context);
        for (int32_t k = 0; k < 3; ++k)
            e[3 * r + k] = e[3 * r + k] * 0.01 / sum * kD50White[r];
    }
    CreateSetMatrix(tag, set, e, infoCode);
    // The elements always describe device to XYZ; for the way back the finished matrix is
    // inverted, so both directions come from the same scaled numbers.
    if (direction == 1) InvertMatrix3x3InPlace(&set->matrix);
}

void BuildGrayTrcTransform(kroobject* tag, TransformSet* set, const IccTagData* trc, uint32_t pcs,
                           int32_t direction) {
    // One channel: the grey curve, then the grey on the PCS's neutral axis. Towards an XYZ PCS
    // the grey is the luminance of the D50 white, towards Lab the lightness; back, the
    // luminance or the lightness alone is the grey.
    const bool lab = pcs == color_space::kLab;
    set->space = lab ? color_space::kLab : color_space::kXYZ;
    set->inChannels = direction == 0 ? 1 : 3;
    set->outChannels = direction == 0 ? 3 : 1;
    const uint32_t infoCode = direction == 0 ? 2 : 3;
    // With a single channel the borrowing between channels never comes into play. If the curve is
    // missing or empty, the set gets its matrix alone.
    const IccTagData* curves[1] = {trc};
    BuildTrcCurves(tag, direction == 0 ? &set->inputCurves : &set->outputCurves, curves, 1,
                   direction, infoCode);
    // Towards the PCS the first column matters, as the grey is the one input; back, the first row,
    // as the grey is the one output. For XYZ, grey 50 gives half the white, and Y 0.5 times 100
    // gives grey 50 again. For Lab, L is channel 0 and already runs 0..100, so a single 1 serves
    // both ways and leaves a and b at 0. The way back is written out because a matrix with one
    // filled column has no inverse.
    double e[9] = {};
    if (lab)
        e[0] = 1.0;
    else if (direction == 0)
        for (int32_t r = 0; r < 3; ++r)
            e[3 * r] = kD50White[r] * 0.01;
    else
        e[1] = 100.0;
    CreateSetMatrix(tag, set, e, infoCode);
}

void BuildNamedColorsFromNcl2(kroobject* tag, kroobject* named, const IccTagData& ncl2) {
    LibraryContext* context = tag->context;
    const auto* record = static_cast<const uint8_t*>(ncl2.record);
    uint32_t count = 0;
    uint32_t device = 0;
    std::memcpy(&count, record + 4, 4);
    std::memcpy(&device, record + 8, 4);
    // The count has to fit the signed argument of the key below, and more than 16 device channels
    // are refused before anything is created.
    if (count > uint32_t(INT32_MAX) || device > 16) RaiseError(kKroErrorLayoutUnsupported, context);
    AttributeArguments keys;
    keys.Word(kNamedColorCountKey).Int(int32_t(count));
    keys.Word(kNamedColorChannelsKey).Int(3);
    keys.Word(kNamedColorStimulusChannelsKey).Int(int32_t(device));
    AttributeList list = keys.List();
    kroobject parent{};
    parent.context = context;
    CreateObject(&parent, kNamedColorsClassId, named, &list);
    NamedColorsData* n = NamedColorsDataOf(named);
    StampImportVersion(&n->info);
    // The element's texts may fill their 32 bytes: each ends at 31 characters at most.
    auto text = [](char* to, const uint8_t* from, size_t room) {
        const size_t len =
            strnlen(reinterpret_cast<const char*>(from), std::min<size_t>(room - 1, 31));
        std::memcpy(to, from, len);
        to[len] = 0;
    };
    text(n->prefix, record + 12, sizeof n->prefix);
    text(n->suffix, record + 44, sizeof n->suffix);
    // An entry is the name, three PCS words and one word per device channel: with 4 device
    // channels, 14 bytes follow the name.
    const uint64_t each = kNamedColorNameBytes + 2 * (3 + uint64_t(device));
    const uint8_t* at = record + kNamedColorHeaderBytes;
    // The PCS values in the encoding of the profile's PCS, the device values with 0xFFFF for 100%.
    kroobject* profile = &ColorTagDataOf(tag)->profile;
    // The tag's Profile must already be in place, because its header tells how the PCS words are
    // encoded; without a loaded profile they are read as Lab. The header holds an ICC signature,
    // hence IccSideEncodingOf rather than EncodingOfSpace.
    const IccSideEncoding pcs =
        profile->typeId == kIccProfileClassId && profile->data != nullptr
            ? IccSideEncodingOf(IccProfileDataOf(profile)->header[kIccHeaderPcs])
            : IccSideEncoding::Lab;
    auto* values = static_cast<float*>(n->values.channelPointers[0]);
    // Without device channels this stays null, and the device loop below then never runs.
    auto* stimulus = device > 0 ? static_cast<float*>(n->stimulus.channelPointers[0]) : nullptr;
    for (uint32_t k = 0; k < count; ++k, at += each) {
        text(n->names + 64 * int64_t(k), at, 64);
        for (int32_t c = 0; c < 3; ++c) {
            uint16_t v = 0;
            std::memcpy(&v, at + kNamedColorNameBytes + 2 * c, 2);
            // The same word means different things by PCS: 0x8000 is 1.0 in XYZ, but 0 on the a or
            // b of Lab.
            values[int64_t(k) * n->values.stride + c] = float(DecodeIccTableValue16(pcs, c, v));
        }
        for (uint32_t c = 0; c < device; ++c) {
            uint16_t v = 0;
            // The 6 bytes skipped after the name are the three PCS words.
            std::memcpy(&v, at + kNamedColorNameBytes + 6 + 2 * c, 2);
            stimulus[int64_t(k) * n->stimulus.stride + c] =
                float(DecodeIccTableValue16(IccSideEncoding::Device, c, v));
        }
    }
}

} // namespace kro
