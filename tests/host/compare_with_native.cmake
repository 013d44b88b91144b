# Runs the same meridan commands natively and under Wine and fails on the first difference in
# standard output (bytes), exit code, or, for the --log commands, the access log on stderr.
#   cmake -DWINE=wine -DEXE=meridan.exe -DNATIVE=build/native/host/meridan/meridan
#         -DPROFILE=profiles/host_cpuid.json -P ...
# Both run on the board of PROFILE, whose processor answers the identification instruction from
# the machine itself: the Windows builds execute the instruction, so the native board must give
# the same answers for the comparison to hold on every machine.
if(NOT EXISTS ${NATIVE})
  message("native meridan not built: ${NATIVE}")
  return()
endif()
set(_commands
  "list --json"
  "list --json --internal"
  "list"
  "list --internal"
  "trace"
  "get 0x00060001 --json"
  "set 0x00070005 1 --json"
  "--log get 0x03FF0001 --internal"
  "--log list"
  "get 0x030D0012 --json"
  "--log get 0x030D0022"
  "set 0x030D0028 0 --buffer 0,999,1,50,-1 --json"
  "watch --samples 4 --interval 2500"
  "watch --samples 3 --interval 700 --json")
foreach(_command IN LISTS _commands)
  separate_arguments(_args UNIX_COMMAND "${_command}")
  if(PROFILE)
    list(PREPEND _args --board ${PROFILE})
  endif()
  execute_process(COMMAND ${NATIVE} ${_args} OUTPUT_VARIABLE _native ERROR_VARIABLE _native_err
                  RESULT_VARIABLE _native_rc)
  execute_process(COMMAND ${WINE} ${EXE} ${_args} OUTPUT_VARIABLE _wine ERROR_VARIABLE _wine_err
                  RESULT_VARIABLE _wine_rc)
  if(_command MATCHES "--log")
    string(APPEND _native "${_native_err}")
    string(APPEND _wine "${_wine_err}")
  endif()
  if(NOT _native_rc EQUAL 0 OR NOT _wine_rc EQUAL _native_rc)
    message(FATAL_ERROR "meridan ${_command}: exit ${_native_rc} natively, ${_wine_rc} under Wine")
  endif()
  if(NOT _native STREQUAL _wine)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/meridan_native.out "${_native}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/meridan_wine.out "${_wine}")
    message(FATAL_ERROR "meridan ${_command}: output differs (meridan_native.out, meridan_wine.out)")
  endif()
  string(LENGTH "${_native}" _length)
  message(STATUS "meridan ${_command}: ${_length} bytes, the same")
endforeach()

# Every processor item read (and a few written) in one attached plug-in on each side.
if(SHELL_INPUT)
  set(_args shell)
  if(PROFILE)
    list(PREPEND _args --board ${PROFILE})
  endif()
  execute_process(COMMAND ${NATIVE} ${_args} INPUT_FILE ${SHELL_INPUT} OUTPUT_VARIABLE _native
                  RESULT_VARIABLE _native_rc)
  execute_process(COMMAND ${WINE} ${EXE} ${_args} INPUT_FILE ${SHELL_INPUT} OUTPUT_VARIABLE _wine
                  RESULT_VARIABLE _wine_rc)
  if(NOT _native_rc EQUAL 0 OR NOT _wine_rc EQUAL _native_rc)
    message(FATAL_ERROR "meridan shell < ${SHELL_INPUT}: exit ${_native_rc} natively, ${_wine_rc} under Wine")
  endif()
  if(NOT _native STREQUAL _wine)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/meridan_native.out "${_native}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/meridan_wine.out "${_wine}")
    message(FATAL_ERROR "meridan shell < ${SHELL_INPUT}: output differs (meridan_native.out, meridan_wine.out)")
  endif()
  string(LENGTH "${_native}" _length)
  message(STATUS "meridan shell < ${SHELL_INPUT}: ${_length} bytes, the same")
endif()
