// PostScript Level 2 colour resources made from colour tags: the ColorSpace resources of
// scanners, printers and monitors, the ColorRendering dictionary of printers, and the Press
// resource of a CMYK-to-CMYK table object. The pieces the three writers share: the resource
// name, the header lines, hexadecimal strings and the output file that is deleted again when
// anything fails.
#ifndef KRO311_PROFILES_EXPORTS_POSTSCRIPT_RESOURCES_H
#define KRO311_PROFILES_EXPORTS_POSTSCRIPT_RESOURCES_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "kro311/core/storage/stream.h"
#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// Kinds of the resource header.
enum PostScriptResourceKind : int32_t {
    kColorRenderingResource = 1,
    kColorSpaceResource3 = 2,   // a three-channel ColorSpace
    kColorSpaceResource4 = 3,   // a four-channel ColorSpace
    kColorSpaceResourceAbc = 4, // a monitor's CIEBasedABC ColorSpace
};

// The setup-file grids a ColorSpace table is sampled on: InfoCode 5000, the signal space as
// fifth StimulusCodes value, in "setup.311" of the setup folder.
constexpr const char* kPostScriptSetupFile = "setup.311";
constexpr uint32_t kPostScriptGridInfoCode = 5000;

// The texts the resources carry that are settings of the library: the banner comment line, the
// creator and the copyright entries. They come from the library's vendor and identification.
struct PostScriptTexts {
    std::string banner;
    std::string creator;
    std::string copyright;
};
PostScriptTexts PostScriptTextsOf(const LibraryContext* context);

// The resource name of a destination: the file name after the last '/' or '\', with every
// character but a letter, a digit or '_' replaced by '_' (C:\out\My Printer.crd names
// My_Printer_crd).
std::string PostScriptResourceName(std::string_view destination);

// Today's date in universal time, "%d/%m/%Y".
std::string PostScriptDate();

// Text and hexadecimal strings into a stream: bytes as uppercase pairs, 40 to a line.
class PostScriptWriter {
  public:
    PostScriptWriter(Stream* stream, LibraryContext* context)
        : stream_(stream), context_(context) {}
    void Text(std::string_view text);
    // A whole number as the object files write a code value, then one space.
    void Code(int32_t value);
    // Bytes as hexadecimal pairs; a line ends after every 40 bytes of one string. BeginHex
    // starts a string's line count; the caller writes the brackets around it.
    void BeginHex() { lineBytes_ = 0; }
    void Hex(std::span<const uint8_t> bytes);
    void Hex(uint8_t byte) { Hex(std::span<const uint8_t>(&byte, 1)); }
    LibraryContext* context() const { return context_; }

  private:
    Stream* stream_;
    LibraryContext* context_;
    int32_t lineBytes_ = 0;
};

// A handle of the writers' own, released when it goes out of scope.
struct TemporaryObject {
    explicit TemporaryObject(LibraryContext* context) : context(context) {}
    ~TemporaryObject();
    TemporaryObject(const TemporaryObject&) = delete;
    TemporaryObject& operator=(const TemporaryObject&) = delete;
    kroobject object{};
    LibraryContext* context;
};

// The header lines of a resource of the kind (the date comes from the caller so that tests can
// fix it).
void WriteResourceHeader(PostScriptWriter& out, const std::string& name, int32_t kind,
                         const std::string& date);

// Opens the destination for writing and runs the body on it; the stream is closed and the
// path record freed on every way out, and when anything fails (the open, the body or the last
// flush) the partly written file is deleted and the code raised again.
void WriteFileOrDelete(const char* destination, LibraryContext* context,
                       const std::function<void(Stream*)>& body);

// The ColorSpace resource of a scanner, printer or monitor tag (the resource name given).
void WriteColorSpaceResource(kroobject* tag, const std::string& name, PostScriptWriter& out);
// The ColorRendering resource of a printer tag over RGB, CMY or CMYK (else 17).
void WriteColorRenderingResource(kroobject* tag, const std::string& name, PostScriptWriter& out);
// The Press resource of a CMYK-to-CMYK object; flags bit 0 ends the black tables with FF, bit 1
// chooses the steeper fourth black curve.
void WritePressBody(kroobject* object, const std::string& name, int32_t flags,
                    PostScriptWriter& out);

} // namespace kro

#endif
