# The oracle tests compare with Little CMS 2, LAPACK and GSL; they build into their own executable so
# that they carry the `oracle` label.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(LAPACKE REQUIRED IMPORTED_TARGET lapacke)
pkg_check_modules(GSL REQUIRED IMPORTED_TARGET gsl)
file(GLOB KRO_CUBES_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_cubes_oracle_tests ${KRO_CUBES_ORACLE_SOURCES})
target_link_libraries(kro_cubes_oracle_tests PRIVATE
  kro311_internal PkgConfig::LCMS2 PkgConfig::LAPACKE PkgConfig::GSL GTest::gtest GTest::gtest_main pthread)
kro_test_paths(kro_cubes_oracle_tests kSourceDir ${PROJECT_SOURCE_DIR} kBinaryDir ${PROJECT_BINARY_DIR})
kro_discover_tests(kro_cubes_oracle_tests ORACLE)
