# The README's printer road (LAYOUTS: make_target_layouts, BUILDER: the printer profile example)
# in a fresh FOLDER, from the FOGRA39 characterisation data as a .ti3: the tools write the layout
# and the chart's IT8.7/3 file (making the reference folder), the example builds a profile, and Little CMS 2 takes the paper through it (absolute
# colorimetric) to the Lab the measurements give it (95.00, 0.00, -2.00).
set(measurements /usr/share/color/icc/FOGRA39L.ti3)
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/root)
set(root ${FOLDER}/root)

# The root's reference folder is made when missing, as the library makes its folders.
execute_process(COMMAND ${LAYOUTS} ${root} ${measurements} ${root}/crefs/chart.it8
  ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${root}/csetup/IT873.lay OR NOT EXISTS ${root}/crefs/chart.it8)
  message(FATAL_ERROR "make_target_layouts failed in a fresh root (${rc}):\n${err}")
endif()

execute_process(COMMAND ${BUILDER} ${root} chart.it8 ${FOLDER}/printer.icc
  ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${FOLDER}/printer.icc)
  message(FATAL_ERROR "the printer profile was not built (${rc}):\n${err}")
endif()

find_program(TRANSICC transicc REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "0 0 0 0"
  COMMAND ${TRANSICC} -i ${FOLDER}/printer.icc -o *Lab -t3 -n
  OUTPUT_VARIABLE lab ERROR_VARIABLE err RESULT_VARIABLE rc)
# Within 1 of the measured paper in each of L*, a* and b*.
if(NOT rc EQUAL 0 OR NOT lab MATCHES "(^|\n)(9[45]\\.[0-9]+) +(-?0\\.[0-9]+) +(-[12]\\.[0-9]+) *\n")
  message(FATAL_ERROR "the paper through the profile is not the measured one:\n${lab}\n${err}")
endif()
message(STATUS "paper through the profile: ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4}")
