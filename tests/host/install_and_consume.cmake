# Installs the built library into STAGE and builds the example host against it alone.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${STAGE}/prefix
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${STAGE}/build
  -DCMAKE_PREFIX_PATH=${STAGE}/prefix -DCMAKE_CXX_COMPILER=${COMPILER} "-DCMAKE_CXX_FLAGS=${flags}"
  "-DCMAKE_EXE_LINKER_FLAGS=${flags}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the example against the installed package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${STAGE}/build RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the example against the installed package failed")
endif()
execute_process(COMMAND ${STAGE}/build/kro_host OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "kro311 version 311")
  message(FATAL_ERROR "the example host failed: ${out}")
endif()
message(STATUS "${out}")

# The main road built against the installed names alone: an RGB image (the conversion demo's)
# to CMYK through two profiles and their cached link, twice (the second run from the cache).
file(MAKE_DIRECTORY ${STAGE}/root)
execute_process(COMMAND ${STAGE}/build/kro_convert_demo ${STAGE}/demo 32 24 OUTPUT_QUIET
  ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the conversion demo failed against the installed package: ${err}")
endif()
foreach(run 1 2)
  execute_process(COMMAND ${STAGE}/build/kro_rgb_to_cmyk ${STAGE}/root
    ${STAGE}/demo/original_srgb.tif ${STAGE}/cmyk${run}.tif sRGB.icc ghostscript/default_cmyk.icc
    ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${STAGE}/cmyk${run}.tif)
    message(FATAL_ERROR "the RGB to CMYK example failed against the installed package: ${err}")
  endif()
endforeach()

# The tool is installed with the library and answers as a tool.
execute_process(COMMAND ${STAGE}/prefix/bin/make_target_layouts --help OUTPUT_VARIABLE out
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "usage: ")
  message(FATAL_ERROR "the installed make_target_layouts does not answer --help: ${out}")
endif()
