# The oracle tests compare the ICC reader with Little CMS 2 on the installed profile packages,
# read our measurement files with Little CMS 2 and read Argyll's reference files; they build
# into their own executable so that they carry the `oracle` label.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
file(GLOB KRO_PROFILES_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_profiles_oracle_tests ${KRO_PROFILES_ORACLE_SOURCES})
target_link_libraries(kro_profiles_oracle_tests PRIVATE
  kro311_internal PkgConfig::LCMS2 GTest::gtest GTest::gtest_main pthread)
kro_test_paths(kro_profiles_oracle_tests kSourceDir ${PROJECT_SOURCE_DIR}
  kBinaryDir ${PROJECT_BINARY_DIR})
kro_discover_tests(kro_profiles_oracle_tests ORACLE)
# The PostScript tests put the setup file's grids in their setup folder with its generator.
target_link_libraries(${KRO_TEST_TARGET} PRIVATE kro_setup_file_writer)
target_link_libraries(kro_profiles_oracle_tests PRIVATE kro_setup_file_writer)
# The allocation-failure sweeps inject their failures through the core tests' operator new.
target_sources(${KRO_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/failing_allocations.cpp)
