# The oracle tests compare with Little CMS 2 and GSL; they build into their own executable so that they
# carry the `oracle` label.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(GSL REQUIRED IMPORTED_TARGET gsl)
file(GLOB KRO_TRANSFORM_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_transform_oracle_tests ${KRO_TRANSFORM_ORACLE_SOURCES})
target_link_libraries(kro_transform_oracle_tests PRIVATE
  kro311_internal PkgConfig::LCMS2 PkgConfig::GSL GTest::gtest GTest::gtest_main pthread)
kro_discover_tests(kro_transform_oracle_tests ORACLE)
