# A file open without memory, in an executable of its own: it replaces malloc.
add_executable(kro_stream_memory_tests ${CMAKE_CURRENT_LIST_DIR}/programs/stream_memory_test.cpp)
target_link_libraries(kro_stream_memory_tests PRIVATE kro311_internal GTest::gtest GTest::gtest_main
                                                       pthread)
kro_test_paths(kro_stream_memory_tests kSourceDir ${PROJECT_SOURCE_DIR} kBinaryDir ${PROJECT_BINARY_DIR})
kro_discover_tests(kro_stream_memory_tests)
