// The text of an EPS stream around its image data.
#include "kro311/imagefile/eps/eps_header.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/imagefile/eps/eps_format.h"
#include "kro311/imagefile/eps/eps_preview.h"
#include "kro311/imagefile/eps/eps_sections.h"

namespace kro {
namespace {

// Builds the PostScript around an image: comments, a prolog that draws the rows, and the trailer.
// WriteEpsHeader gathers the text in one string, and the Append helpers depend on their order: for
// several channels AppendDeviceTests defines hascolor, AppendTransferTests uses it to set band,
// and later procedures choose by band what to draw. Band 0 is full colour, 1 to 4 a cyan, magenta,
// yellow or black separation, 5 a grey device, 6 a blank plate. The image rows follow the header,
// and WriteEpsTrailer closes what it opened.
constexpr const char* kCrLf = "\r\n";
// With CR LF this makes the 80 bytes that the offsets in WriteEpsHeader count per plate line.
constexpr size_t kPlateLineText = 78;

// Lines of text, each ended by CR LF.
class EpsText {
  public:
    explicit EpsText(std::string* text) : text_(text) {}
    void Line(const std::string& line) {
        *text_ += line;
        *text_ += kCrLf;
    }
    void Lines(std::initializer_list<const char*> lines) {
        for (const char* line : lines)
            Line(line);
    }

  private:
    std::string* text_;
};

std::string Format(const char* format, auto... values) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, values...);
    return std::string(buffer, size_t(std::max(n, 0)));
}

bool IsLab(uint32_t cs) {
    return IsLabEncoding(cs);
}

// The colour space of the image dictionary, chosen once per file.
void AppendColorSpace(uint32_t cs, int32_t n, EpsText& out) {
    // AppendTransferTests leaves band undefined for one channel, so this branch must not ask for
    // it.
    if (n == 1) {
        out.Lines({"level2 {", "/DeviceGray", "setcolorspace} if"});
        return;
    }
    if (!IsLab(cs)) {
        const char* device = cs == color_space::kCMYK  ? "/DeviceCMYK"
                             : cs == color_space::kRGB ? "/DeviceRGB"
                                                       : "/DeviceGray";
        out.Line(std::string("level2 {band 0 eq {") + device + "} {/DeviceGray} ifelse");
        out.Line("setcolorspace} if");
        return;
    }
    out.Line("level2 {band 0 eq {");
    // Lab to XYZ: DecodeABC gives (L + 16) / 116, a / 500 and b / 200, the matrix adds the second
    // to the first and subtracts the third from it, and DecodeLMN cubes each result, or takes a
    // straight line below 6/29, and scales by the white point. L = 100 with a and b at 0 gives 1
    // up to that scaling, so exactly the white point.
    out.Lines({"[/CIEBasedABC 5 dict begin", "/RangeABC [0 100 -128 127 -128 127] def",
               "/DecodeABC [{16 add 116 div} bind", "{500 div} bind {200 div} bind] def",
               "/MatrixABC [1 1 1 1 0 0 0 0 -1] def", "/DecodeLMN [",
               "{dup 6 29 div ge {dup dup mul mul}", "{4 29 div sub 108 841 div mul}",
               "ifelse 0.9505 mul} bind", "{dup 6 29 div ge {dup dup mul mul}",
               "{4 29 div sub 108 841 div mul}", "ifelse} bind",
               "{dup 6 29 div ge {dup dup mul mul}", "{4 29 div sub 108 841 div mul}",
               "ifelse 1.0890 mul} bind", "] def", "/WhitePoint [0.9505 1 1.0890] def",
               "currentdict end]"});
    out.Line("} {/DeviceGray} ifelse");
    out.Line("setcolorspace} if");
}

void AppendDeviceTests(EpsText& out) {
    // The name waits on the stack while the tests leave true or false above it for the closing
    // def. statusdict is asked only where deviceinfo is absent; a device with neither counts as
    // having no colour.
    out.Lines({"/hascolor", "/deviceinfo where", "{pop deviceinfo /Colors known",
               "{deviceinfo /Colors get exec 1 gt}", "{false} ifelse}", "{/statusdict where",
               "{pop statusdict /processcolors known", "{statusdict /processcolors get exec 1 gt}",
               "{false} ifelse}", "{false} ifelse}", "ifelse", "def"});
}

void AppendTransferTests(bool multi, EpsText& out) {
    // The end in WriteEpsTrailer closes this dictionary. Operators are taken from systemdict, so
    // later code reaches them even where image or settransfer is redefined. A transfer function
    // with the same value at 0 and 1 can show no picture, hence blank; one whose value at 0 is the
    // higher is a negative.
    out.Lines(
        {"40 dict begin", "/_image systemdict /image get def",
         "/_setgray systemdict /setgray get def", "/_currentgray systemdict /currentgray get def",
         "/_settransfer systemdict /settransfer get def",
         "/_currenttransfer systemdict /currenttransfer get def", "/blank 0 _currenttransfer exec",
         "1 _currenttransfer exec eq def", "/negative blank", "{0 _currenttransfer exec 0.5 lt}",
         "{0 _currenttransfer exec 1 _currenttransfer exec gt}", "ifelse def",
         "/inverted? negative def", "/level2 systemdict /languagelevel known",
         "{languagelevel 2 ge} {false} ifelse def"});
    if (!multi) return;
    // Sets each pure ink and reads back the grey. While a black plate is made only the fourth ink
    // shows, so the values are 0 0 0 1 and band becomes 4; an ordinary colour device gives 0.3
    // 0.59 0.11 1, which matches none. foureq uses up four values, so four copies and the original
    // serve the five tests.
    out.Lines({"/foureq {4 index eq 8 1 roll", "4 index eq 8 1 roll", "4 index eq 8 1 roll",
               "4 index eq 8 1 roll", "pop pop pop pop and and and} def",
               "hascolor {/band 0 def} {/band 5 def} ifelse", "/setcmykcolor where {pop",
               "1 0 0 0 setcmykcolor _currentgray 1 exch sub",
               "0 1 0 0 setcmykcolor _currentgray 1 exch sub",
               "0 0 1 0 setcmykcolor _currentgray 1 exch sub",
               "0 0 0 1 setcmykcolor _currentgray 1 exch sub", "4 {4 copy} repeat",
               "1 0 0 0 foureq {/band 1 store} if", "0 1 0 0 foureq {/band 2 store} if",
               "0 0 1 0 foureq {/band 3 store} if", "0 0 0 1 foureq {/band 4 store} if",
               "0 0 0 0 foureq {/band 6 store} if} if", "blank {/band 6 store} if"});
}

void AppendImageProcedures(int32_t n, EpsText& out) {
    // The level 1 image operator takes no dictionary, so image2 unpacks it and tells the colour
    // count by the length of Decode: 2 is one channel, 6 is RGB and 8 is CMYK, the last two
    // through colorimage with one source per channel.
    out.Line("/image2 level2 {/image load def} {{begin");
    out.Line("Width Height BitsPerComponent ImageMatrix");
    if (n == 1) {
        out.Line("/DataSource load image end} def} ifelse");
    } else {
        out.Lines({"Decode length 2 eq", "{/DataSource load image} if", "Decode length 6 eq",
                   "{DataSource 0 get DataSource 1 get DataSource 2 get", "true 3 colorimage} if",
                   "Decode length 8 eq", "{DataSource 0 get DataSource 1 get",
                   "DataSource 2 get DataSource 3 get", "true 4 colorimage} if", "end} def} ifelse",
                   "/_image2 level2 {/_image load def} {{begin",
                   "Width Height BitsPerComponent ImageMatrix",
                   "/DataSource load _image end} def} ifelse"});
    }
    // Leaves the procedure open; AppendBeginImageBody fills it and WriteEpsHeader adds the closing
    // brace.
    out.Line("/beginimage {");
}

void AppendBeginImageBody(uint32_t cs, EpsText& out) {
    if (cs == color_space::kBW || cs == color_space::kGray) {
        out.Line("image2");
    } else if (cs == color_space::kRGB || IsLab(cs)) {
        // RGB and Lab are not split into inks, so on a separation the picture goes to the black
        // plate alone, band 4. Other plates get a constant transfer function that leaves them
        // blank, yet still run _image2, so that the image bytes are read and not taken for
        // PostScript.
        out.Lines({"band 0 eq band 4 eq or band 5 eq or", "{image2}",
                   "{negative {{pop 0}} {{pop 1}} ifelse", "_settransfer _image2} ifelse"});
    } else if (cs == color_space::kCMYK) {
        // Samples hold ink, where grey drawing expects light, so bands 1 to 4 invert them. The put
        // replaces element 3, dummy, with the current transfer function, so the device's own
        // correction still runs on the inverted value.
        out.Lines({"band 0 eq band 5 eq or", "{image2} if", "band 1 ge band 4 le and",
                   "{{1 exch sub dummy exec} dup 3 _currenttransfer put",
                   "_settransfer _image2} if", "band 6 eq", "{negative {{pop 0}} {{pop 1}} ifelse",
                   "_settransfer _image2} if"});
    }
}

// The reads of one row's strings in which the `drawn`-th (from 1) is left on the stack.
void AppendRowReads(int32_t strings, int32_t drawn, EpsText& out) {
    // A source must read every string of the row, or the next read would start in the wrong
    // channel. With 5 strings and the 2nd drawn, 1, 3, 4 and 5 are popped after reading.
    for (int32_t i = 1; i <= strings; ++i)
        out.Line(Format("picstr%d readdata", i) + (i == drawn ? "" : " pop"));
}

// The data sources; the grey band's string is read only where the stream carries one.
void AppendDataSources(uint32_t cs, bool greyBand, EpsText& out) {
    if (cs == color_space::kBW || cs == color_space::kGray) {
        out.Lines({"/Decode [0 1] def", "/DataSource {picstr1 readdata} def"});
        return;
    }
    if (cs == color_space::kRGB) {
        const int32_t strings = greyBand ? 4 : 3;
        out.Lines({"band 0 eq", "{/Decode [0 1 0 1 0 1] def", "/MultipleDataSources true def",
                   "/DataSource [", "{picstr1 readdata}", "{picstr2 readdata}"});
        // The last colour source also reads and drops the grey row, which leaves the file at the
        // start of the next row's red.
        out.Line(greyBand ? "{picstr3 readdata picstr4 readdata pop}" : "{picstr3 readdata}");
        out.Lines({"] def}", "{/Decode [0 1] def", "/DataSource {"});
        // Without the grey band a grey device draws the green channel.
        AppendRowReads(strings, greyBand ? 4 : 2, out);
        out.Lines({"} def}", "ifelse"});
        return;
    }
    if (cs == color_space::kCMYK) {
        const int32_t strings = greyBand ? 5 : 4;
        out.Lines({"band 0 eq", "{/Decode [0 1 0 1 0 1 0 1] def}", "{/Decode [0 1] def} ifelse",
                   "band 0 eq {", "/MultipleDataSources true def", "/DataSource [",
                   "{picstr1 readdata}", "{picstr2 readdata}", "{picstr3 readdata}"});
        out.Line(greyBand ? "{picstr4 readdata picstr5 readdata pop}" : "{picstr4 readdata}");
        out.Line("] def} if");
        for (int32_t m = 1; m <= 4; ++m) {
            out.Line(Format("band %d eq {", m));
            out.Line("/DataSource {");
            AppendRowReads(strings, m, out);
            out.Line("} def} if");
        }
        out.Lines({"band 5 ge {", "/DataSource {"});
        AppendRowReads(strings, greyBand ? 5 : 4, out);
        out.Line("} def} if");
        return;
    }
    if (IsLab(cs)) {
        // Without level 2 there is no CIE space, so such devices join the separations and draw L
        // alone as grey.
        out.Lines({"band 0 eq level2 and", "{/Decode [0 100 -128 127 -128 127] def",
                   "/MultipleDataSources true def", "/DataSource [", "{picstr1 readdata}",
                   "{picstr2 readdata}", "{picstr3 readdata}", "] def}", "{/Decode [0 1] def",
                   "/DataSource {", "picstr1 readdata", "picstr2 readdata pop",
                   "picstr3 readdata pop", "} def}", "ifelse"});
    }
}

void AppendPlateLines(const EpsWriterState& state, int64_t firstOffset, std::string* text) {
    int64_t offset = firstOffset;
    for (size_t p = 0; p < state.plates.size(); ++p) {
        const DcsPlateOutput& plate = state.plates[p];
        std::string line;
        if (state.PlatesInside()) {
            // Offsets run on from plate to plate: sizes 500 and 700 from 3000 give #3000 500, then
            // #3500 700. The longest name with two 19-digit numbers takes 67 characters, so the
            // resize below cuts nothing off.
            line = Format("%%%%PlateFile: (%s) EPS #%lld %lld", kDcsPlateNames[p],
                          static_cast<long long>(offset), static_cast<long long>(plate.size));
            // Every plate line is 80 bytes, so the header's length does not depend on them.
            line.resize(kPlateLineText, ' ');
            *text += line + kCrLf;
            offset += plate.size;
        } else {
            if (p > 0) *text += kCrLf;
            *text += Format("%%%%PlateFile: (%s) EPS Local ", kDcsPlateNames[p]) +
                     MakePlateFileName(int32_t(p), state.title);
        }
    }
}

} // namespace

int32_t EpsPictureStrings(uint32_t colorSpace, bool greyBand) {
    return GetChannelCountOfColorSpace(colorSpace) + (greyBand ? 1 : 0);
}

// Must agree with what EncodeEpsBytes writes. The 11 is "beginimage" and its line feed. For 33
// bytes in hex c is 66, one line break adds 2, and the count is 79; the c - 1 keeps a full last
// line, as 32 bytes give, from counting a break.
int64_t EpsBinaryByteCount(int64_t dataBytes, bool hex) {
    if (!hex) return 11 + dataBytes;
    int64_t c = 2 * dataBytes;
    return 11 + (c > 0 ? c + 2 * ((c - 1) / kEpsHexLineLength) : 0);
}

std::string SanitizedEpsTitle(const std::string& name) {
    std::string title;
    for (char ch : name) {
        auto u = static_cast<unsigned char>(ch);
        // A control character would end the comment line and start PostScript of its own.
        if (u < 0x20 || u == 0x7f) continue;
        title += ch;
    }
    return title.substr(0, 255);
}

void WriteEpsHeader(EpsWriterState& state, Stream* stream, bool mainFile,
                    const ImageBufferDescriptor& d, LibraryContext* context) {
    const uint32_t cs = d.colorSpace;
    const int32_t n = d.channelCount;
    const int32_t b = d.channel[0].bits;
    const int64_t w = d.fullWidth;
    const int64_t h = d.fullHeight;
    const bool dcsMain = mainFile && state.IsDcs() && cs != color_space::kGray;
    const bool holdsImage = !mainFile || state.WritesComposite();
    const bool greyBand = mainFile && state.greyBand;
    const int32_t k = mainFile ? EpsPictureStrings(cs, greyBand) : 1;
    if (mainFile) state.pictureStrings = k;

    std::string text;
    if (HasSavedLeadingHeader(state)) {
        auto leading = SavedLeadingHeader(state);
        text.assign(leading.begin(), leading.end());
    } else if (mainFile && state.Option(kEpsOptionPreview) == 2) {
        FlushEpsBuffer(state, stream, context);
        ReserveEpsPreviewSpace(state, stream, context);
    }

    const float xRes = d.xResolution > 0 ? d.xResolution : 72.0f;
    const float yRes = d.yResolution > 0 ? d.yResolution : 72.0f;
    const float x = float(w) * 72.0f / xRes;
    const float y = float(h) * 72.0f / yRes;
    // The integer box holds the whole image: rounded outwards (a reader that crops to it would
    // otherwise lose a row or column), less a hair for the float's noise on whole points.
    constexpr double kWholePointNoise = 1e-4;
    // 101 pixels at 300 per inch are 24.24 points and give a box of 25; 24.00002 gives 24.
    const auto urx = static_cast<long>(std::ceil(double(x) - kWholePointNoise));
    const auto ury = static_cast<long>(std::ceil(double(y) - kWholePointNoise));

    std::vector<std::string> lines = {
        "%!PS-Adobe-3.0 EPSF-3.0",
        std::string("%%Creator: Kelm KRO ") + kVersionText,
        "%%Title: " + state.title,
        "%%CreationDate: " + state.creationDate,
        Format("%%%%BoundingBox: %ld %ld %ld %ld", 0L, 0L, urx, ury),
        Format("%%%%HiResBoundingBox: %ld %ld %7.2f %7.2f", 0L, 0L, double(x), double(y)),
        "%%SuppressDotGainCompensation",
    };
    if (cs == color_space::kCMYK || cs == color_space::kHexaChrome)
        lines.emplace_back("%%DocumentProcessColors: Cyan Magenta Yellow Black");
    if (dcsMain && cs == color_space::kHexaChrome) {
        lines.emplace_back("%%DocumentCustomColors: (Orange) (Green)");
        lines.emplace_back("%%CMYKCustomColor: 0 0 0 0 (Orange)");
        lines.emplace_back("%%CMYKCustomColor: 0 0 0 0 (Green)");
        lines.emplace_back("%%RGBCustomColor: 0 0 0 (Orange)");
        lines.emplace_back("%%RGBCustomColor: 0 0 0 (Green)");
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += kCrLf;
        text += lines[i];
    }

    std::string tail = "\r\n%%EndComments\r\n%%BeginProlog\r\n%%EndProlog\r\n%%BeginSetup\r\n"
                       "%%EndSetup\r\n";
    AppendPhotoshopSection(state, d, &tail);
    AppendIccProfileComments(HeldProfileBytes(state, context), &tail);

    if (dcsMain) {
        if (state.PlatesInside()) {
            text += kCrLf;
            const int64_t platesAt = TellStream(stream);
            if (platesAt < 0) RaiseError(kKroErrorWriteFailed, context);
            // The first plate starts where this text ends: the stream's position, the bytes
            // waiting in the buffer, which the flush puts ahead, the text so far, 80 bytes for
            // each plate line, and the tail, which is built earlier so that its length is known.
            int64_t first = platesAt + int64_t(state.fill) + int64_t(text.size()) +
                            int64_t(state.plates.size()) * int64_t(kPlateLineText + 2) +
                            int64_t(tail.size());
            AppendPlateLines(state, first, &text);
        } else {
            text += kCrLf;
            AppendPlateLines(state, 0, &text);
        }
    }
    text += tail;

    if (holdsImage) {
        const int64_t r = EpsRowBytes(w, b);
        const int32_t mode = IsLab(cs) ? 2 : n;
        const bool hex = state.Hex();
        EpsText out(&text);
        // Rows are stored channel row after channel row: the prolog draws them that way.
        out.Line(Format("%%ImageData: %ld %ld %ld %d %d %ld %d \"beginimage\"", long(w), long(h),
                        long(b), mode, greyBand ? 1 : 0, long(r), hex ? 2 : 1));
        out.Line("gsave");
        if (n > 1) AppendDeviceTests(out);
        AppendTransferTests(n > 1, out);
        out.Line("gsave");
        out.Line(Format("/rows %ld def", long(h)));
        out.Line(Format("/cols %ld def", long(w)));
        // Makes the unit square the size of the printed image in points. The resolution goes in
        // times 65536, so its fraction survives in an integer: 300 gives 19660800, and 100 columns
        // become 4718592 / 19660800 * 100 = 24 points.
        out.Line(Format("72 65536 mul %ld div cols mul 72 65536 mul %ld div rows mul scale",
                        long(std::trunc(double(xRes) * 65536.0)),
                        long(std::trunc(double(yRes) * 65536.0))));
        // Placed after the scale, so its coordinates are read in the image's unit square.
        auto clip = SavedClippingPath(state);
        text.append(clip.begin(), clip.end());
        text += kCrLf;
        AppendColorSpace(cs, n, out);
        for (int32_t i = 1; i <= k; ++i)
            out.Line(Format("/picstr%d %ld string def", i, long(r)));
        out.Line(hex ? "/readdata {currentfile exch readhexstring pop} def"
                     : "/readdata {currentfile exch readstring pop} def");
        AppendImageProcedures(n, out);
        AppendBeginImageBody(cs, out);
        out.Lines({"} def", "12 dict begin", "/ImageType 1 def", "/Width cols def",
                   "/Height rows def", "/ImageMatrix [cols 0 0 rows neg 0 rows] def"});
        out.Line(Format("/BitsPerComponent %ld def", long(b)));
        AppendDataSources(cs, greyBand, out);
        // Leaves the image dictionary on the operand stack for beginimage and takes it off the
        // dictionary stack.
        out.Line("currentdict end");
        text += Format("%%%%BeginBinary:    %lld",
                       static_cast<long long>(EpsBinaryByteCount(int64_t(k) * h * r, hex)));
        text += kCrLf;
        // A line feed alone ends the start word: PostScript takes CR LF as one line end, so
        // binary data that began with LF after a CR would lose that byte.
        text += "beginimage\n";
    }
    FlushEpsBuffer(state, stream, context);
    WriteStreamBytes(stream, text.data(), int64_t(text.size()), context);
}

// Undoes the header in reverse: the inner gsave, the 40 dict and the outer gsave. It bypasses the
// buffer, so FlushEpsBuffer must run first or the last rows would land after it.
void WriteEpsTrailer(Stream* stream, LibraryContext* context) {
    static constexpr char kTrailer[] = "\r\n%%EndBinary\r\ngrestore end\r\ngrestore\r\n";
    WriteStreamBytes(stream, kTrailer, int64_t(sizeof kTrailer - 1), context);
}

} // namespace kro
