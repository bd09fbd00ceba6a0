#pragma once
// Folders and programs of this build that the tests need: fixtures, scratch folders, helper
// programs and plug-in folders. Each test executable compiles them from one generated source
// (kro_test_paths in tests/CMakeLists.txt) rather than from -D flags, so that no compile line
// names the folder of a checkout and a compiler cache serves a clone made in another folder.
// A path an executable was not given stays undefined there and fails at link time.

namespace kro_test_paths {
extern const char kSourceDir[];
extern const char kBinaryDir[];
extern const char kPluginRoot[];
extern const char kDriverPluginFolder[];
extern const char kDriverModule[];
extern const char kSetupProgram[];
extern const char kSetupFakeInstaller[];
extern const char kSetupSplashBmp[];
} // namespace kro_test_paths

#define KRO_TEST_SOURCE_DIR (::kro_test_paths::kSourceDir)
#define KRO_TEST_BINARY_DIR (::kro_test_paths::kBinaryDir)
#define KRO_TEST_PLUGIN_ROOT (::kro_test_paths::kPluginRoot)
#define NUV_TEST_PLUGIN_FOLDER (::kro_test_paths::kDriverPluginFolder)
#define NUV_TEST_NUVDROM (::kro_test_paths::kDriverModule)
#define KRO_SETUP_PROGRAM (::kro_test_paths::kSetupProgram)
#define KRO_SETUP_FAKE_INSTALLER (::kro_test_paths::kSetupFakeInstaller)
#define KRO_SETUP_SPLASH_BMP (::kro_test_paths::kSetupSplashBmp)
