// The splash picture's BMP file, in a source file the build generates (make_splash_picture).
#ifndef KRO311_SETUP_SPLASH_BITMAP_H
#define KRO311_SETUP_SPLASH_BITMAP_H

#include <cstddef>
#include <cstdint>

namespace setup {

extern const uint8_t kSplashBitmap135[];
extern const size_t kSplashBitmap135Size;

} // namespace setup

#endif
