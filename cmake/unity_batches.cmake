# Unity builds for CI: each target's C++ sources are compiled in batches of
# KRO_UNITY_BATCH_SIZE, so that the shared headers are parsed once per batch instead of once
# per source.
#
# CMake's own unity build includes its sources by absolute paths, which puts the folder of the
# checkout into every batch and every __FILE__; a compiler cache then serves no other clone. The
# batches here include their sources by paths relative to the repository root (found through
# the root's include directory, which the cache rewrites relative to its base folder), so that a
# batch reads the same in any clone.
#
# A source stays alone when it is generated into the build tree, is marked
# SKIP_UNITY_BUILD_INCLUSION or carries compile options of its own in its target's folder.

set(KRO_UNITY_BATCH_SIZE 16)

function(kro_unity_batch_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(OBJECT_LIBRARY|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batched "")
  set(kept "")
  foreach(source ${sources})
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
      list(APPEND kept ${source})
      continue()
    endif()
    get_filename_component(full ${source} ABSOLUTE BASE_DIR ${source_dir})
    # A source with options of its own compiles alone, as in CMake's own unity builds.
    set(skip OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
                     INCLUDE_DIRECTORIES)
      get_source_file_property(value ${full} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(skip ON)
      endif()
    endforeach()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${full})
    file(RELATIVE_PATH in_build ${PROJECT_BINARY_DIR} ${full})
    if(skip OR relative MATCHES "^\\.\\./" OR NOT in_build MATCHES "^\\.\\./")
      list(APPEND kept ${source})
    else()
      list(APPEND batched ${relative})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  list(SORT batched)
  set(batch_files "")
  set(text "")
  set(in_batch 0)
  set(index 0)
  foreach(relative ${batched})
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL KRO_UNITY_BATCH_SIZE)
      set(file ${PROJECT_BINARY_DIR}/unity/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
      list(APPEND batch_files ${file})
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(file ${PROJECT_BINARY_DIR}/unity/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
    list(APPEND batch_files ${file})
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batch_files})
  # The batches include their sources from the repository root.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Every target defined in a folder and the folders below it.
function(kro_unity_batch_folder folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    kro_unity_batch_target(${target})
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below ${folders})
    kro_unity_batch_folder(${below})
  endforeach()
endfunction()
