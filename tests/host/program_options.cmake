# A program (PROGRAM) answers the options every example and tool answers, in an empty working
# folder (FOLDER) that stays empty: --help and -h print the usage on standard output and exit
# with 0; an unknown option, and a call without arguments when the program needs some
# (NEEDS_ARGUMENTS), print the usage on standard error and exit with 2.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})

# Each row: the arguments (separated by commas, "none" for no argument), the exit status, the stream
# that carries the usage.
set(rows "--help|0|out" "-h|0|out" "--bogus|2|err" "-x|2|err" "--help,--bogus|0|out"
  "somewhere,--bogus|2|err")
if(NEEDS_ARGUMENTS)
  list(APPEND rows "none|2|err")
endif()

foreach(row ${rows})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 arguments)
  list(GET fields 1 status)
  list(GET fields 2 stream)
  string(REPLACE "," ";" arguments "${arguments}")
  if(arguments STREQUAL "none")
    set(arguments "")
  endif()
  execute_process(COMMAND ${PROGRAM} ${arguments} WORKING_DIRECTORY ${FOLDER}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc STREQUAL status)
    message(FATAL_ERROR "${PROGRAM} ${arguments}: exit status ${rc}, expected ${status}\n${out}\n${err}")
  endif()
  if(NOT ${stream} MATCHES "usage: [^\n]+\n")
    message(FATAL_ERROR "${PROGRAM} ${arguments}: no usage on standard ${stream}put\n${out}\n${err}")
  endif()
  file(GLOB_RECURSE left LIST_DIRECTORIES true ${FOLDER}/*)
  if(left)
    message(FATAL_ERROR "${PROGRAM} ${arguments} wrote into its working folder: ${left}")
  endif()
endforeach()
