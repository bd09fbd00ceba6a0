// ColorTag: the library's description of one device or colour space. Its record holds the
// codes and points of the tag, the member objects it was built from and the three transform
// sets it evaluates through; every member handle is owned by the tag.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_H

#include <cstdint>
#include <span>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kColorTagClassId = class_id::kColorTag;

// Device classes.
namespace device_class {
constexpr uint32_t kDevice = 0xc00001;
constexpr uint32_t kPrinter = 0xc00021;
constexpr uint32_t kScanner = 0xc00041;
constexpr uint32_t kMonitor = 0xc00061;
constexpr uint32_t kSystem = 0xc00081;
constexpr uint32_t kSpectrometer = 0xc000a1;
constexpr uint32_t kDensitometer = 0xc000c1;
constexpr uint32_t kColorimeter = 0xc000e1;
constexpr uint32_t kPhotoCD = 0xc00101;
constexpr uint32_t kColorBook = 0xc00121;
constexpr uint32_t kCamera = 0xc00141;
constexpr uint32_t kAbstract = 0xc00161;
constexpr uint32_t kLink = 0xc00181;
} // namespace device_class

// Rendering styles.
constexpr uint32_t kPhotoGraphicStyle = 0xc00022;
constexpr uint32_t kColoriMetricStyle = 0xc00042;
constexpr uint32_t kRelativeStyle = 0xc00062;
constexpr uint32_t kSaturationStyle = 0xc00082;

// Models and methods carried in the third and fourth UseCodes of the parameter list.
constexpr uint32_t kUnspecifiedModel = 0xc01008;
constexpr uint32_t kNoModel = 0xc02008;
constexpr uint32_t kPolynomModel = 0xc03008;
constexpr uint32_t kNeugebauerModel = 0xc04008;
constexpr uint32_t kLinearModel = 0xc05008;
constexpr uint32_t kUnspecifiedMethod = 0xc01009;
constexpr uint32_t kPenaltyMethod = 0xc02009;
constexpr uint32_t kUseCode1Key = 0x32b0a1;
constexpr uint32_t kUseCode3Key = 0x32d0a1;
constexpr uint32_t kUseCode4Key = 0x32e0a1;

// Keys of the class (no keyword names).
constexpr uint32_t kColorTagCommandKey = 0xb010a1;
// The codes the command key takes; other codes are consumed and ignored.
enum ColorTagCommand : int32_t {
    kColorTagRebuildWithCurrentSettings = 2, // the working objects anew from the tag's settings
    kColorTagRebuildByClass = 3,             // the device set-up of the class, then the rest
    kColorTagConvertSetsToCubes = 4,         // every transform set's grid becomes a Cube
    kColorTagRebuildCubes = 5,               // the Cubes again, to a tolerance given after it
    kColorTagSetUpByClass = 6,               // the class set-up, with the rest of the list
};
constexpr uint32_t kDeviceClassKey = 0xb020a1;
constexpr uint32_t kTagUseNameKey = 0xb09041;
constexpr uint32_t kTagTargetImageKey = 0xb0e122;
constexpr uint32_t kTagGammaKey = 0xb100e3;
constexpr uint32_t kTagChromaticitiesKey = 0xb1d121;
constexpr uint32_t kTagCodesKey = 0xb1f0a5;
constexpr uint32_t kSetupNameKey = 0xb22121;
constexpr uint32_t kTagLocationTripleKey = 0xb230a3;
constexpr uint32_t kTagChromaticityCountKey = 0xb240a1;
constexpr uint32_t kTagStimulusNameKey = 0xb28041;
constexpr uint32_t kTagMeasurementsKey = 1;
constexpr uint32_t kPatchMarkKey = 0xc00006;
constexpr uint32_t kSeparationMaxTotalInkKey = 0xc0200c;
constexpr uint32_t kSeparationMaxKKey = 0xc0400c;
constexpr uint32_t kSeparationMinTotalInkLimitKey = 0xc0500c;
constexpr uint32_t kSeparationMaxTotalInkLimitKey = 0xc0600c;
constexpr uint32_t kSeparationMinKLimitKey = 0xc0700c;
constexpr uint32_t kSeparationMaxKLimitKey = 0xc0800c;

// Keys of a monitor's description, at creation and in get and set.
constexpr uint32_t kMonitorPrimariesKey = 0xb0f0e6;   // x, y of red, green, blue
constexpr uint32_t kMonitorTemperatureKey = 0xb110a1; // the white's temperature in kelvin
constexpr uint32_t kMonitorWhiteKey = 0xb120e2;       // the white's chromaticity x, y
constexpr uint32_t kMonitorLuminancesKey = 0xb130e3;  // relative luminances of R, G, B
constexpr uint32_t kMonitorDriveLevelsKey = 0xb210ea; // a drive level and three measured XYZ

// The entries of the parameter Table, three values each.
enum MonitorEntry : int32_t {
    kMonitorWhiteEntry = 0,     // white X, Y = 1, Z
    kMonitorRedEntry = 1,       // x, y, z = 1 - x - y; green and blue follow
    kMonitorLuminanceEntry = 4, // relative luminances, green = 1
    kMonitorScaleEntry = 5,     // the primary scales A_i: primary XYZ = A_i (x_i, y_i, z_i)
    kMonitorEntryCount = 6,
};

constexpr int kColorTagMeasurementCount = 4;
constexpr int kColorTagBankCount = 4;
constexpr int kColorTagBankSize = 16;
constexpr int kColorTagVariantCount = 4;
constexpr int kTransformSetRangeSize = 16;

// The curve banks by role, in the record's order.
enum ColorTagBank : int {
    kOutputCurveBank = 0,
    kInkCurveBank = 1,
    kBlackCurveBank = 2,
    kGreyCurveBank = 3
};

// The InfoCode of each bank's curves, and the ColorTag key that sets one, in ColorTagBank order.
constexpr uint32_t kCurveBankKeys[kColorTagBankCount] = {0xb18131, 0xb1a131, 0xb1b131, 0xb19131};

// One direction of evaluation: the PCS is the input of PCS2Signal and the output of Signal2PCS.
struct TransformSet {
    kroobject inputCurves;
    kroobject matrix;
    kroobject grid; // a Table4d, or a Cube that replaces the whole set
    kroobject outputCurves;
    uint32_t space; // 0: the set is absent
    int32_t inChannels;
    int32_t outChannels;
    float inMinima[kTransformSetRangeSize];
    float inMaxima[kTransformSetRangeSize];
    float gridMaxima[kTransformSetRangeSize];
};

struct ColorTagData {
    ColorInfo* tagInfo; // lies in one member's data; owns nothing
    kroobject* owner;
    uint32_t deviceClass;
    uint32_t mode;
    uint32_t signalSpace;
    uint32_t pcsSpace;
    uint32_t renderStyle;
    float whitePoint[3];
    float blackPoint[3];
    kroobject measurements[kColorTagMeasurementCount];
    kroobject parameterList;
    kroobject forwardModel;
    kroobject reserved; // the device gamut boundary of the gamut subsystems; never copied
    kroobject inkPerHueCost;
    kroobject inkPerChromaCost;
    kroobject chromaticities;
    kroobject buildParameters;
    kroobject profile;
    kroobject inkList;
    int32_t inkCount;
    kroobject curveBanks[kColorTagBankCount][kColorTagBankSize];
    TransformSet pcs2Signal;
    TransformSet signal2Pcs;
    TransformSet pcs2Pcs;
    kroobject preVariants[kColorTagVariantCount];
    kroobject postVariants[kColorTagVariantCount];
    kroobject gamut; // imported with an ICC profile; never locked nor copied
};

// The record's size as the object files carry it: the 32-bit layout, with 4-byte references
// and 80-byte handles.
constexpr int64_t kStoredPointerSize = 4;
constexpr int64_t kStoredTagHandleSize = 80;
constexpr int64_t kStoredTransformSetSize =
    4 * kStoredTagHandleSize + 3 * 4 + 3 * kTransformSetRangeSize * 4;
constexpr int64_t kColorTagStoredSize =
    2 * kStoredPointerSize + 5 * 4 + 6 * 4 +
    (kColorTagMeasurementCount + 9 + kColorTagBankCount * kColorTagBankSize +
     2 * kColorTagVariantCount + 1) *
        kStoredTagHandleSize +
    4 + 3 * kStoredTransformSetSize;
static_assert(kColorTagStoredSize == 8508, "ColorTag stored layout changed");

// The record of a tag, its owner pointed at the handle it is reached through. Handles are
// values that loaders, hosts and copies move about (a load fills a handle of its own and copies
// it into the caller's), so the record cannot keep its handle's address: whoever reaches the
// record has the live handle, and nothing reads Owner but through a record reached so.
inline ColorTagData* ColorTagDataOf(kroobject* tag) {
    auto* d = static_cast<ColorTagData*>(tag->lockedData != nullptr ? tag->lockedData : tag->data);
    if (d != nullptr && tag->typeId == kColorTagClassId) d->owner = tag;
    return d;
}

// The defaults of a fresh record: PhotoGraphic, every other field 0 and every handle empty.
void InitColorTagData(ColorTagData* data);

// Recomputes the derived fields (ranges, grid maxima, channel counts, the model's PCS, the
// ColorBook's named-colour input, InkCount, TagInfo) after any change of the members.
void SetUpColorTagModel(kroobject* tag);

// The name count of the tag's ink names (0 without them); a count that a curve bank cannot hold
// (negative or above kColorTagBankSize) raises kKroErrorBadArgument.
int32_t InkNameCount(ColorTagData* data, LibraryContext* context);

// Channels of a space: 1, 3 or 4 for the named spaces, else bits 5-10 of the code.
int32_t ChannelCountOfSpace(uint32_t code);
// The first four input minima and maxima of a space; other codes leave both untouched.
void ColorTagRangesOfSpace(uint32_t code, float* minima, float* maxima);
// The last index value of each of the first four axes of a Table4d grid; 255 for the others.
void GridMaximaOfTable4d(kroobject* grid, float* maxima);

// The read and write slots: the tag in object files is the list of its members.
void ColorTagReadSlot(kroobject* tag, ObjectIo* io);
void ColorTagWriteSlot(kroobject* tag, ObjectIo* io);
// Keeps a built embedded profile and drops a stale one (KeepBuiltIccProfile), except for a
// ColorBook.
void RefreshColorTagProfile(kroobject* tag);
// A tag stored before tags carried their profile: the profile, and for a printer the ink
// curves in place of the PCS2Signal output curves and the describing codes of a "2.0" grid.
void UpgradeLegacyColorTag(kroobject* tag);
// A tag file's reader takes the tag's class and device space from its first member's header,
// or from the first later one when that names no class, and places the first member by its
// class. Raises kKroErrorNotSupported when the members, in the order a save writes them, would
// reload as a tag of another class or device space (a damaged file loaded with another member
// first), as no tag (no member names a class), or when a member would not reload into the field
// of `tag` it was written from: `fields` holds that field for each member of `order` (null for
// one the check passes over), its first entry for the first member, which the reader places by
// its class, the others for transform-set members, placed by InfoCode, class and header. A null
// `tag` skips the field checks.
void RequireMembersReloadAsTag(ColorTagData* tag, uint32_t deviceClass,
                               std::span<kroobject* const> order,
                               std::span<kroobject* const> fields, LibraryContext* context);

// The class's set and get methods, for profile generation as well.
void SetColorTagAttributes(kroobject* tag, AttributeList* list);
uint32_t GetColorTagAttributes(kroobject* tag, uint32_t* currentKey, AttributeList* list);

// Every member handle of the record (the variants and the gamut included), for walks.
template <class F> void ForEachColorTagHandle(ColorTagData* d, F&& f) {
    for (kroobject& h : d->measurements)
        f(h);
    f(d->parameterList);
    f(d->forwardModel);
    f(d->reserved);
    f(d->inkPerHueCost);
    f(d->inkPerChromaCost);
    f(d->chromaticities);
    f(d->buildParameters);
    f(d->profile);
    f(d->inkList);
    for (auto& bank : d->curveBanks)
        for (kroobject& h : bank)
            f(h);
    for (TransformSet* s : {&d->pcs2Signal, &d->signal2Pcs, &d->pcs2Pcs}) {
        f(s->inputCurves);
        f(s->matrix);
        f(s->grid);
        f(s->outputCurves);
    }
    for (kroobject& h : d->preVariants)
        f(h);
    for (kroobject& h : d->postVariants)
        f(h);
    f(d->gamut);
}

} // namespace kro

#endif
