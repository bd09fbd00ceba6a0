// The subsystems that fill hook slots of the lower layers, one row each. Meant to be included
// repeatedly with KRO_HOOK_PROVIDER defined by the includer; no include guard on purpose.
//
// KRO_HOOK_PROVIDER(RegisterFunction, Status, slots): Status Built (kro::RegisterFunction(
// kroobject* library) exists and fills the slots named) or Pending (not in the library yet).
//
// clang-format off

KRO_HOOK_PROVIDER(RegisterIt8FormHooks, Built, readIt8Object writeIt8Object releaseIt8Keywords)
KRO_HOOK_PROVIDER(RegisterIccHeaderHooks, Built, readIccColorInfo)
KRO_HOOK_PROVIDER(RegisterColorTagSetupHooks, Built, setupColorTagByClass buildDeviceSetup getColorTagInfo separateColor separateColorArray)
KRO_HOOK_PROVIDER(RegisterColorTagServiceHooks, Built, convertToCube rebuildCube renderTargetImage buildSeparationInkCurves)
KRO_HOOK_PROVIDER(RegisterGamutHooks, Built, computeLabGridAxes)

// clang-format on
