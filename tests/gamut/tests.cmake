# The oracle tests render the slice plot with Ghostscript and build a comma-decimal locale with
# localedef; they build into their own executable so that they carry the `oracle` label.
file(GLOB KRO_GAMUT_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_gamut_oracle_tests ${KRO_GAMUT_ORACLE_SOURCES})
target_link_libraries(kro_gamut_oracle_tests PRIVATE kro311_internal GTest::gtest GTest::gtest_main
                                                     pthread)
kro_test_paths(kro_gamut_oracle_tests kSourceDir ${PROJECT_SOURCE_DIR} kBinaryDir ${PROJECT_BINARY_DIR})
kro_discover_tests(kro_gamut_oracle_tests ORACLE)
