// The working record of one separation call: the tag's black-generation settings read from its
// describing ColorInfo, its grey balance as look-up tables, and the black point, white point and
// budget figures the separation of every colour reads. Loading suspends the tag's black
// modifier so that the tag's own conversions inside the call are not separated again; the
// scoped form gives it back on every way out, raises included.
#ifndef KRO311_PROFILEGEN_SEPARATION_SEPARATION_SETTINGS_H
#define KRO311_PROFILEGEN_SEPARATION_SEPARATION_SETTINGS_H

#include <array>
#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// Black modifiers: the first ModifierCodes code of a printer tag's describing ColorInfo.
namespace black_modifier {
constexpr uint32_t kNone = 0;
constexpr uint32_t kGcr = 0xc01005;
constexpr uint32_t kSkeleton = 0xc02005;
constexpr uint32_t kThirdCurve = 0xc04005; // black from the third black-generation curve
constexpr uint32_t kDefaultBlack = 0xc05005;
constexpr uint32_t kNoBlack = 0xc06005; // the penalty separation without black
constexpr uint32_t kCoverage = 0xc07005;
} // namespace black_modifier

// The directions of the tag's conversions the separation makes.
constexpr uint32_t kSeparationToLab = 0x1002;    // Signal2PCS0
constexpr uint32_t kSeparationToDevice = 0x1003; // PCS2Signal0

// Where the separation's figures sit in the describing ColorInfo's ModifierCodes.
constexpr int kModifierCode = 0;
constexpr int kModifierParameter = 1;
constexpr int kModifierMaxBlack = 2;
constexpr int kModifierMaxTotalInk = 3;
constexpr int kModifierExplicitCurves = 4;

// Limits a 0 stands for, in percent.
constexpr float kFullBlackPercent = 100.0f;
constexpr float kFullTotalInkPercent = 400.0f;

// Most inks a separated colour carries (one curve bank's worth).
constexpr int32_t kMaxSeparationInks = kColorTagBankSize;
// Samples of each grey-balance table: darkness 0, 1, ..., 100.
constexpr int32_t kGreyTableLength = 101;

// The grey balance of every ink as a table over darkness 0..100, read forwards (darkness to ink
// amount, one darkness for all inks) or backwards (each ink's amount to its darkness).
struct GreyBalanceTables {
    int32_t inks = 0;
    std::array<std::array<float, kGreyTableLength>, kMaxSeparationInks> amounts{};
    void Forward(double darkness, double* out) const;
    void Inverse(const double* amounts, double* darkness) const;
};

struct SeparationSettings {
    kroobject* tag = nullptr;
    uint32_t modifier = 0; // the suspended first ModifierCodes code
    ColorTagData* tagData = nullptr;
    kroobject* blackCurveBank = nullptr;
    kroobject* outputCurveBank = nullptr;
    kroobject* greyCurveBank = nullptr;
    GreyBalanceTables grey;
    int32_t inkCount = 0;
    uint32_t deviceSpace = 0;
    uint32_t pcsSpace = 0;
    bool blackGeneration = false;
    bool coverage = false;
    int32_t limitingInk = 0;
    float maxBlack = kFullBlackPercent;
    float totalInkLimit = kFullTotalInkPercent;
    float cmyBudget = 0;
    float limitingInkAtBlack = 100;
    float blackCurveMax = 0;
    float budgetReduction = 0;
    float blackRatio = 0;
    float blackL = 0;
    float whiteL = 100;
    bool suspended = false; // the modifier is held here and must go back
};

// The inks of the tag: its ink count, or while its inks are not named the channels of its
// device space.
int32_t SeparationInkCount(const ColorTagData* data);

// Whether the tag asks for separation: a describing ColorInfo with a non-zero black modifier.
bool TagAsksForSeparation(kroobject* tag);

// Suspends the modifier and prepares the record. Black generation on a tag of fewer than four
// inks raises kKroErrorBadArgument, as does an ink count beyond one bank.
void LoadSeparationSettings(kroobject* tag, SeparationSettings* settings);
// Gives the modifier back (when it was suspended).
void ReleaseSeparationSettings(SeparationSettings* settings);

// Loaded for a scope; released on every way out.
class ScopedSeparationSettings {
  public:
    explicit ScopedSeparationSettings(kroobject* tag) {
        LoadSeparationSettings(tag, &held_.settings);
    }
    ScopedSeparationSettings(const ScopedSeparationSettings&) = delete;
    ScopedSeparationSettings& operator=(const ScopedSeparationSettings&) = delete;
    SeparationSettings* get() { return &held_.settings; }

  private:
    // A member, so that a load that raises after suspending the modifier still gives it back.
    struct Held {
        SeparationSettings settings;
        ~Held() { ReleaseSeparationSettings(&settings); }
    } held_;
};

// The tag's modifier set to `code` for a scope, and back afterwards (raises included).
class ScopedBlackModifier {
  public:
    ScopedBlackModifier(kroobject* tag, uint32_t code);
    ~ScopedBlackModifier();
    ScopedBlackModifier(const ScopedBlackModifier&) = delete;
    ScopedBlackModifier& operator=(const ScopedBlackModifier&) = delete;

  private:
    ColorInfo* info_ = nullptr;
    uint32_t saved_ = 0;
};

// The tag's conversions the separation makes, with HexaChrome's six inks folded into its four
// signed channels on the way in and opened from them on the way out.
void SeparationDeviceToLab(const SeparationSettings& settings, const float* inks, float* lab);
void SeparationLabToDevice(const SeparationSettings& settings, const float* lab, float* inks);
// L*, a*, b* mapped from the black..white lightness range onto 0..100; an empty range (white and
// black of one lightness) leaves the colour as it is.
void MapSeparationLightness(const SeparationSettings& settings, float* lab);

// Four signed channels into six inks and back: a negative first (second) channel is the fifth
// (sixth) ink.
void OpenHexaChromeChannels(const float* channels, float* inks);
void FoldHexaChromeInks(const float* inks, float* channels);

} // namespace kro

#endif
