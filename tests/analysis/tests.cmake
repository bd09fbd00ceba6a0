# The tests that ask ImageMagick build into an executable of their own, labelled oracle.
file(GLOB KRO_ANALYSIS_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_analysis_oracle_tests ${KRO_ANALYSIS_ORACLE_SOURCES})
target_include_directories(kro_analysis_oracle_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kro_analysis_oracle_tests PRIVATE kro311_internal GTest::gtest GTest::gtest_main
                                                        pthread)
kro_test_paths(kro_analysis_oracle_tests kSourceDir ${PROJECT_SOURCE_DIR} kBinaryDir ${PROJECT_BINARY_DIR})
kro_discover_tests(kro_analysis_oracle_tests ORACLE)

# The roads whose filter's prepare fails an allocation count and fail them one at a time.
target_sources(${KRO_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/failing_allocations.cpp)
