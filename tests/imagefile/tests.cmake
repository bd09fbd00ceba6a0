# libtiff is the peer of the codec and TIFF tests: it writes the base files and decodes our
# strips. The tests that run outside tools (tiffcp, netpbm, ImageMagick) build into their own
# executable so that they carry the `oracle` label.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
target_link_libraries(${KRO_TEST_TARGET} PRIVATE PkgConfig::LIBTIFF)
file(GLOB KRO_IMAGEFILE_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_imagefile_oracle_tests ${KRO_IMAGEFILE_ORACLE_SOURCES})
target_include_directories(kro_imagefile_oracle_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kro_imagefile_oracle_tests PRIVATE
  kro311_internal PkgConfig::LIBTIFF GTest::gtest GTest::gtest_main pthread)
gtest_discover_tests(kro_imagefile_oracle_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 LABELS oracle ENVIRONMENT "${KRO_TEST_ENVIRONMENT}")
