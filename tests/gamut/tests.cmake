# The oracle tests render the slice plot with Ghostscript, build a comma-decimal locale with
# localedef and compare the penalty search with GSL's simplex; they build into their own
# executable so that they carry the `oracle` label.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GSL REQUIRED IMPORTED_TARGET gsl)
file(GLOB KRO_GAMUT_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_gamut_oracle_tests ${KRO_GAMUT_ORACLE_SOURCES})
target_link_libraries(kro_gamut_oracle_tests PRIVATE kro311_internal PkgConfig::GSL GTest::gtest
                                                     GTest::gtest_main pthread)
kro_test_paths(kro_gamut_oracle_tests kSourceDir ${PROJECT_SOURCE_DIR} kBinaryDir ${PROJECT_BINARY_DIR})
kro_discover_tests(kro_gamut_oracle_tests ORACLE)
