# Adds KRO_TEST_COMPILE_OPTIONS to every target defined under tests/ (test executables, their
# helper programs and plug-in modules). Later options win, so an -O level here overrides the
# build type's for these sources alone.
function(kro_test_options_folder folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${KRO_TEST_COMPILE_OPTIONS})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below ${folders})
    kro_test_options_folder(${below})
  endforeach()
endfunction()

if(KRO_TEST_COMPILE_OPTIONS AND KRO_TESTS)
  kro_test_options_folder(${PROJECT_SOURCE_DIR}/tests)
endif()
