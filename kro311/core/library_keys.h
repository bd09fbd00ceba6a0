// The keys of the library class (class 1) and the defaults of its folders.
#ifndef KRO311_CORE_LIBRARY_KEYS_H
#define KRO311_CORE_LIBRARY_KEYS_H

#include <cstdint>

namespace kro {

// Constants that tell a library handle from other objects and name its settings, with the texts
// and folder names used as defaults. OpenLibraryHandle stamps kKroTypeId into the handle, and
// DestroyObject compares against it to choose closing the library.
constexpr uint32_t kKroTypeId = 0x100000;

// Create accepts this key only with a count of exactly 2, the second argument being the root path;
// OpenLibraryHandle then fails if that folder cannot be scanned.
constexpr uint32_t kRootPathKey = 0x101041;
constexpr uint32_t kPluginPathKey = 0x11f041;
constexpr uint32_t kTagPathKey = 0x102041;
constexpr uint32_t kTransformPathKey = 0x103041;
constexpr uint32_t kSetupPathKey = 0x104041;
constexpr uint32_t kTargetPathKey = 0x105041;
constexpr uint32_t kScriptPathKey = 0x11e041;
constexpr uint32_t kSelColCorrPathKey = 0x106041;
constexpr uint32_t kFilterPathKey = 0x112041;
constexpr uint32_t kProfilePathKey = 0x11d041;
constexpr uint32_t kVendorKey = 0x10b041;
constexpr uint32_t kIdentificationKey = 0x10d041;
constexpr uint32_t kProgressCallbackKey = 0x109141;
constexpr uint32_t kErrorCallbackKey = 0x10a141;
constexpr uint32_t kCancelCallbackKey = 0x10f141;
constexpr uint32_t kCallbackDataKey = 0x110141;
constexpr uint32_t kHostValue7Key = 0x107081;
constexpr uint32_t kHostValue8Key = 0x108081;
constexpr uint32_t kHostPointerKey = 0x113141;
constexpr uint32_t kHostTextKey = 0x114041;
// The index range matches the eight elements of LibraryContext::hostValues.
constexpr uint32_t kHostValuesKey = 0x115141; // index 0..7 and value (get: index, out pointer)
constexpr uint32_t kIgnoredLibraryCodeKey = 0x1150a1;
// Differs from kPluginPathKey (0x11f041) in the low byte alone, so keys must be compared whole.
constexpr uint32_t kReleaseSourceTagsKey = 0x11f0a1;
constexpr uint32_t kLastErrorKey = 0x10c081;

constexpr const char* kVersionText = "Release Version 3.11, %E%";
constexpr const char* kDefaultVendor = "KELM";
constexpr const char* kDefaultIdentification = "Quillmark";
// Two characters and the terminator fit the four-byte hostText.
constexpr const char* kDefaultHostText = "GB";

// Relative names ending in a slash; root, plugin and profile folders have no default here.
constexpr const char* kDefaultTagFolder = "ctags/";
constexpr const char* kDefaultLinkFolder = "clinks/";
constexpr const char* kDefaultSetupFolder = "csetup/";
constexpr const char* kDefaultTargetFolder = "crefs/";
constexpr const char* kDefaultScriptFolder = "cscripts/";
constexpr const char* kDefaultColorCorrectionFolder = "ccorr/";
constexpr const char* kDefaultFilterFolder = "filter/";

} // namespace kro

#endif
