// The program's own resources: the splash bitmap (a BMP file's bytes, generated at build time) and
// the disk prompt in six languages.
#include "setup/resources.h"

#include <cstring>

#include "setup/splash_bitmap.h"

namespace setup {
namespace {

struct LocalisedString {
    const char* language;
    const char* text;
};

// String 1, the disk prompt; %s is the disk's label.
constexpr LocalisedString kDiskPrompts[] = {
    {"en", "Please insert the disk labeled %s and click OK."},
    {"de", "Bitte Disk einlegen: %s"},
    {"es", "Inserte el disco: %s"},
    {"fr", "Ins\xC3\xA9rez le disque : %s"},
    {"it", "Inserisci il disco: %s"},
    {"nl", "Plaats de schijf met label %s en klik op OK"},
};

constexpr const char kDiskLabel[] = "Lintrova";

} // namespace

std::span<const uint8_t> BitmapResource(int id) {
    if (id != kSplashBitmapId) return {};
    return {kSplashBitmap135, kSplashBitmap135Size};
}

std::string StringResource(int id, const std::string& language) {
    if (id != kDiskPromptId) return {};
    for (const LocalisedString& entry : kDiskPrompts)
        if (language == entry.language) return entry.text;
    return kDiskPrompts[0].text;
}

std::string DiskPrompt(const std::string& language) {
    std::string text = StringResource(kDiskPromptId, language);
    size_t place = text.find("%s");
    if (place != std::string::npos) text.replace(place, 2, kDiskLabel);
    return text;
}

} // namespace setup
