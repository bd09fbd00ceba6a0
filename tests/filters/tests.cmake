# The filter tests that run ImageMagick or libvips build into their own executable, which carries
# the `oracle` label; they share the streaming runners.
file(GLOB KRO_FILTERS_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_filters_oracle_tests ${KRO_FILTERS_ORACLE_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/filter_streaming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometry/geometry_streaming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometry/placed_output.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
target_link_libraries(kro_filters_oracle_tests PRIVATE
  kro311_internal PkgConfig::VIPS GTest::gtest GTest::gtest_main pthread)
kro_discover_tests(kro_filters_oracle_tests ORACLE)
