# Runs the same vboard commands natively and under Wine, on the default board and on a board
# directory of each side's own, and fails on the first difference in standard output, standard
# error, exit code or the files written.
#   cmake -DWINE=wine -DEXE=vboard.exe -DNATIVE=build/native/host/vboard/vboard -DWORK=dir
#         -DSCRIPT=shell_script.txt -P ...
if(NOT EXISTS ${NATIVE})
  message("native vboard not built: ${NATIVE}")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/native ${WORK}/wine)

function(run_both command)
  separate_arguments(_args UNIX_COMMAND "${command}")
  set(_input "")
  if(ARGN)
    set(_input INPUT_FILE ${ARGN})
  endif()
  execute_process(COMMAND ${NATIVE} ${_args} ${_input} WORKING_DIRECTORY ${WORK}/native
                  OUTPUT_VARIABLE _native ERROR_VARIABLE _native_err RESULT_VARIABLE _native_rc)
  execute_process(COMMAND ${WINE} ${EXE} ${_args} ${_input} WORKING_DIRECTORY ${WORK}/wine
                  OUTPUT_VARIABLE _wine ERROR_VARIABLE _wine_err RESULT_VARIABLE _wine_rc)
  # Lines Wine itself writes now and then ("wine client error:...", "wine: ...") are not the
  # tool's output.
  string(REGEX REPLACE "(^|\n)wine( client error)?:[^\n]*\n?" "\\1" _wine_err "${_wine_err}")
  if(NOT _wine_rc EQUAL _native_rc)
    message(FATAL_ERROR "vboard ${command}: exit ${_native_rc} natively, ${_wine_rc} under Wine\n"
                        "${_native_err}\n${_wine_err}")
  endif()
  string(APPEND _native "${_native_err}")
  string(APPEND _wine "${_wine_err}")
  if(NOT _native STREQUAL _wine)
    file(WRITE ${WORK}/vboard_native.out "${_native}")
    file(WRITE ${WORK}/vboard_wine.out "${_wine}")
    message(FATAL_ERROR "vboard ${command}: output differs (${WORK}/vboard_native.out, "
                        "${WORK}/vboard_wine.out)")
  endif()
  string(LENGTH "${_native}" _length)
  message(STATUS "vboard ${command}: ${_length} bytes, exit ${_native_rc}, the same")
endfunction()

foreach(_board "" "--board board")
  run_both("${_board} summary")
  run_both("${_board} --log shell" ${SCRIPT})
  run_both("${_board} var set CpuSetup 76 2 0x1234")
  run_both("${_board} var get CpuSetup 76 2")
  run_both("${_board} flash map")
  run_both("${_board} flash map --json")
  run_both("${_board} acpidump")
  run_both("${_board} acpidump --binary tables")
  run_both("${_board} read mem 0x7E000000 0x4000")
  run_both("${_board} read pci 01:00.0 0")
endforeach()

# Nothing here writes the flash, so neither side saved a flash.bin.
foreach(_side native wine)
  if(EXISTS ${WORK}/${_side}/board/flash.bin)
    message(FATAL_ERROR "${_side}: board/flash.bin written though the flash did not change")
  endif()
endforeach()
function(compare_files)
  foreach(_file ${ARGN})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/native/${_file}
                            ${WORK}/wine/${_file} RESULT_VARIABLE _different)
    if(_different)
      message(FATAL_ERROR "${_file} differs natively and under Wine")
    endif()
  endforeach()
endfunction()
compare_files(board/board.json board/variables.json board/chips.json tables/apic.dat
              tables/facp.dat tables/dsdt.dat tables/rsdp.dat)

# A power cycle returns the chips the script wrote to to their power-on values on both sides.
run_both("--board board power-cycle")
run_both("--board board summary")
compare_files(board/chips.json)
