// The text every PostScript resource of the library shares: its name, the header lines,
// hexadecimal strings, and the output file that a failure removes again.
#include <cctype>
#include <cstdio>
#include <ctime>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/folders.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/profiles/exports/postscript_resources.h"

namespace kro {
namespace {

// A host's text inside a PostScript string: the delimiters and the escape character are
// escaped, so a parenthesis in a vendor name cannot end the string early.
std::string PostScriptStringText(const char* text) {
    std::string out;
    // Null text reads as empty, so the result is an empty string. `A(b)` comes out as `A\(b\)`.
    for (const char* at = text != nullptr ? text : ""; *at != 0; ++at) {
        if (*at == '(' || *at == ')' || *at == '\\') out += '\\';
        out += *at;
    }
    return out;
}

} // namespace

PostScriptTexts PostScriptTextsOf(const LibraryContext* context) {
    const char* vendor = context->vendor != nullptr ? context->vendor : kDefaultVendor;
    const char* identification =
        context->identification != nullptr ? context->identification : kDefaultIdentification;
    PostScriptTexts texts;
    texts.banner = std::string("%% ") + vendor + " colour management";
    texts.creator = PostScriptStringText(identification);
    texts.copyright = "Copyright " + PostScriptStringText(vendor);
    return texts;
}

// Takes what follows the last slash or backslash, extension included: `out/My-Set.icc` gives
// `My_Set_icc`. Replacement is byte by byte, so a two-byte UTF-8 letter becomes two underscores,
// and a destination ending in a separator gives an empty name.
std::string PostScriptResourceName(std::string_view destination) {
    const size_t cut = destination.find_last_of("/\\");
    std::string name(cut == std::string_view::npos ? destination : destination.substr(cut + 1));
    // Only letters, digits and '_' are safe in a PostScript name and inside its strings.
    for (char& c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 || static_cast<unsigned char>(c) > 127)
            c = '_';
    return name;
}

std::string PostScriptDate() {
    char date[32];
    FormatDate(date, sizeof date, static_cast<int64_t>(std::time(nullptr)), "%d/%m/%Y");
    return date;
}

void PostScriptWriter::Text(std::string_view text) {
    WriteStreamBytes(stream_, text.data(), static_cast<int64_t>(text.size()), context_);
}

void PostScriptWriter::Code(int32_t value) {
    char text[16];
    // The trailing space separates consecutive codes. The longest text, `-2147483648 `, is 12
    // characters and fits with its terminator.
    const int length = std::snprintf(text, sizeof text, "%d ", value);
    Text(std::string_view(text, static_cast<size_t>(length)));
}

// Lines break after 40 bytes counted across calls, since lineBytes_ outlives the call. From a
// fresh line, 50 bytes give 80 digits and a newline, then 20 digits with lineBytes_ at 10; the
// next call adds 30 bytes before its break.
void PostScriptWriter::Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    constexpr int32_t kBytesPerLine = 40;
    // Room for 80 digits and the newline; the text is passed by length, so it needs no terminator.
    char line[2 * kBytesPerLine + 1];
    size_t at = 0;
    while (at < bytes.size()) {
        int32_t used = 0;
        while (at < bytes.size() && lineBytes_ < kBytesPerLine) {
            line[used++] = kDigits[bytes[at] >> 4];
            line[used++] = kDigits[bytes[at] & 15];
            ++at;
            ++lineBytes_;
        }
        if (lineBytes_ == kBytesPerLine) {
            line[used++] = '\n';
            lineBytes_ = 0;
        }
        Text(std::string_view(line, static_cast<size_t>(used)));
    }
}

// Leaves the outer `<<` open, and for the colour space kinds the `[` before it too, so the caller
// adds the remaining entries and closes them. Name and date go into PostScript strings unescaped,
// so they must arrive without parentheses or backslashes, as PostScriptResourceName ensures for
// the name.
void WriteResourceHeader(PostScriptWriter& out, const std::string& name, int32_t kind,
                         const std::string& date) {
    const char* k = kind == kColorRenderingResource ? "ColorRendering" : "ColorSpace";
    const PostScriptTexts texts = PostScriptTextsOf(out.context());
    out.Text(std::string("%!PS-Adobe-3.0 Resource-") + k + "\n%%BeginResource: " + k + " " + name +
             "\n\n");
    if (kind == kColorSpaceResource4) out.Text("[/CIEBasedDEFG ");
    if (kind == kColorSpaceResource3) out.Text("[/CIEBasedDEF ");
    if (kind == kColorSpaceResourceAbc) out.Text("[/CIEBasedABC ");
    out.Text("<<\n" + texts.banner + "\n");
    out.Text(std::string("%%") + k + " version " + kVersionText +
             ", Photographic Colormatching.\n");
    out.Text("\n/ResourceInfo <<\n");
    out.Text("\t/Name\t\t(" + name + ")\n\t/Version\t(3.9)\n");
    out.Text("\t/Date\t\t(" + date + ")\n");
    out.Text("\t/Creator\t(" + texts.creator + ")\n");
    out.Text("\t/Copyright\t(" + texts.copyright + ")\n");
    out.Text(">>\n");
    out.Text("\n/ColorRenderingType 1\n");
}

TemporaryObject::~TemporaryObject() {
    // A zero typeId marks a handle that holds no object, so there is nothing to release.
    if (object.typeId != 0) ReleaseObject(&object, context);
}

void WriteFileOrDelete(const char* destination, LibraryContext* context,
                       const std::function<void(Stream*)>& body) {
    // Checked before the path is made, so this error has nothing to clean up.
    if (destination == nullptr || *destination == 0) RaiseError(kKroErrorBadArgument, context);
    PathName* path = NewPathName(destination, context);
    Stream* stream = nullptr;
    // Stays false when the open itself fails, so a file already at the destination is not deleted
    // for it.
    bool opened = false;
    RunWithCleanup(
        context,
        [&] {
            stream = OpenFileStream(path, kOpenWrite, context, true);
            opened = true;
            body(stream);
            // The member is cleared before the close: if closing raises, the cleanup does not get
            // the same stream a second time, yet still deletes the file.
            Stream* written = stream;
            stream = nullptr;
            CloseWrittenStream(written, context);
        },
        [&] {
            // Saved first and put back last, because closing and deleting may change the context's
            // code and the caller needs the error that started the cleanup.
            const int32_t code = ContextErrorCode(context);
            // Closed before the delete, as some platforms refuse to delete an open file.
            CloseStream(stream, context);
            // The file is ours from the open on; a delete that fails cannot change the code.
            if (opened) RunInFrame(context, [&] { DeletePathFile(path, context); });
            FreePathName(path, context);
            SetContextErrorCode(context, code);
        });
    // Frees the path after success; after a failure the cleanup has done it.
    FreePathName(path, context);
}

} // namespace kro
