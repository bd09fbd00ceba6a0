// The ColorRendering resource of a printer: a fixed CIE rendering dictionary from XYZ to
// L*a*b* and a RenderTable sampled from the tag's PCS-to-device direction on a Lab grid.
#include <cstdio>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "kro311/profiles/exports/postscript_resources.h"

namespace kro {
namespace {

namespace cs = color_space;

constexpr const char* kRenderingDictionary =
    "\n/TransformPQR\n"
    "[{5 1 roll pop exch pop 0 get exch 0 get div mul}\n"
    " {5 1 roll pop exch pop 1 get exch 1 get div mul}\n"
    " {5 1 roll pop exch pop 2 get exch 2 get div mul}]\n"
    "\n/MatrixPQR\n"
    "[1 0 0\n 0 1 0\n 0 0 1]\n"
    "\n/RangePQR\n"
    "[0 1 0 1 0 1]\n"
    "\n/WhitePoint\n"
    "[0.96402 1.0 0.82436]\n"
    "\n/BlackPoint\n"
    "[0.0 0.0 0.0]\n"
    "\n/MatrixLMN\n"
    "[1 0 0\n 0 1 0\n 0 0 1]\n"
    "\n/EncodeLMN\n"
    "[{0.96402 div dup 0.008856 gt {1 3 div exp} {7.787 mul 16 116 div add} ifelse}\n"
    " {dup 0.008856 gt {1 3 div exp} {7.787 mul 16 116 div add} ifelse}\n"
    " {0.82436 div dup 0.008856 gt {1 3 div exp} {7.787 mul 16 116 div add} ifelse}]\n"
    "\n/RangeLMN\n"
    "[0.0 1.0 0.0 1.0 0.0 1.0]\n"
    "\n/MatrixABC\n"
    "[0  1  0\n 1 -1  1\n-1  0  0]\n"
    "\n/EncodeABC\n"
    "[{200 mul}\n"
    " {500 mul}\n"
    " {1.16 mul 0.16 sub dup 0 le {pop 0} {1.0 exp} ifelse}]\n"
    "\n/RangeABC\n"
    "[-127.5 127.5 -127.5 127.5 0.0 1.0]\n"
    "\n/RenderTable\n";

// The table's axes are those of the encoded ABC: A is b*, B is a*, C is L*. The Lab grid's
// first axis is L and its first axis runs fastest, so the node data in their own order are
// the strings of A with C fastest inside.
void WriteRenderTable(PostScriptWriter& out, kroobject* tag, int32_t m) {
    LibraryContext* context = tag->context;
    TemporaryObject grid(context);
    CreateSamplingTarget(tag, cs::kLab, 0, &grid.object);
    if (grid.object.typeId != kTable4dTypeId) RaiseError(kKroErrorNoDataBlock, context);
    Table4dData* d = Table4dDataOf(&grid.object);
    d->info.responseCodes[kColorInfoSpaceCode] = cs::kLab;
    const int32_t nl = d->stimuliNumbers[0];
    const int32_t na = d->stimuliNumbers[1];
    const int32_t nb = d->stimuliNumbers[2];
    ProgressPhase phase;
    BeginProgress(&phase, nl * na * nb + 3, context);
    SamplingRequest request{};
    request.directionCode = 0x1003;
    SampleColorTag(&grid.object, tag, &request);
    StepProgress(context);
    SetObjectAttributes(3, &grid.object, kByteEntriesKey, int32_t{kTable4dBytes});
    d = Table4dDataOf(&grid.object);
    if (d == nullptr || d->packedData == nullptr || d->responseDimension < m)
        RaiseError(kKroErrorNoDataBlock, context);
    StepProgress(context);
    out.Text("[");
    out.Code(nb);
    out.Code(na);
    out.Code(nl);
    out.Text("[\n");
    std::vector<uint8_t> bytes;
    for (int32_t b = 0; b < nb; ++b) {
        bytes.clear();
        for (int32_t a = 0; a < na; ++a)
            for (int32_t l = 0; l < nl; ++l) {
                const int32_t positions[4] = {l, a, b, 0};
                const int64_t node = Table4dNodeIndex(*d, positions);
                for (int32_t c = 0; c < m; ++c)
                    bytes.push_back(d->packedData[int64_t{c} * d->arrayLength + node]);
            }
        out.Text("<\n");
        out.BeginHex();
        out.Hex(bytes);
        out.Text(">\n");
    }
    out.Text("]\n");
    char channels[16];
    std::snprintf(channels, sizeof channels, "%d\n", m);
    out.Text(channels);
    for (int32_t c = 0; c < m; ++c)
        out.Text("{}");
    out.Text("]\n");
    StepProgress(context);
    EndProgress(&phase, context);
}

} // namespace

void WriteColorRenderingResource(kroobject* tag, const std::string& name, PostScriptWriter& out) {
    LibraryContext* context = tag->context;
    const uint32_t space = ColorTagDataOf(tag)->signalSpace;
    int32_t m = 0;
    if (space == cs::kRGB || space == cs::kCMY) m = 3;
    if (space == cs::kCMYK) m = 4;
    // A rendering dictionary without its table would be no resource at all.
    if (m == 0) RaiseError(kKroErrorLayoutUnsupported, context);
    WriteResourceHeader(out, name, kColorRenderingResource, PostScriptDate());
    out.Text(kRenderingDictionary);
    WriteRenderTable(out, tag, m);
    out.Text(">>\n/" + name + " exch /ColorRendering defineresource pop\n%%EndResource\n");
}

} // namespace kro
