# The oracle tests compare with LAPACK; they build into their own executable so that they carry
# the `oracle` label.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LAPACKE REQUIRED IMPORTED_TARGET lapacke)
file(GLOB KRO_OBJECTS_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_objects_oracle_tests ${KRO_OBJECTS_ORACLE_SOURCES})
target_link_libraries(kro_objects_oracle_tests PRIVATE
  kro311_internal PkgConfig::LAPACKE GTest::gtest GTest::gtest_main pthread)
kro_test_paths(kro_objects_oracle_tests kSourceDir ${PROJECT_SOURCE_DIR} kBinaryDir ${PROJECT_BINARY_DIR})
kro_discover_tests(kro_objects_oracle_tests ORACLE)
