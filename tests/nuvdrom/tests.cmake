# The driver's insides come from its static library; the module itself is loaded from the
# plug-in folder through the framework.
target_link_libraries(${KRO_TEST_TARGET} PRIVATE nuvdrom_core)
add_dependencies(${KRO_TEST_TARGET} nuvdrom)
target_compile_definitions(${KRO_TEST_TARGET} PRIVATE
  NUV_TEST_PLUGIN_FOLDER="${NUV_PLUGIN_FOLDER}" NUV_TEST_NUVDROM="$<TARGET_FILE:nuvdrom>")

# The simulated scanner: a bus driver for tests and benchmarks, never part of the driver.
if(NOT TARGET nuvdrom_simulator)
  add_library(nuvdrom_simulator STATIC ${CMAKE_CURRENT_LIST_DIR}/simulator/drom_simulator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simulator/drom_line_codes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simulator/drom_optics.cpp)
  target_include_directories(nuvdrom_simulator PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(nuvdrom_simulator PUBLIC nuvdrom_core nuvscan)
endif()
target_link_libraries(${KRO_TEST_TARGET} PRIVATE nuvdrom_simulator)
