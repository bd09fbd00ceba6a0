# Runs the conversion demo (DEMO) twice on a small image in a fresh FOLDER: both runs succeed,
# the first builds both links and the second loads them from the cache, and the round trip's
# CIEDE2000 stays near that of Little CMS 2 through the same profiles. Then a file in the way of
# an output makes the demo fail with the library's error named.
file(REMOVE_RECURSE ${FOLDER})

function(run_demo folder out_variable)
  execute_process(COMMAND ${DEMO} ${folder} 64 48 OUTPUT_VARIABLE out ERROR_VARIABLE err
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the demo failed (${rc}):\n${out}\n${err}")
  endif()
  set(${out_variable} "${out}" PARENT_SCOPE)
endfunction()

# Both directions, in the order the demo converts them.
function(expect_links out state)
  string(REGEX MATCHALL "-> [A-Za-z]+: link ${state}" found "${out}")
  list(LENGTH found count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "expected both links ${state}:\n${out}")
  endif()
endfunction()

# A band's mean CIEDE2000 through the library and through Little CMS, in hundredths (the demo
# prints two decimals; CMake's arithmetic is integer).
function(band_means out band ours_variable peer_variable)
  if(NOT out MATCHES "${band} +kro311 +([0-9]+)\\.([0-9][0-9]) / +[0-9.]+ +Little CMS 2 +([0-9]+)\\.([0-9][0-9])")
    message(FATAL_ERROR "no figures for ${band}:\n${out}")
  endif()
  math(EXPR ours "${CMAKE_MATCH_1} * 100 + ${CMAKE_MATCH_2}")
  math(EXPR peer "${CMAKE_MATCH_3} * 100 + ${CMAKE_MATCH_4}")
  set(${ours_variable} ${ours} PARENT_SCOPE)
  set(${peer_variable} ${peer} PARENT_SCOPE)
endfunction()

run_demo(${FOLDER}/run first)
expect_links("${first}" "built")
run_demo(${FOLDER}/run second)
expect_links("${second}" "loaded from the cache")
message(STATUS "${second}")

# In-gamut colours survive a press round trip within about 1; a wrong link or channel order
# puts them far past 3. Over the whole image (half of it outside the press gamut) the library
# must stay within 1 of Little CMS.
band_means("${second}" "everyday colours" ours peer)
if(ours GREATER_EQUAL 300)
  message(FATAL_ERROR "everyday colours: mean CIEDE2000 ${ours}/100, expected below 3")
endif()
band_means("${second}" "whole image" ours peer)
math(EXPR gap "${ours} - ${peer}")
if(gap GREATER 100 OR gap LESS -100)
  message(FATAL_ERROR "whole image: mean CIEDE2000 ${ours}/100 against Little CMS ${peer}/100")
endif()
foreach(output original_srgb.tif press_cmyk.tif roundtrip_srgb.tif)
  if(NOT EXISTS ${FOLDER}/run/${output})
    message(FATAL_ERROR "${output} was not written")
  endif()
endforeach()

# A folder where the CMYK file goes: the open for writing fails and the demo says which call
# and which code.
file(MAKE_DIRECTORY ${FOLDER}/blocked/press_cmyk.tif)
execute_process(COMMAND ${DEMO} ${FOLDER}/blocked 64 48 OUTPUT_QUIET ERROR_VARIABLE err
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT err MATCHES "opening [^\n]*press_cmyk.tif for writing failed: error 4, kKroErrorFileOpen")
  message(FATAL_ERROR "a blocked output should fail with kKroErrorFileOpen (${rc}): ${err}")
endif()
file(REMOVE_RECURSE ${FOLDER})
