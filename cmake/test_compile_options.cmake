# Adds KRO_TEST_COMPILE_OPTIONS to every target defined under tests/ (test executables, their
# helper programs and plug-in modules). Later options win, so an -O level here overrides the
# build type's for these sources alone.
#
# A test program that links the library reads the library's objects ahead of its own. An inline
# function or template that both the library and a test source use is compiled into each, and
# the linker keeps the first copy it reads: with the program's objects first, the library's calls
# of std::max, of a vector's insert, of its own inline helpers went to the tests' copies,
# compiled at the tests' lower level. In the sanitizer build that made a sixth of some tests'
# time. The library is read whole (every object, as the shared library holds them); what each
# copy does is the same, only how well it was compiled differs.
function(kro_test_options_folder folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(KRO_TESTS AND KRO_TEST_COMPILE_OPTIONS AND
       type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${KRO_TEST_COMPILE_OPTIONS})
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND "kro311_internal" IN_LIST libraries)
      target_link_options(${target} PRIVATE "LINKER:--whole-archive"
                          "$<TARGET_FILE:kro311_internal>" "LINKER:--no-whole-archive")
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below ${folders})
    kro_test_options_folder(${below})
  endforeach()
endfunction()

# A fuzz build without the tests (./bench.sh --fuzz) holds no tests/ folder to walk: tests/fuzz
# is added on its own.
if(KRO_TESTS)
  kro_test_options_folder(${PROJECT_SOURCE_DIR}/tests)
endif()
