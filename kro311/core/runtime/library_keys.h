// The keys of the library class (class 1) under their internal names, and the defaults of its
// texts and folders.
#ifndef KRO311_CORE_RUNTIME_LIBRARY_KEYS_H
#define KRO311_CORE_RUNTIME_LIBRARY_KEYS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kKroTypeId = 0x100000;

constexpr uint32_t kRootPathKey = kKroKeyRootPath;
constexpr uint32_t kPluginPathKey = kKroKeyPluginPath;
constexpr uint32_t kTagPathKey = kKroKeyTagPath;
constexpr uint32_t kTransformPathKey = kKroKeyTransformPath;
constexpr uint32_t kSetupPathKey = kKroKeySetupPath;
constexpr uint32_t kTargetPathKey = kKroKeyTargetPath;
constexpr uint32_t kScriptPathKey = kKroKeyScriptPath;
constexpr uint32_t kSelColCorrPathKey = kKroKeySelColCorrPath;
constexpr uint32_t kFilterPathKey = kKroKeyFilterPath;
constexpr uint32_t kProfilePathKey = kKroKeyProfilePath;
constexpr uint32_t kVendorKey = kKroKeyVendor;
constexpr uint32_t kIdentificationKey = kKroKeyIdentification;
constexpr uint32_t kProgressCallbackKey = kKroKeyProgressCallback;
constexpr uint32_t kErrorCallbackKey = kKroKeyErrorCallback;
constexpr uint32_t kCancelCallbackKey = kKroKeyCancelCallback;
constexpr uint32_t kCallbackDataKey = kKroKeyCallbackData;
constexpr uint32_t kHostValue7Key = kKroKeyHostValue7;
constexpr uint32_t kHostValue8Key = kKroKeyHostValue8;
constexpr uint32_t kHostPointerKey = kKroKeyHostPointer;
constexpr uint32_t kHostTextKey = kKroKeyHostText;
constexpr uint32_t kHostValuesKey = kKroKeyHostValues;
constexpr uint32_t kReleaseSourceTagsKey = kKroKeyReleaseSourceTags;
constexpr uint32_t kLastErrorKey = kKroKeyLastError;

constexpr const char* kVersionText = "Release Version 3.11, %E%";
constexpr const char* kDefaultVendor = "KELM";
constexpr const char* kDefaultIdentification = "Quillmark";
constexpr const char* kDefaultHostText = "GB";

constexpr const char* kDefaultTagFolder = "ctags/";
constexpr const char* kDefaultLinkFolder = "clinks/";
constexpr const char* kDefaultSetupFolder = "csetup/";
constexpr const char* kDefaultTargetFolder = "crefs/";
constexpr const char* kDefaultScriptFolder = "cscripts/";
constexpr const char* kDefaultColorCorrectionFolder = "ccorr/";
constexpr const char* kDefaultFilterFolder = "filter/";

} // namespace kro

#endif
