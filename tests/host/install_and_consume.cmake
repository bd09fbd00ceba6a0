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

# The installed targets ask consumers for C++17, which the header needs.
file(GLOB targets ${STAGE}/prefix/*/cmake/kro311/kro311Targets.cmake
  ${STAGE}/prefix/*/*/cmake/kro311/kro311Targets.cmake)
file(READ "${targets}" exported)
if(NOT exported MATCHES "cxx_std_17")
  message(FATAL_ERROR "the installed kro311::kro311 does not ask for C++17")
endif()

# A host without CMake: the page-analysis example through the installed pkg-config file, in C++17.
file(GLOB pc_dir LIST_DIRECTORIES true ${STAGE}/prefix/*/pkgconfig ${STAGE}/prefix/*/*/pkgconfig)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
  pkg-config --cflags --libs kro311 OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find the installed kro311.pc")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(sanitize_flags UNIX_COMMAND "${flags}")
# The README's run-path step: the prefix lies outside the loader's path, so the host carries it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
  pkg-config --variable=libdir kro311 OUTPUT_VARIABLE pc_libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${COMPILER} -std=c++17 ${sanitize_flags} -I${SOURCE_DIR}/examples
  ${SOURCE_DIR}/examples/page_analysis.cpp ${pc_flags} -Wl,-rpath,${pc_libdir}
  -o ${STAGE}/page_analysis_pkg_config RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the page-analysis example with pkg-config failed: ${err}")
endif()
# A C++14 host is told at once what the header needs.
file(WRITE ${STAGE}/cxx14_host.cpp "#include <kro311/kro311.h>\nint main() { return 0; }\n")
execute_process(COMMAND ${COMPILER} -std=c++14 -fsyntax-only ${pc_flags} ${STAGE}/cxx14_host.cpp
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "kro311.h needs C\\+\\+17 or later")
  message(FATAL_ERROR "a C++14 host is not told that kro311.h needs C++17: ${err}")
endif()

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

# The page-analysis example on a page Ghostscript draws turned by 2 degrees (text above a
# photograph): the text-line road finds the text, the photograph road the photograph with its
# angle.
execute_process(COMMAND gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=tiffgray -g600x800 -r72
  -sOutputFile=${STAGE}/turned_page.tif ${SOURCE_DIR}/tests/host/turned_page.ps RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Ghostscript did not draw the turned page")
endif()
# Built with CMake and with pkg-config alike.
foreach(program ${STAGE}/build/kro_page_analysis ${STAGE}/page_analysis_pkg_config)
  execute_process(COMMAND ${program} ${STAGE}/root ${STAGE}/turned_page.tif
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "as photographs: traced as photographs, 1 region\n  region 0: [^\n]*, grey, angle -(1\\.[6-9]|2\\.[0-4])[0-9]* degrees"
      OR NOT out MATCHES "as the text-line test decides: segmented as a document, [0-9]+ regions\n  region 0: [^\n]*, text, ")
    message(FATAL_ERROR "${program} failed against the installed package: ${out}${err}")
  endif()
endforeach()

# The tool is installed with the library and answers as a tool.
execute_process(COMMAND ${STAGE}/prefix/bin/make_target_layouts --help OUTPUT_VARIABLE out
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "usage: ")
  message(FATAL_ERROR "the installed make_target_layouts does not answer --help: ${out}")
endif()
