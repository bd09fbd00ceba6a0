# Profile generation's tests put "setup.311" in their setup folder with the file's generator.
target_link_libraries(${KRO_TEST_TARGET} PRIVATE kro_setup_file_writer kro_target_layout_writer)

# The oracle tests compare with Little CMS 2; they build into their own executable so that they
# carry the `oracle` label.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
file(GLOB KRO_PROFILEGEN_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_profilegen_oracle_tests ${KRO_PROFILEGEN_ORACLE_SOURCES})
target_link_libraries(kro_profilegen_oracle_tests PRIVATE
  kro311_internal kro_setup_file_writer kro_target_layout_writer PkgConfig::LCMS2 GTest::gtest GTest::gtest_main pthread)
kro_test_paths(kro_profilegen_oracle_tests kSourceDir ${PROJECT_SOURCE_DIR}
  kBinaryDir ${PROJECT_BINARY_DIR})
kro_discover_tests(kro_profilegen_oracle_tests ORACLE)
# The layout round trip runs the layout tool.
add_dependencies(kro_profilegen_oracle_tests make_target_layouts)
# The allocation-failure sweeps inject their failures through the core tests' operator new.
target_sources(${KRO_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/failing_allocations.cpp)
