# meridan.exe on board directories under Wine: Ctrl-D ends the shell, an open shell holds its
# board directory against another process (which names it), unknown commands are named,
# messages name files in one path style, and a path written as a Windows option gets a hint.
#   cmake -DWINE=wine -DEXE=meridan.exe -DWORK=<dir> -P wine_board_directory.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/../script_checks.cmake)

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

# A path that begins with "/" reads as a Windows-style option: the error says how to write it.
run(slash ${WINE} ${EXE} get /tmp/item)
expect("Windows-style argument exit" "${slash_rc}" 2)
expect_match("Windows-style argument hint" "${slash_err}"
             "\"/tmp/item\" is read as a Windows-style option: write a path as \\\\tmp\\\\item\\)\n$")
file(WRITE ${WORK}/slash.txt "get /tmp/item\n")
execute_process(COMMAND ${WINE} ${EXE} shell INPUT_FILE ${WORK}/slash.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE slash_shell_err RESULT_VARIABLE rc)
expect("Windows-style argument in the shell exit" "${rc}" 2)
expect_match("Windows-style argument in the shell" "${slash_shell_err}"
             "meridan: line 1: [^\n]* \\(\"/tmp/item\" is read as a Windows-style option")
