// The EPS and DCS writer's state: the ten options, the streams, the output buffer and what the
// header, the data, the plates, the preview and the embedded sections share between the open,
// the blocks of rows and the close.
#ifndef KRO311_IMAGEFILE_EPS_EPS_WRITER_STATE_H
#define KRO311_IMAGEFILE_EPS_EPS_WRITER_STATE_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/storage/stream.h"
#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

struct EpsPreview;

enum EpsOption : int32_t {
    kEpsOptionEncoding = 1, // 1 hex digits; any other value binary bytes
    kEpsOptionSpare2 = 2,
    kEpsOptionPreview = 3,           // 1 none; 2 TIFF behind the binary header; else not stored
    kEpsOptionPreviewResolution = 4, // dpi
    kEpsOptionPlatesInside = 5,      // 1 plates after the main header; else separate files
    kEpsOptionNoComposite = 6,       // 1 the DCS main file holds no image of its own
    kEpsOptionChannelRows = 7,       // stored; the rows are written channel row by channel row
    kEpsOptionSpare8 = 8,
    kEpsOptionPreviewEvaluator = 9, // an Evaluator handle's address, or 0
    kEpsOptionProfile = 10,         // a ColorTag whose ICC profile goes into the file
};

constexpr int32_t kEpsOptionWords = 9;
constexpr std::array<intptr_t, kEpsOptionWords> kEpsOptionDefaults = {2, 8, 2, 72, 1, 1, 1, 0, 0};

constexpr int32_t kEpsBufferBytes = 30000;
constexpr int32_t kEpsHexLineLength = 64;
constexpr int32_t kDcsWriterPlates = 6;

// One ink plate of a DCS file: a grey EPS of its own, a temporary when it ends up inside the
// main file.
struct DcsPlateOutput {
    Stream* stream = nullptr;
    std::string path;
    int32_t hexColumn = 0;
    int64_t size = 0; // the finished plate file's length
};

struct EpsWriterState {
    std::array<intptr_t, kEpsOptionWords> options = kEpsOptionDefaults;
    int32_t format = 0; // 3 EPS, 4 DCS

    Stream* mainStream = nullptr;
    std::string path;           // the output file; empty for a caller's stream
    int32_t hexColumn = 0;      // of the main stream
    bool greyBand = false;      // every row also carries a grey version of the image
    int32_t pictureStrings = 0; // row strings the main prolog defines

    std::vector<uint8_t> buffer; // the output buffer
    size_t fill = 0;

    bool opened = false; // false while only prepared with a source's sections
    bool firstWrite = true;
    int32_t firstBlockRows = 0;
    bool headerWritten = false;
    bool failed = false;
    int32_t failedCode = 0; // the code the failed write raised
    int64_t rowsWritten = 0;
    std::string creationDate;
    std::string title;

    // The image as opened: the colour channels only (a wider descriptor is reduced).
    ImageBufferDescriptor working{};
    int32_t channels = 0;

    std::vector<DcsPlateOutput> plates;
    std::unique_ptr<EpsPreview> preview;
    uint32_t reservedPreview = 0; // R
    uint32_t actualPreview = 0;   // A
    bool previewSpaceReserved = false;

    std::unique_ptr<kroobject> profileTag; // option 10
    std::vector<uint8_t> profileBytes;     // its ICC profile, made at the first header
    bool profileSerialized = false;
    // A SavedSections block of a source EPS or DCS file, handed over before the open.
    std::vector<uint8_t> savedSections;

    EpsWriterState();
    ~EpsWriterState();
    EpsWriterState(const EpsWriterState&) = delete;
    EpsWriterState& operator=(const EpsWriterState&) = delete;

    intptr_t Option(int32_t number) const { return options[size_t(number - 1)]; }
    bool IsDcs() const;
    bool Hex() const { return Option(kEpsOptionEncoding) == 1; }
    bool PlatesInside() const { return Option(kEpsOptionPlatesInside) == 1; }
    // Whether the main file carries the image itself (every EPS; a DCS file only with option 6
    // not 1).
    bool WritesComposite() const;
    // A DCS file whose plates go inside the main file writes its header at close.
    bool HeaderDeferred() const { return IsDcs() && PlatesInside(); }
};

// The StateHandle of an ImageFile whose State is an EpsWriterState (the readers of the same
// formats keep states of their own there).
extern const char kEpsWriterStateMark;

// The writer state of an ImageFile open for writing in format 3 or 4; 13 otherwise.
EpsWriterState* EpsWriterStateOf(ImageFile* file, LibraryContext* context);

// One channel's row bytes: ceil(w x bits / 8).
int64_t EpsRowBytes(int64_t width, int32_t bits);

} // namespace kro

#endif
