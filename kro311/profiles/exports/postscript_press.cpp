// The Press resource of a CMYK-to-CMYK table object: four black tables (three flat ones and a
// fixed fourth curve) and the object's cyan, magenta and yellow outputs on a 41-node grid.
#include <algorithm>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/exports/postscript_resources.h"

namespace kro {
namespace {

// Samples the object's colour evaluation over a cube of cyan, magenta and yellow, then writes the
// Press dictionary around the result. All nodes are evaluated into one byte buffer before the
// first line of text goes out, so an evaluation error comes before any output. The buffer's order
// is also the file's order, which lets the table be written as plain slices, one per cyan node.
// The black tables do not come from the object: they depend on the flags alone.
constexpr int32_t kPressNodes = 41;
constexpr int32_t kBlackTableBytes = 256;

constexpr const char* kFourthBlackTable =
    "<000103040607090A0B0D0E10111214151718191B1C1D1F202223242627282A2B2C2E2F30323334\n"
    "363738393B3C3D3F40414244454647494A4B4C4E4F50515354555657595A5B5C5D5F6061626364\n"
    "666768696A6B6C6E6F7071727374757678797A7B7C7D7E7F8081828384858687888A8B8C8D8E8F\n"
    "90919293949595969798999A9B9C9D9E9FA0A1A2A3A4A4A5A6A7A8A9AAABABACADAEAFB0B1B1B2\n"
    "B3B4B5B5B6B7B8B9B9BABBBCBCBDBEBFBFC0C1C2C2C3C4C4C5C6C6C7C8C8C9CACACBCCCCCDCECE\n"
    "CFCFD0D0D1D1D2D3D3D4D5D6D7D7D8D9DADBDCDDDEDFE0E1E1E2E3E4E5E6E6E7E8E9EAEAEBECED\n"
    "EEEFF0F0F1F2F3F4F4F5F6F7F8F8F9FAFAFBFCFDFEFF>\n";

constexpr const char* kSteepFourthBlackTable =
    "<000306090C0F1215181B1E2124272A2D303336393C3F4245484B4D4E4F51525354555758595A5B\n"
    "5D5E5F60616364656667696A6B6C6D6F7071727375767778797B7C7D7E7F81828384858788898A\n"
    "8B8D8E8F90919394959697999A9B9C9D9FA0A1A2A3A5A6A7A8AAABACAEAFB1B2B3B5B6B8B9BABC\n"
    "BDBFC0C1C3C4C6C7C8CACBCCCDCDCECECFCFD0D0D1D1D2D2D3D3D4D4D5D5D6D6D7D7D8D8D9D9DA\n"
    "DADBDBDCDCDDDDDEDEDFDFE0E0E1E1E2E2E3E3E4E4E5E5E6E6E7E7E8E8E9E9EAEAEBEBECECEDED\n"
    "EEEEEFEFF0F0F1F1F2F2F3F3F3F3F4F4F4F5F5F5F6F6F6F6F7F7F7F8F8F8F9F9F9F9FAFAFAFAFB\n"
    "FBFBFBFBFCFCFCFCFCFDFDFDFDFDFEFEFEFEFEFFFFFF>\n";

// Grid position i of the 41 on the object's 0..255 input scale.
float PressInput(int32_t i) {
    // Steps are 6.4 wide: node 20 gives 128 and node 39 gives 249.6. The last node would give 256,
    // past the input scale, so it is set to 255.
    return i < kPressNodes - 1 ? float(i) * 256.0f / float(kPressNodes - 1) : 255.0f;
}

} // namespace

void WritePressBody(kroobject* object, const std::string& name, int32_t flags,
                    PostScriptWriter& out) {
    LibraryContext* context = object->context;
    // Checked before the buffer is allocated, since every node below needs this evaluator.
    if (object->evaluateColor == nullptr) RaiseError(kKroErrorNotEvaluable, context);
    constexpr int64_t kNodes = int64_t{kPressNodes} * kPressNodes * kPressNodes;
    ProgressPhase phase;
    BeginProgress(&phase, 70242, context);
    // The object's cyan, magenta and yellow at each node, clamped to 0..100 and stored as
    // bytes over that range, as an 8-bit three-output table holds them; yellow runs fastest.
    std::vector<uint8_t> cmy(static_cast<size_t>(3 * kNodes));
    // Runs on through all three loops, so node (c, m, y) starts at 3 * ((c * 41 + m) * 41 + y);
    // node (1, 0, 2) starts at byte 5049.
    size_t at = 0;
    for (int32_t c = 0; c < kPressNodes; ++c)
        for (int32_t m = 0; m < kPressNodes; ++m)
            for (int32_t y = 0; y < kPressNodes; ++y) {
                // Black input stays at 0, so the table describes the chromatic inks without black.
                float in[4] = {PressInput(c), PressInput(m), PressInput(y), 0.0f};
                float result[8] = {};
                EvaluateObjectColor(object, 0, 4, reinterpret_cast<intptr_t>(in), 4,
                                    reinterpret_cast<intptr_t>(result));
                // Only the first three results are kept; the black output is dropped.
                for (int32_t k = 0; k < 3; ++k)
                    cmy[at++] = static_cast<uint8_t>(EncodeTable4dValue(
                        std::clamp(result[k], 0.0f, 100.0f), 0.0f, 100.0f, kTable4dBytes));
                StepProgress(context);
            }
    const PostScriptTexts texts = PostScriptTextsOf(context);
    out.Text("%!PS-Adobe-3.0 Resource-Press\n");
    out.Text("%%Copyright: " + texts.copyright + "\n");
    out.Text("%%Creator: " + texts.creator + "\n");
    out.Text("%%CreationDate: " + PostScriptDate() + "\n");
    out.Text("%%LanguageLevel: 2\n%%EndComments\n");
    out.Text("%%BeginResource: Press " + name + "\n");
    // The name is pushed as the key before the dictionary opens, because defineresource at the end
    // takes key, instance and category in that order.
    out.Text("/" + name + "\n<<\t/Name (" + name + ")\n\t/Version (2.0)\n");
    out.Text("\t/BlackTable [\n");
    // The same 256 bytes serve all three flat tables: zeros, with FF in the last place when bit 0
    // is set. The fourth table ends in FF whatever that bit says.
    std::vector<uint8_t> black(kBlackTableBytes, 0);
    if ((flags & 1) != 0) black.back() = 0xff;
    for (int32_t table = 0; table < 3; ++table) {
        out.Text("<");
        out.BeginHex();
        out.Hex(black);
        out.Text(">\n");
    }
    out.Text((flags & 2) != 0 ? kSteepFourthBlackTable : kFourthBlackTable);
    out.Text("]\n\t/CMYTable [\n");
    // One string holds a whole magenta-yellow plane of 5043 bytes, so the string of cyan node 2
    // starts at byte 10086.
    const size_t stringBytes = size_t{3} * kPressNodes * kPressNodes;
    for (int32_t c = 0; c < kPressNodes; ++c) {
        out.Text("<");
        out.BeginHex();
        out.Hex(std::span<const uint8_t>(cmy.data() + c * stringBytes, stringBytes));
        out.Text(">\n");
        StepProgress(context);
    }
    out.Text("]\n>> /Press defineresource pop\n%%EndResource\n");
    EndProgress(&phase, context);
}

} // namespace kro
