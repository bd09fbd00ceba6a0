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
kro_discover_tests(kro_imagefile_oracle_tests ORACLE)

# Test plug-in format modules (MODULE libraries), each variant in a folder of its own; the
# tests copy one into a temporary plug-in folder. Their counts live in a small shared library
# that the test executable links, so they outlive a module's unloading.
add_library(kro_test_module_events SHARED
  ${CMAKE_CURRENT_LIST_DIR}/plugins/modules/module_events.cpp)
target_link_libraries(${KRO_TEST_TARGET} PRIVATE kro_test_module_events)
set(KRO_TEST_PLUGIN_ROOT ${PROJECT_BINARY_DIR}/tests/plugins)
kro_test_paths(${KRO_TEST_TARGET} kPluginRoot ${KRO_TEST_PLUGIN_ROOT})
foreach(kro_module full:64:kebmp311 full:65:kefpx311 full:66:kepct311 bare:64:kebmp311
        refusing:64:kebmp311 no_entry:64:kebmp311 null_entry:64:kebmp311)
  string(REPLACE ":" ";" kro_module_parts ${kro_module})
  list(GET kro_module_parts 0 kro_module_variant)
  list(GET kro_module_parts 1 kro_module_format)
  list(GET kro_module_parts 2 kro_module_name)
  set(kro_module_target kro_test_module_${kro_module_variant}_${kro_module_format})
  string(TOUPPER ${kro_module_variant} kro_module_upper)
  add_library(${kro_module_target} MODULE
    ${CMAKE_CURRENT_LIST_DIR}/plugins/modules/raw_format_module.cpp)
  target_include_directories(${kro_module_target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${kro_module_target} PRIVATE
    KRO_TEST_MODULE_FORMAT=${kro_module_format} KRO_TEST_MODULE_${kro_module_upper})
  # No unique symbols, which would keep a module loaded after its last dlclose.
  target_compile_options(${kro_module_target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_libraries(${kro_module_target} PRIVATE kro_test_module_events)
  set_target_properties(${kro_module_target} PROPERTIES PREFIX "" OUTPUT_NAME ${kro_module_name}
    LIBRARY_OUTPUT_DIRECTORY ${KRO_TEST_PLUGIN_ROOT}/${kro_module_variant})
  add_dependencies(${KRO_TEST_TARGET} ${kro_module_target})
endforeach()

# The EPS write's allocation sweep fails allocations one at a time through operator new.
target_sources(${KRO_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/failing_allocations.cpp)
