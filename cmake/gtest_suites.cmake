# Registers a GoogleTest executable's cases with CTest one test per suite (KRO_CTEST_BY_SUITE):
# each suite runs in one process with --gtest_filter=<suite>.*, instead of one process per case.
# A process per case starts the executable (and, under the sanitizers, maps its shadow memory),
# registers every case and builds the suite's shared fixtures again for each of thousands of
# cases: a fifth to a third of the sanitizer build's test time. Every case still runs, and a
# failing one fails its suite's test, whose output names it.
#
# Run after the executable is built (as gtest_discover_tests does): lists its cases and writes
# the CTest script. Variables: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_PREFIX (the executable's
# name: two executables may hold suites of one name), TEST_PROPERTIES, CASE_TIMEOUT (seconds a
# case may take), CTEST_FILE, TEST_DISCOVERY_TIMEOUT.
cmake_minimum_required(VERSION 3.25)

# A suite's test may take as long as its cases together, within these bounds: a hung case is
# still stopped in minutes, and a suite of many quick cases is not held to one case's time.
set(KRO_SUITE_TIMEOUT_CEILING 1500)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()

# Suites in the order the executable lists them, each with its count of cases that run (a case
# or suite named DISABLED_ runs only on request, as with a test per case).
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  set(cases ${cases_${suite}})
  if(cases EQUAL 0)
    continue()
  endif()
  math(EXPR timeout "${CASE_TIMEOUT} * ${cases}")
  if(timeout GREATER KRO_SUITE_TIMEOUT_CEILING)
    set(timeout ${KRO_SUITE_TIMEOUT_CEILING})
  endif()
  if(timeout LESS CASE_TIMEOUT)
    set(timeout ${CASE_TIMEOUT})
  endif()
  set(name "${TEST_PREFIX}${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " TIMEOUT ${timeout}")
  foreach(property IN LISTS TEST_PROPERTIES)
    string(APPEND script " [==[${property}]==]")
  endforeach()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
