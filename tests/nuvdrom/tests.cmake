# The driver's insides come from its static library; the module itself is loaded from the
# plug-in folder through the framework.
target_link_libraries(${KRO_TEST_TARGET} PRIVATE nuvdrom_core)
add_dependencies(${KRO_TEST_TARGET} nuvdrom)
kro_test_paths(${KRO_TEST_TARGET} kDriverPluginFolder ${NUV_PLUGIN_FOLDER}
  kDriverModule $<TARGET_FILE:nuvdrom>)

# The simulated scanner: a bus driver for tests and benchmarks, never part of the driver.
if(NOT TARGET nuvdrom_simulator)
  add_library(nuvdrom_simulator STATIC ${CMAKE_CURRENT_LIST_DIR}/simulator/drom_simulator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simulator/drom_line_codes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simulator/drom_optics.cpp)
  target_include_directories(nuvdrom_simulator PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(nuvdrom_simulator PUBLIC nuvdrom_core nuvscan)
endif()
target_link_libraries(${KRO_TEST_TARGET} PRIVATE nuvdrom_simulator)

# The calibration images read by outside tools (tiffinfo, ImageMagick): their own executable,
# labelled `oracle`; the colour library writes the files.
file(GLOB NUVDROM_ORACLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/oracle/*.cpp)
add_executable(kro_nuvdrom_oracle_tests ${NUVDROM_ORACLE_SOURCES})
target_link_libraries(kro_nuvdrom_oracle_tests PRIVATE
  kro311_internal nuvdrom_core nuvdrom_simulator GTest::gtest GTest::gtest_main pthread)
kro_test_paths(kro_nuvdrom_oracle_tests kSourceDir ${PROJECT_SOURCE_DIR})
kro_discover_tests(kro_nuvdrom_oracle_tests ORACLE)

# The driver with the colour library in the host: the tests that need the library's operations
# (the input lookup table through EvaluateFloatBuffer).
file(GLOB NUVDROM_LIBRARY_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/library/*.cpp)
add_executable(kro_nuvdrom_library_tests ${NUVDROM_LIBRARY_SOURCES})
target_link_libraries(kro_nuvdrom_library_tests PRIVATE
  kro311_internal nuvdrom_core nuvdrom_simulator GTest::gtest GTest::gtest_main pthread)
kro_discover_tests(kro_nuvdrom_library_tests TIMEOUT 120)
