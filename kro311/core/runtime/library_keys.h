// The keys of the library class (class 1) under their internal names, the defaults of its texts
// and folders, and the type id of every class under its row's name.
#ifndef KRO311_CORE_RUNTIME_LIBRARY_KEYS_H
#define KRO311_CORE_RUNTIME_LIBRARY_KEYS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kKroTypeId = 0x100000;

// The type ids of the classes, named once in object_classes.h: class_id::kMatrix3x3, ... Class
// headers take their ids from here.
namespace class_id {
#define KRO_INTERNAL_CLASS(order, typeId, name, function, status)                                  \
    constexpr uint32_t k##name = typeId;
#define KRO_OBJECT_CLASS KRO_INTERNAL_CLASS
#include "kro311/core/runtime/object_classes.h"
#undef KRO_OBJECT_CLASS
#undef KRO_INTERNAL_CLASS
} // namespace class_id

// The public names of the classes a host creates (kro311_names.h) against their rows, every one
// of them (tests/core/runtime/class_ids_test.cpp fails on a public name left out here).
static_assert(
    kKroClassMatrix3x3 == class_id::kMatrix3x3 && kKroClassTable == class_id::kTable &&
        kKroClassObjectList == class_id::kObjectList && kKroClassTable4d == class_id::kTable4d &&
        kKroClassPolynom == class_id::kPolynom &&
        kKroClassStreamObject == class_id::kStreamObject &&
        kKroClassICCProfile == class_id::kICCProfile && kKroClassColorTag == class_id::kColorTag &&
        kKroClassConvolution == class_id::kConvolution &&
        kKroClassEvaluator == class_id::kEvaluator && kKroClassFilter == class_id::kFilter &&
        kKroClassTransform == class_id::kTransform && kKroClassCube == class_id::kCube &&
        kKroClassNamedColors == class_id::kNamedColors &&
        kKroClassPhotofinishingAnalysis == class_id::kPhotofinishingAnalysis &&
        kKroClassHistogram == class_id::kHistogram2 && kKroClassVarList == class_id::kVarList &&
        kKroClassAutoTone == class_id::kAutoTone && kKroClassCachedLink == class_id::kCachedLink,
    "a public class name differs from its row in object_classes.h");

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
