# meridan.exe on board directories under Wine: Ctrl-D ends the shell, an open shell holds its
# board directory against another process (which names it), unknown commands are named, and
# messages name files in one path style.
#   cmake -DWINE=wine -DEXE=meridan.exe -DWORK=<dir> -P wine_board_directory.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run name)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
  set(${name}_rc "${rc}" PARENT_SCOPE)
endfunction()
function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: got \"${actual}\", expected \"${expected}\"")
  endif()
endfunction()
function(expect_match what text pattern)
  if(NOT "${text}" MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: \"${text}\" does not match \"${pattern}\"")
  endif()
endfunction()

# Ctrl-D (0x04) at the start of a line ends the session; nothing after it runs.
string(ASCII 4 eot)
file(WRITE ${WORK}/ctrl-d.txt "${eot}\nlist\n")
execute_process(COMMAND ${WINE} ${EXE} shell INPUT_FILE ${WORK}/ctrl-d.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
expect("Ctrl-D exit" "${rc}" 0)
expect("output after Ctrl-D" "${out}" "")

run(unknown ${WINE} ${EXE} lst)
expect("unknown command exit" "${unknown_rc}" 2)
expect_match("unknown command" "${unknown_err}" "unknown command \"lst\"")

# An open shell holds the board directory.
run(create ${WINE} ${EXE} --board board list)
expect("create exit" "${create_rc}" 0)
execute_process(COMMAND sh -c
  "(echo 'set 0x03FF0002 7 --internal'; sleep 4) 2>/dev/null | ${WINE} ${EXE} --board board shell >shell.out 2>&1 &"
  WORKING_DIRECTORY ${WORK})
foreach(i RANGE 100)
  if(EXISTS ${WORK}/shell.out)
    file(READ ${WORK}/shell.out shell)
    if(shell MATCHES "DONE")
      break()
    endif()
  endif()
  execute_process(COMMAND sleep 0.2)
endforeach()
expect_match("the shell's set" "${shell}" "DONE")
run(impatient ${CMAKE_COMMAND} -E env VBOARD_LOCK_WAIT_MS=100
    ${WINE} ${EXE} --board board set 0x03FF0003 8 --internal)
expect("refused while held" "${impatient_rc}" 1)
expect_match("the holder" "${impatient_err}" "in use by pid [0-9]+ \\(meridan shell\\); gave up")
run(patient ${WINE} ${EXE} --board board set 0x03FF0004 9 --internal)
expect("waited for the shell" "${patient_rc}" 0)
run(kept ${WINE} ${EXE} --board board get 0x03FF0002 --internal --json)
string(JSON value GET "${kept_out}" value)
expect("the shell's set after the shell" "${value}" 7)

# One path style in messages, whatever the path given.
file(WRITE ${WORK}/broken.json "{\"clok\": {}}")
string(REPLACE "/" "\\" windowsWork "Z:${WORK}")
run(style ${WINE} ${EXE} --board "${windowsWork}\\broken.json" list)
expect("broken profile exit" "${style_rc}" 1)
expect_match("path style" "${style_err}" "Z:${WORK}/broken.json: /clok: unknown key")
