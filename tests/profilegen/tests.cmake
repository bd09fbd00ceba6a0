# Profile generation's tests put "setup.311" in their setup folder with the file's generator.
target_link_libraries(${KRO_TEST_TARGET} PRIVATE kro_setup_file_writer)
