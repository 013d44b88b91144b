# Creates the build tree's Wine prefix once; later runs find it ready. Either way it then starts
# the prefix's Wine server and its system processes for the tests that follow.
find_program(_wineserver NAMES wineserver PATHS /usr/lib/wine /usr/bin)
if(NOT EXISTS ${PREFIX}/.suite-ready)
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "wineboot -i failed in ${PREFIX} (exit ${_rc})")
  endif()
  # wineboot returns before the wine server has written the registry; wait for it to finish.
  if(_wineserver)
    execute_process(COMMAND ${_wineserver} -w)
  endif()
  file(TOUCH ${PREFIX}/.suite-ready)
endif()
# The first Wine program started in a prefix starts the server and the system processes (the
# services, the device host), and they inherit its standard output and error. A test that
# captures a program's output reads until every holder of the pipe has closed it: with those
# processes started by the program, each such run waited the seconds they linger after it. So
# they are started here, on no pipe, and the server stays up for 30 s after the last program
# (the tests of the flavor run one after the other well within that).
if(_wineserver)
  execute_process(COMMAND ${_wineserver} -p30
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endif()
execute_process(COMMAND ${WINE} cmd /c exit RESULT_VARIABLE _rc
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Wine does not start a program in ${PREFIX} (exit ${_rc})")
endif()
