// kro311: colour management and image processing library.
//
// A host obtains one interface object with GetKROInstance, does all its work through the
// object's virtual operations and hands it back with FreeKROInstance. Operations answer 0 on
// success and 1 on failure (queries answer their value); the error code of the last failure is
// read with GetLastError. No C++ exception ever leaves the library.
//
// Argument words on x86-64: every operation takes its real C++ types. Object handles are
// `kroobject*`, texts `const char*`, out values pointers, numbers int32_t, and the variadic
// attribute lists take one argument per value: keys and integers as int32_t (or uint32_t),
// texts and handles as pointers, float and double values as double (the C promotion). The
// count of a list counts arguments, one per value whatever its width.
#ifndef KRO311_KRO311_H
#define KRO311_KRO311_H

// The header's inline helpers use C++17 (if constexpr, fold expressions, inline variables).
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "kro311.h needs C++17 or later: compile the host with -std=c++17 (or newer)"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kro311_names.h"

#if defined(KRO311_BUILDING_LIBRARY)
#define KRO311_EXPORT __attribute__((visibility("default")))
#else
#define KRO311_EXPORT
#endif

struct AttributeList;
struct LibraryContext;

// Records that operations and method slots take by pointer; each is completed by the part of
// the library that owns it. AttributeList is the cursor over an attribute list's argument
// slots (one 64-bit slot per argument) together with the number of arguments left.
struct ArrayDescriptor;
struct FilterBufferPair;
struct ImageAnalysisParameters;
struct ImageFile;
struct NegativeCorrection;
struct ObjectIo;
struct TransformChainItem;

// Host callbacks (library keys ProgressCallback, ErrorCallback, CancelCallback). The first
// argument is the CallbackData word. Results of the progress and error callbacks are ignored;
// a non-zero result of the cancel callback cancels the running operation (kKroErrorCancelled).
using KROProgressCallback = int32_t (*)(void* callbackData, int32_t position, int32_t total);
using KROErrorCallback = int32_t (*)(void* callbackData, int32_t errorCode);
using KROCancelCallback = int32_t (*)(void* callbackData);

// The handle of every object, the library itself included. It lives in caller storage; creating
// or loading an object fills it, DestroyObject empties it. The fields keep the order of the
// original 80-byte record; with 64-bit pointers the record is 152 bytes on x86-64.
struct kroobject {
    uint32_t typeId;  // class number in bits 20-27; 0 for an empty handle
    void* data;       // private data block, or null
    int32_t dataSize; // size of the block as the class declared it
    LibraryContext* context;
    int32_t lockCount;
    int32_t flags; // class-defined (storage mode of tables)

    int32_t (*create)(kroobject* object, AttributeList* list);
    void (*destroy)(kroobject* object);
    void (*prepare)(kroobject* object);
    void (*unprepare)(kroobject* object);
    void (*copy)(kroobject* source, kroobject* target);
    void (*clear)(kroobject* object);
    void (*set)(kroobject* object, AttributeList* list);
    uint32_t (*get)(kroobject* object, uint32_t* currentKey, AttributeList* list);
    void (*read)(kroobject* object, ObjectIo* io);
    void (*write)(kroobject* object, ObjectIo* io);
    int32_t (*evaluateColor)(kroobject* object, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                             intptr_t a5);
    void (*evaluateBuffers)(kroobject* object, int32_t flags, ArrayDescriptor* input,
                            ArrayDescriptor* output);
    int32_t (*applyToImage)(kroobject* object, intptr_t a1, intptr_t a2, intptr_t a3);

    void* lockedData; // the data block's address while it is locked
};

// One link of a transform chain: the transform and whether it runs (0 = passed over).
struct TransformChainItem {
    kroobject transform;
    int32_t enabled;
};

constexpr int kKroObjectSize = 152;
static_assert(sizeof(kroobject) == kKroObjectSize, "kroobject layout changed");

// The descriptive header at the start of most objects' data, and the record hosts read and
// write with GetColorInfo and PutColorInfo: exactly 1288 bytes, no gaps. Texts hold at most
// 127 characters and a NUL (the version at most 7). Codes are keyword codes or plain numbers,
// 0 when unset.
constexpr int kColorInfoTextSize = 128;
constexpr int kColorInfoVersionSize = 8;
constexpr int kColorInfoCodeCount = 5;
// The slots of a code group. A stimulus, through or response group holds the device class
// first, the mode fourth and the colour space fifth; the general group a code group first
// (RenderStyle) and its value fifth; the use group a profile header's checksum fifth. Other
// slots carry meanings of the objects that use them.
constexpr int kColorInfoClassCode = 0;
constexpr int kColorInfoModeCode = 3;
constexpr int kColorInfoSpaceCode = 4;
constexpr int kColorInfoGroupCode = 0;
constexpr int kColorInfoGroupValueCode = 4;
constexpr int kColorInfoChecksumCode = 4;

struct ColorInfo {
    char objectVersion[kColorInfoVersionSize];
    char info[kColorInfoTextSize];
    char creator[kColorInfoTextSize];
    char comment[kColorInfoTextSize];
    char generalName[kColorInfoTextSize];
    char stimulusName[kColorInfoTextSize];
    char throughName[kColorInfoTextSize];
    char responseName[kColorInfoTextSize];
    char modifierName[kColorInfoTextSize];
    char useName[kColorInfoTextSize];
    uint32_t infoCode;
    int32_t dateCode; // seconds since 1970, UTC
    uint32_t generalCodes[kColorInfoCodeCount];
    uint32_t stimulusCodes[kColorInfoCodeCount];
    uint32_t throughCodes[kColorInfoCodeCount];
    uint32_t responseCodes[kColorInfoCodeCount];
    uint32_t modifierCodes[kColorInfoCodeCount];
    uint32_t useCodes[kColorInfoCodeCount];
};
constexpr int kColorInfoSize = 1288;
static_assert(sizeof(ColorInfo) == kColorInfoSize, "ColorInfo layout changed");
static_assert(offsetof(ColorInfo, info) == 8 && offsetof(ColorInfo, useName) == 1032);
static_assert(offsetof(ColorInfo, infoCode) == 1160 && offsetof(ColorInfo, dateCode) == 1164);
static_assert(offsetof(ColorInfo, generalCodes) == 1168 && offsetof(ColorInfo, useCodes) == 1268);

// Channel sample arrays, the currency of every evaluate-buffers operation. Sample i of
// channel c lies at channelPointers[c] + i x stride elements of the sample type. Twelve words
// in the original; 80 bytes here with 64-bit pointers.
struct ArrayDescriptor {
    int32_t channels;
    int32_t samples;
    int32_t stride;      // in elements; 1: each channel contiguous
    uint32_t sampleType; // 0 float, 1 u8, 2 u16, 3 u32, 4 fixed-size records
    uint32_t bits;       // significant bits (types 1-3), record size in bytes (type 4)
    float* minima;       // declared range of each channel
    float* maxima;
    void** channelPointers;
    uint32_t reserved;
    void* nextBlock; // memory block holding the next link
    ArrayDescriptor* next;
    ArrayDescriptor* previous;
};
constexpr int kArrayDescriptorSize = 80;
static_assert(sizeof(ArrayDescriptor) == kArrayDescriptorSize, "ArrayDescriptor layout changed");

// One channel of an image buffer descriptor.
struct ImageChannel {
    void* block; // line buffer allocated by the library, or null
    uint8_t* data;
    int32_t bits;        // bits per sample
    int32_t pixelStride; // bytes from one pixel to the next
    int32_t lineStride;  // bytes from one line to the next
};

constexpr int kImageMaxChannels = 16;

// An image or image region in memory. 432 bytes in the original; 624 bytes here with 64-bit
// pointers.
struct ImageBufferDescriptor {
    int32_t fullWidth;
    int32_t fullHeight;
    int32_t regionX;
    int32_t regionY;
    int32_t regionWidth;
    int32_t regionHeight;
    int32_t planar;       // 0: one interleaved buffer in channel 0; 1: a plane per channel
    int32_t channelCount; // at most 16
    ImageChannel channel[kImageMaxChannels];
    int32_t channelOffset[kImageMaxChannels]; // byte offset of each sample in a pixel
    float xResolution;                        // dots per inch
    float yResolution;
    int32_t subtractive; // 1 for ink spaces
    uint32_t colorSpace; // a colour-space code (RGB, CMYK, Lab, LabPercent, ...)
};
constexpr int kImageBufferDescriptorSize = 624;
static_assert(sizeof(ImageBufferDescriptor) == kImageBufferDescriptorSize,
              "ImageBufferDescriptor layout changed");

// The caller's record of a filter's geometry mapping (DescribeFilterOutput): direction 1
// derives the output from the input, any other the input needed for the output.
struct FilterBufferPair {
    ImageBufferDescriptor* input;
    ImageBufferDescriptor* output;
    int32_t horizontalMargin; // pixels, written by the kind's map routine
    int32_t verticalMargin;   // 0 after every map routine but the chain's
};

// The colour-negative correction record: the host fills Flags and the input fields, the library
// the density ranges and the three 256-node curves; the frame sampling of the photofinishing
// analysis reads words 0-18 (Flags bit 0x40000, Gradation, PresetDensityMin, PresetDensityMax).
// Channel c is the first, second and third colour channel. 1662 32-bit words in the original
// (6648 bytes): words 0-1567 keep their positions; the two handles take 152 bytes each here,
// so the fields after them move, and the unused blocks stay 20 words each: 6792 bytes.
constexpr int kNegativeCurveNodes = 256;
struct NegativeCorrection {
    uint32_t flags;
    float gradation[3]; // gain of the density curve, or its gamma under flag 0x40000
    float presetBaseDensity[3];
    float lowDensity[3];
    float highDensity[3];
    float presetDensityMin[3];
    float presetDensityMax[3];
    float presetHighDensity[3];
    float outputSlope[3];
    float densityMin[3];                        // out
    float densityMax[3];                        // out
    int32_t curveLength;                        // out: always 256
    float inputCurves[3][kNegativeCurveNodes];  // out: each node's input value
    float outputCurves[3][kNegativeCurveNodes]; // out: each node's output value
    kroobject measuredCurve;                    // a Table of the measured-curve path
    kroobject measuredCurveSecond;              // its companion for spline evaluation
    uint32_t unused1[20];
    float exposureRange[3]; // out
    uint32_t unused2[20];
    float midDensity[3];
    float channelWeight[3];
    float kneeDensity; // in and out
    float kneeLevel;   // in and out
    float toneNodes[3];
};
constexpr int kNegativeCorrectionSize = 6792;
// The link path GetCorrectionLink writes: "tlinks/" and ten characters, and the NUL. The
// caller's buffer holds at least this many bytes.
constexpr int kNegativeLinkNameSize = 18;
static_assert(sizeof(NegativeCorrection) == kNegativeCorrectionSize,
              "NegativeCorrection layout changed");
static_assert(offsetof(NegativeCorrection, presetDensityMin) == 13 * 4 &&
              offsetof(NegativeCorrection, presetDensityMax) == 16 * 4 &&
              offsetof(NegativeCorrection, curveLength) == 31 * 4 &&
              offsetof(NegativeCorrection, outputCurves) == 800 * 4 &&
              offsetof(NegativeCorrection, measuredCurve) == 1568 * 4);

// One region the image analysis found on a page (16 words). Pixel coordinates of the image's
// region, rows downwards. Corners run c0 on the top edge, c1 on the right, c2 on the bottom, c3
// on the left; they, the colour space and the class are written only when the analysis is
// asked for them (docs/analysis.md, "The records").
struct SceneRegion {
    // 1: a text region of a segmented document (never classified by colour: with
    // kKroAnalysisClassifyRegions it reads line art, class 1); 0: a picture region, or any box
    // of the photograph road.
    int32_t skip;
    int32_t left; // the box in pixels; right and bottom one past its last column and row
    int32_t top;
    int32_t right;
    int32_t bottom;
    // Four (x, y) pairs, with kKroAnalysisEstimateSkew (or MatchSizes) on the photograph road:
    // the turned object's corners; an upright box's own corners otherwise. Left as the caller
    // had them without those flags.
    int32_t corners[8];
    // Degrees the object is turned, -45 .. 45, with kKroAnalysisEstimateSkew on the photograph
    // road: positive for an object turned clockwise as the page is seen (its top edge falling to
    // the right), negative counter-clockwise. 0 for document regions, which are upright boxes.
    float angle;
    uint32_t colorSpace; // with kKroAnalysisClassifyRegions: kKroSpaceBW, kKroSpaceGray or RGB
    // With kKroAnalysisClassifyRegions: 1; in analysisMode 1, 2 marks a colour photograph with a
    // red cast or a grey one whose levels stay within 16 .. 224 (faded, for correction).
    int32_t regionClass;
};
static_assert(sizeof(SceneRegion) == 64, "SceneRegion layout changed");

constexpr int kSceneMaxRegions = 50;

// The options and results of AnalyzeImage, in caller storage. 818 32-bit words in the original;
// 3280 bytes on x86-64, where the two size pointers are 8 bytes wide and 8-byte aligned. Zero
// it, then set modeBits and flags; a field marked "with <flag>" is read only under that flag.
// For a prescanned page docs/analysis.md recommends modeBits kKroAnalysisTestForText and flags
// DetectRegions | ClassifyRegions | EstimateSkew | MaskByLevels.
struct ImageAnalysisParameters {
    // KROAnalysisMode: 0x1 photographs, 0x10 a document, neither (or both: set to 0) the
    // text-line test decides; analysisMode 1 sets 0x1.
    uint32_t modeBits;
    // KROAnalysisFlag bits, changed by the analysis: with neither mask flag (0x10, 0x20) both
    // are set, in analysisMode 1 always both; on the photograph road 0x10 is cleared again when
    // both are set and over a fifth of the page is brighter than level 199 (a white bed); 0x8000
    // is set when the text-line test finds no text.
    uint32_t flags;
    float aspectLimit;     // with kKroAnalysisAspectLimitGiven: longest long/short side of a box
    int32_t minSide;       // with kKroAnalysisMinSideGiven: shortest box side, pixels (< 0: 0)
    int32_t reserved;      // not read
    int32_t margin;        // with kKroAnalysisMarginGiven: border the outline search leaves out
    int32_t levelRangeLow; // with kKroAnalysisLevelRangeGiven: the bed's grey levels low..high
    int32_t levelRangeHigh;
    int32_t codeRangeLow; // with kKroAnalysisCodeRangeGiven: the bed's colour codes low..high
    int32_t codeRangeHigh;
    int32_t regionCount; // out: 0 .. 50
    SceneRegion regions[kSceneMaxRegions];
    // With kKroAnalysisMatchSizes: sizeCount reference sizes in millimetres (the image's
    // resolution converts them); a box near one is fitted to it.
    int32_t sizeCount;
    float* sizeWidths;
    float* sizeHeights;
    int32_t cleanTopEdge; // 1: rows at the top that look like the lid's edge are cleaned first
    // 0 or 1: 1 is the photograph road with narrow colour codes, the gamma level selection and
    // the faded-region classes (regionClass 2).
    int32_t analysisMode;
    double gamma; // with kKroAnalysisGammaGiven, analysisMode 1: 0.1 .. 3.0, else taken as 1
};
constexpr int kImageAnalysisParametersSize = 3280;
static_assert(sizeof(ImageAnalysisParameters) == kImageAnalysisParametersSize,
              "ImageAnalysisParameters layout changed");

// A host's packed pixel buffer (six words in the original).
struct CallerBitmap {
    uint8_t* image;
    int32_t width;
    int32_t height;
    int32_t lineStride; // bytes
    int32_t pixelSize;
    uint32_t formatCode; // colour model (low 7 bits), layout (0x2F00), flags 0x1000, 0x8000
};

// The caller's record of one open image file: 163 words in the original (652 bytes), each
// address-wide here; the library reads and writes only Format, StateHandle, State and
// CallerStream. Zero-fill it before opening a file.
struct ImageFile {
    int32_t format;    // the ImageFormat code the open stored
    int32_t reserved0; // the library's: which way the record is open (none, reading, writing)
    void* stateHandle; // the driver's state block, where the driver keeps it here
    void* state;       // the driver's private state
    intptr_t reserved1[19];
    void* callerStream; // an open stream the driver uses when no file name is given
    intptr_t reserved2[140];
};
constexpr int kImageFileSize = 1304;
static_assert(sizeof(ImageFile) == kImageFileSize, "ImageFile layout changed");
static_assert(offsetof(ImageFile, state) == 16 && offsetof(ImageFile, callerStream) == 176);

// What a plug-in format module (BMP, FlashPix, PICT) gives the library. A module is a shared
// library in the plug-in folder, named by its format and the library version ("kebmp311.so",
// "kefpx311.so", "kepct311.so"), exporting three C functions:
//   int32_t VORQModuleInit(void)        optional; run once at load, non-zero refuses the module
//   const FormatModuleOps* VORQEntryPoint(void)   required; the module's operations
//   void VORQModuleShutdown(void)       optional; run once just before the module is unloaded
// The library allocates stateSize bytes (not zeroed) for each open file and passes them as
// `state`; the module keeps everything about the file there. Operations answer 0 on success.
// Nine words in the original; the eight operations are pointer-wide here (72 bytes).
extern "C" {
struct FormatModuleOps {
    uint32_t stateSize;
    // Opens the file and describes the whole image in the descriptor.
    int32_t (*openForReading)(const char* fileName, void* state, ImageBufferDescriptor* descriptor);
    // The descriptor given at open; the answer is not looked at.
    int32_t (*closeAfterReading)(void* state, const ImageBufferDescriptor* descriptor);
    // Rows regionY .. regionY + regionHeight - 1.
    int32_t (*readLines)(void* state, ImageBufferDescriptor* lines);
    int32_t (*openForWriting)(const char* fileName, void* state,
                              const ImageBufferDescriptor* descriptor);
    int32_t (*closeAfterWriting)(void* state, const ImageBufferDescriptor* descriptor);
    // Appends regionHeight rows.
    int32_t (*writeLines)(void* state, const ImageBufferDescriptor* lines);
    // The JPEG-option entry's quality (its option 1) arrives as option code 4.
    int32_t (*setOption)(void* state, int32_t option, intptr_t value);
    // Called as (null, 1, word): fills the format word that GetFormatInfo answers.
    int32_t (*queryFormat)(void* state, int32_t what, uint32_t* info);
};
using KROModuleInitFunction = int32_t (*)();
using KROModuleEntryFunction = const FormatModuleOps* (*)();
using KROModuleShutdownFunction = void (*)();
}
constexpr int kFormatModuleOpsSize = 72;
static_assert(sizeof(FormatModuleOps) == kFormatModuleOpsSize, "FormatModuleOps layout changed");

// Error codes answered by GetLastError; the rows, with a short text each, are kro311_errors.def.
enum KROErrorCode : int32_t {
#define KRO_ERROR_CODE(name, value, text) name = value,
#include "kro311_errors.def"
#undef KRO_ERROR_CODE
};

constexpr int32_t kKroVersion = 311;

// Keys of the library itself (class 1), for Create (opening) and for SetAttributes and
// GetAttributes with a null handle. Texts are const char*; folder texts are joined to the root
// unless they start with a separator. Get answers through one out pointer per value.
enum KROLibraryKey : uint32_t {
    kKroKeyRootPath = 0x101041,
    kKroKeyPluginPath = 0x11f041,
    kKroKeyTagPath = 0x102041,
    kKroKeyTransformPath = 0x103041,
    kKroKeySetupPath = 0x104041,
    kKroKeyTargetPath = 0x105041,
    kKroKeyScriptPath = 0x11e041,
    kKroKeySelColCorrPath = 0x106041,
    kKroKeyFilterPath = 0x112041,
    kKroKeyProfilePath = 0x11d041,
    kKroKeyVendor = 0x10b041,
    kKroKeyIdentification = 0x10d041,
    kKroKeyProgressCallback = 0x109141, // KROProgressCallback
    kKroKeyErrorCallback = 0x10a141,    // KROErrorCallback
    kKroKeyCancelCallback = 0x10f141,   // KROCancelCallback
    kKroKeyCallbackData = 0x110141,     // void*, passed first to every callback
    kKroKeyHostValue7 = 0x107081,
    kKroKeyHostValue8 = 0x108081,
    kKroKeyHostPointer = 0x113141,
    kKroKeyHostText = 0x114041,   // at most 3 characters; not answered by get
    kKroKeyHostValues = 0x115141, // index 0..7 and value (get: index and out pointer)
    kKroKeyReleaseSourceTags = 0x11f0a1,
    kKroKeyLastError = 0x10c081, // get only
};

// Keys of object files, for SaveObject, LoadObject and the searches: which file, in which form,
// in which folder of the library.
enum KROObjectFileKey : uint32_t {
    kKroKeyObjectName = 0x201141, // a name in the folder of the kind ("\\" first: a full path)
    kKroKeyFileName = 0x204041,   // a path used unchanged
    kKroKeyFileForm = 0x202081,   // KROFileForm
    kKroKeyObjectKind = 0x203081, // KROObjectKind
    kKroKeyAppendToFile = 0x210081,
    kKroKeyWholeFile = 0x214081,
    kKroKeyReadCode = 0x2160a1,
    kKroKeyByteEntries = 0x20f081, // the storage form (flag word) the saved or loaded object has
};

enum KROFileForm : int32_t {
    kKroFormText = 0,
    kKroFormBinary = 1,
    kKroFormIt8 = 2,         // IT8.7 measurement files (scanner and printer targets)
    kKroFormClassBinary = 3, // a class's own formats
    kKroFormClassText = 4,
};

// The folders of the library an object kind selects.
enum KROObjectKind : int32_t {
    kKroKindTags = 0,
    kKroKindLinks = 1,
    kKroKindSetup = 2,
    kKroKindTargets = 3,
    kKroKindColorCorrections = 4,
    kKroKindFilters = 5,
    kKroKindFileName = 6, // the name is a path used unchanged
    kKroKindProfiles = 7,
    kKroKindHandle = 8, // GetColorInfo: the source is a kroobject*
    kKroKindScripts = 9,
};

// ColorInfo keys of every object that carries the header. Texts are const char* (get: the
// address of the field); codes are values; a group key takes five codes. The single codes of a
// group follow its key in steps of 0x1000 (0x3130a1 .. 0x3170a1 for the stimulus codes).
enum KROColorInfoKey : uint32_t {
    kKroKeyColorInfo = 0x300000, // the whole 1288-byte record (set: its address)
    kKroKeyObjectVersion = 0x301041,
    kKroKeyInfo = 0x302041,
    kKroKeyCreator = 0x303041,
    kKroKeyComment = 0x330041,
    kKroKeyGeneralName = 0x304041,
    kKroKeyStimulusName = 0x305041,
    kKroKeyThroughName = 0x306041,
    kKroKeyResponseName = 0x307041,
    kKroKeyModifierName = 0x308041,
    kKroKeyUseName = 0x309041,
    kKroKeyInfoCode = 0x30a0a1,
    kKroKeyDateCode = 0x30b0a1,
    kKroKeyGeneralCodes = 0x30c0a5,
    kKroKeyStimulusCodes = 0x3120a5,
    kKroKeyThroughCodes = 0x3180a5,
    kKroKeyResponseCodes = 0x31e0a5,
    kKroKeyModifierCodes = 0x3240a5,
    kKroKeyUseCodes = 0x32a0a5,
};

// The key that locks (1) or unlocks (0) an object's data inside the library; PrepareObject and
// UnprepareObject do the same from the host.
constexpr uint32_t kKroKeyObjectLock = 0x205021;

// The interface object. Hosts obtain instances from GetKROInstance only. Its type information
// is exported (for hosts built with run-time type checks); its members are not.
class KRO311_EXPORT KROInstance {
  public:
    explicit KROInstance(const char* rootPath);
    virtual ~KROInstance();
    KROInstance(const KROInstance&) = delete;
    KROInstance& operator=(const KROInstance&) = delete;

#define KRO_OPERATION_DECLARE_None(name, ret, params) virtual ret name params;
#define KRO_OPERATION_DECLARE_Library(name, ret, params) virtual ret name params;
#define KRO_OPERATION_DECLARE_Object(name, ret, params) virtual ret name params;
#define KRO_OPERATION_DECLARE_VarLibrary(name, ret, params) virtual ret name(int32_t count, ...);
#define KRO_OPERATION_DECLARE_VarObject(name, ret, params)                                         \
    virtual ret name(int32_t count, kroobject* handle, ...);
#define KRO_OPERATION_DECLARE_VarObjectOrLibrary(name, ret, params)                                \
    virtual ret name(int32_t count, kroobject* handle, ...);
#define KRO_OPERATION(position, name, handle, status, home, ret, params, args)                     \
    KRO_OPERATION_DECLARE_##handle(name, ret, params)
#define KRO_DESTRUCTOR(position, name)
#include "kro311_operations.h"
#undef KRO_DESTRUCTOR
#undef KRO_OPERATION
#undef KRO_OPERATION_DECLARE_None
#undef KRO_OPERATION_DECLARE_Library
#undef KRO_OPERATION_DECLARE_Object
#undef KRO_OPERATION_DECLARE_VarLibrary
#undef KRO_OPERATION_DECLARE_VarObject
#undef KRO_OPERATION_DECLARE_VarObjectOrLibrary

  protected:
    kroobject library_;
    uint32_t openResult_;
};

// Typed fronts of the attribute-list operations for C++ hosts: they count the arguments
// themselves and refuse, at compile time, values a list cannot carry (integers wider than 32
// bits, records passed by value). Floats travel as doubles, as in any variadic call.
namespace kro311 {

template <class T>
constexpr bool kListArgument = std::is_pointer_v<T> || std::is_null_pointer_v<T> ||
                               std::is_floating_point_v<T> ||
                               ((std::is_integral_v<T> || std::is_enum_v<T>)&&sizeof(T) <=
                                sizeof(int32_t));

// One front per attribute-list row of the operation table, so none can be missed:
// Create(kro, typeId, &handle, key, value, ...) or Create(kro, libraryKey, value, ...); the
// object forms take the handle first and count it (a null handle sets or gets the library's
// own keys).
#define KRO_FRONT_VarLibrary(name, ret)                                                            \
    template <class... Values> ret name(KROInstance& kro, Values... values) {                      \
        static_assert((kListArgument<Values> && ...), "not a value an attribute list carries");    \
        return kro.name(static_cast<int32_t>(sizeof...(Values)), values...);                       \
    }
#define KRO_FRONT_VarObject(name, ret)                                                             \
    template <class... Values> ret name(KROInstance& kro, kroobject* handle, Values... values) {   \
        static_assert((kListArgument<Values> && ...), "not a value an attribute list carries");    \
        return kro.name(static_cast<int32_t>(1 + sizeof...(Values)), handle, values...);           \
    }
#define KRO_FRONT_VarObjectOrLibrary(name, ret) KRO_FRONT_VarObject(name, ret)
#define KRO_FRONT_None(name, ret)
#define KRO_FRONT_Library(name, ret)
#define KRO_FRONT_Object(name, ret)
#define KRO_OPERATION(position, name, handle, status, home, ret, params, args)                     \
    KRO_FRONT_##handle(name, ret)
#define KRO_DESTRUCTOR(position, name)
#include "kro311_operations.h"
#undef KRO_DESTRUCTOR
#undef KRO_OPERATION
#undef KRO_FRONT_None
#undef KRO_FRONT_Library
#undef KRO_FRONT_Object
#undef KRO_FRONT_VarLibrary
#undef KRO_FRONT_VarObject
#undef KRO_FRONT_VarObjectOrLibrary

// The error codes with their names and texts, the rows of kro311_errors.def; ErrorName and
// ErrorText answer "kKroErrorUnknownCode" and "not an error code of the library" for a number
// that is no code of the library.
struct ErrorRow {
    int32_t code;
    const char* name;
    const char* text;
};
inline constexpr ErrorRow kErrorRows[] = {
#define KRO_ERROR_CODE(name, value, text) {value, #name, text},
#include "kro311_errors.def"
#undef KRO_ERROR_CODE
};
// The row of a code; null for a number that is no code.
constexpr const ErrorRow* FindError(int32_t code) {
    for (const ErrorRow& row : kErrorRows)
        if (row.code == code) return &row;
    return nullptr;
}
constexpr const char* ErrorName(int32_t code) {
    const ErrorRow* row = FindError(code);
    return row != nullptr ? row->name : "kKroErrorUnknownCode";
}
constexpr const char* ErrorText(int32_t code) {
    const ErrorRow* row = FindError(code);
    return row != nullptr ? row->text : "not an error code of the library";
}

} // namespace kro311

extern "C" {
// Creates an instance on the given root folder (null: the registry's or the default one).
// Answers null when the library cannot be opened.
KRO311_EXPORT KROInstance* GetKROInstance(const char* rootPath);
// Frees an instance; null does nothing.
KRO311_EXPORT void FreeKROInstance(KROInstance* instance);
}

#endif
