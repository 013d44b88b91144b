# orveflash.exe with the module DLL under Wine against orveflash (native) on the same boards:
# the check, the update and the backup give the same results, the same board activity and the
# same flash contents.
#
# cmake -DNATIVE=<native orveflash> -DWINDOWS=<orveflash.exe> -DWINE=<wine> -DWORK=<dir>
#       -P wine_e2e.cmake
foreach(var NATIVE WINDOWS WINE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "wine_e2e.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS ${NATIVE})
  message(FATAL_ERROR "no native orveflash at ${NATIVE}: build the native preset first")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run name)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}
                  OUTPUT_FILE ${WORK}/${name}.out ERROR_FILE ${WORK}/${name}.err
                  RESULT_VARIABLE rc)
  file(READ ${WORK}/${name}.err err)
  set(${name}_rc ${rc} PARENT_SCOPE)
  if(NOT rc MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${name}: did not run (${rc}): ${err}")
  endif()
endfunction()

function(same what a b)
  file(READ ${WORK}/${a} left)
  file(READ ${WORK}/${b} right)
  if(NOT left STREQUAL right)
    message(FATAL_ERROR "${what} differ:\n--- native\n${left}\n--- windows\n${right}")
  endif()
endfunction()

# The capsule comes from a board whose $BOOTEFI$ block sits elsewhere, so that the update
# rewrites the top region as well as the NV volumes and the record store.
file(WRITE ${WORK}/seed.json
     "{\"firmware\": {\"secure_flash\": false, \"flash\": {\"boot_block\": \"0xFF4000\"}}}")
run(seed ${NATIVE} --board seed.json backup seed.bin)
run(wrap ${NATIVE} capsule seed.bin capsule.cap)
if(NOT wrap_rc EQUAL 0)
  message(FATAL_ERROR "cannot make the capsule")
endif()
file(WRITE ${WORK}/secure-off.json "{\"firmware\": {\"secure_flash\": false}}")

# A board whose firmware fails the write of the block that takes the new $BOOTEFI$ block.
set(failing "{\"firmware\": {\"failing_writes\": [\"0xFF4000\"]}}")

set(native ${NATIVE})
set(windows ${WINE} ${WINDOWS})
foreach(side native windows)
  file(MAKE_DIRECTORY ${WORK}/${side}_failing)
  file(WRITE ${WORK}/${side}_failing/board.json "${failing}")
  run(${side}_check ${${side}} --board ${side}_board check capsule.cap --json)
  run(${side}_update ${${side}} --board ${side}_board update capsule.cap --json)
  run(${side}_refused ${${side}} --board ${side}_board backup ${side}_refused.bin --json)
  run(${side}_backup ${${side}} --board secure-off.json backup ${side}_backup.bin --json)
  run(${side}_short ${${side}} check seed.json)
  run(${side}_directory ${${side}} check .)
  run(${side}_failing ${${side}} --board ${side}_failing update capsule.cap --json)
endforeach()

foreach(step check update refused backup short directory failing)
  if(NOT native_${step}_rc EQUAL windows_${step}_rc)
    message(FATAL_ERROR "${step}: exit ${native_${step}_rc} natively, ${windows_${step}_rc} on Windows")
  endif()
endforeach()
same("check results" native_check.out windows_check.out)
same("update results" native_update.out windows_update.out)
same("refused backups" native_refused.out windows_refused.out)
same("backup results" native_backup.out windows_backup.out)
same("short capsule messages" native_short.err windows_short.err)
same("directory messages" native_directory.err windows_directory.err)
same("failed update results" native_failing.out windows_failing.out)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/native_board/flash.bin
                        ${WORK}/windows_board/flash.bin RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the flash after the update differs")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/native_failing/flash.bin
                        ${WORK}/windows_failing/flash.bin RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the flash after the failed update differs")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/native_backup.bin
                        ${WORK}/windows_backup.bin RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the backups differ")
endif()
file(READ ${WORK}/native_update.out update)
if(NOT update MATCHES "\"result\": \"0x00000000\"" OR NOT update MATCHES "\"0xF1\"")
  message(FATAL_ERROR "the update did not write the top region:\n${update}")
endif()
file(READ ${WORK}/native_failing.out failed)
if(NOT native_failing_rc EQUAL 3 OR NOT failed MATCHES "\"result\": \"0x80001005\""
   OR NOT failed MATCHES "Failed to write BIOS flash.")
  message(FATAL_ERROR "the failed write was not reported (exit ${native_failing_rc}):\n${failed}")
endif()
# A capsule path that begins with "/" reads as a Windows-style option on Windows: one line that
# says how to write it, and the command-line exit code.
run(slash ${WINE} ${WINDOWS} check ${WORK}/capsule.cap)
file(READ ${WORK}/slash.err slash)
string(REPLACE "/" "\\" backslashed "${WORK}/capsule.cap")
string(FIND "${slash}" "is read as a Windows-style option: write a path as ${backslashed})" hint)
if(NOT slash_rc EQUAL 2 OR hint EQUAL -1 OR NOT slash MATCHES "^orveflash: [^\n]*\n$")
  message(FATAL_ERROR "a capsule path read as an option (exit ${slash_rc}): ${slash}")
endif()
file(READ ${WORK}/native_directory.err directory)
if(NOT directory MATCHES "^orveflash: capsule \"\\.\" is a directory, not a file\n$")
  message(FATAL_ERROR "a directory as capsule: ${directory}")
endif()
message(STATUS "orveflash.exe and the native tool agree")
