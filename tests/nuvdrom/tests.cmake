# The driver's insides come from its static library; the module itself is loaded from the
# plug-in folder through the framework.
target_link_libraries(${KRO_TEST_TARGET} PRIVATE nuvdrom_core)
add_dependencies(${KRO_TEST_TARGET} nuvdrom)
target_compile_definitions(${KRO_TEST_TARGET} PRIVATE
  NUV_TEST_PLUGIN_FOLDER="${NUV_PLUGIN_FOLDER}" NUV_TEST_NUVDROM="$<TARGET_FILE:nuvdrom>")
