# The native orveflash as a script uses it: a capsule from a board's flash, an update that
# really writes, the board activity it reports, a backup, the access log, and one clear line
# with a non-zero exit for every bad input.
#
# cmake -DTOOL=<orveflash> -DWORK=<dir> -P tool_flow.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/../script_checks.cmake)

# A board whose $BOOTEFI$ block sits elsewhere gives the capsule: the top region differs. Its
# flash is read back with a backup (a command that changes nothing writes no flash.bin).
file(MAKE_DIRECTORY ${WORK}/seed)
file(WRITE ${WORK}/seed/board.json
     "{\"firmware\": {\"secure_flash\": false, \"flash\": {\"boot_block\": \"0xFF4000\"}}}")
run(seed ${TOOL} --board seed info --json)
expect("info exit" "${seed_rc}" 0)
string(JSON model GET "${seed_out}" ULOX_mb)
expect("ULOX_mb" "${model}" "ORCHID-Z900-Q-K7")
if(EXISTS ${WORK}/seed/flash.bin OR EXISTS ${WORK}/seed/variables.json)
  message(FATAL_ERROR "info changed nothing but wrote the board's files")
endif()
run(seedbackup ${TOOL} --board seed backup seed.bin)
expect("seed backup exit" "${seedbackup_rc}" 0)
run(wrap ${TOOL} capsule seed.bin capsule.cap)
expect("capsule exit" "${wrap_rc}" 0)
file(SIZE ${WORK}/capsule.cap size)
expect("capsule size" "${size}" 16781312)

# What one update call answered (`update` of the --json output): result, message, blocks left,
# and the board's erase and write commands and POST codes (as one JSON text without blanks).
function(expect_update what json result message erases writes posts)
  string(JSON value GET "${json}" update result)
  expect("${what}: result" "${value}" "${result}")
  string(JSON value GET "${json}" update message)
  expect("${what}: message" "${value}" "${message}")
  string(JSON value GET "${json}" update block_count)
  expect("${what}: blocks left" "${value}" 0)
  string(JSON value GET "${json}" update board erase_commands)
  expect("${what}: erase commands" "${value}" "${erases}")
  string(JSON value GET "${json}" update board write_commands)
  expect("${what}: write commands" "${value}" "${writes}")
  string(JSON value GET "${json}" update board post_codes)
  string(REGEX REPLACE "[ \n]" "" value "${value}")
  expect("${what}: POST codes" "${value}" "${posts}")
endfunction()

run(update ${TOOL} --board board update capsule.cap --flags 0x8000 --json --log-json log.json)
expect("update exit" "${update_rc}" 0)
string(JSON checkBlocks GET "${update_out}" check block_count)
expect("blocks counted by the check" "${checkBlocks}" 2772)
# Erases: the early erase and regions 1, 6 and 10; writes: regions 1, 6 and 10.
expect_update("update" "${update_out}" "0x00000000" "BIOS update successfully completed. " 452 356
              "[\"0xF0\",\"0xF1\",\"0xF6\",\"0xF7\",\"0xFE\",\"0xFF\"]")
string(JSON marker GET "${update_out}" update board cmos 0x6E)
expect("CMOS 0x6E after the run" "${marker}" 0)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/board/flash.bin
                        ${WORK}/seed.bin RESULT_VARIABLE differ)
if(NOT differ)
  message(FATAL_ERROR "the record store merge should have reordered the flash's records")
endif()
file(READ ${WORK}/log.json log)
string(JSON entries LENGTH "${log}")
if(entries LESS 1000)
  message(FATAL_ERROR "--log-json wrote ${entries} entries")
endif()
file(GLOB stores ${WORK}/board/*.json)
file(READ ${WORK}/board/variables.json variables)
if(NOT variables MATCHES "FTMActiveFlag")
  message(FATAL_ERROR "UF_SET_FTM_ACTIVE did not leave FTMActiveFlag in the board's variables")
endif()

# A board whose firmware fails the write of the block where the new image holds $BOOTEFI$: the
# update goes on to the end with the same commands, answers the failure with exit 3, and the
# board, left without an identity block, refuses the next check.
file(MAKE_DIRECTORY ${WORK}/failing)
file(WRITE ${WORK}/failing/board.json "{\"firmware\": {\"failing_writes\": [\"0xFF4000\"]}}")
run(failing ${TOOL} --board failing update capsule.cap --json)
expect("failed update exit" "${failing_rc}" 3)
expect_update("failed update" "${failing_out}" "0x80001005" "Failed to write BIOS flash." 452 356
              "[\"0xF0\",\"0xF1\",\"0xDD\",\"0xF6\",\"0xF7\",\"0xFE\",\"0xFF\"]")
run(failingtext ${TOOL} --board failing check capsule.cap)
expect("check after the failed update" "${failingtext_rc}" 3)
expect_match("check after the failed update" "${failingtext_out}"
             "result: 0x80000010\nmessage: Image integrity check failed.\n")

# A second check on the updated board: the image is what the flash holds now.
run(again ${TOOL} --board board check capsule.cap)
expect("second check exit" "${again_rc}" 0)

run(refused ${TOOL} --board board backup backup.bin)
expect("backup on a secure-flash board" "${refused_rc}" 3)
if(NOT refused_out MATCHES "0x80001004")
  message(FATAL_ERROR "backup refusal: ${refused_out}")
endif()
file(WRITE ${WORK}/secure-off.json "{\"firmware\": {\"secure_flash\": false}}")
run(backup ${TOOL} --board secure-off.json backup backup.bin --json)
expect("backup exit" "${backup_rc}" 0)
file(SIZE ${WORK}/backup.bin size)
expect("backup size" "${size}" 16777216)

# Bad input: one line, a non-zero exit, and nothing written.
file(WRITE ${WORK}/short.cap "not a capsule")
file(WRITE ${WORK}/broken.json "{\"firmware\": ")
set(bad_cases
  "short capsule|check short.cap|at least 0x1001000"
  "missing capsule|check missing.cap|cannot read capsule"
  "directory as capsule|check .|capsule \".\" is a directory"
  "directory as flash image|capsule . out.cap|flash image \".\" is a directory"
  "malformed flags|check capsule.cap --flags 12z|malformed flags"
  "malformed caller|update capsule.cap --caller 0x1FFFFFFFF|malformed caller id"
  "image of another size|capsule short.cap out.cap|exactly 16 MB"
  "unreadable board|--board broken.json check capsule.cap|cannot open board"
  "missing profile|--board nothing.json info|no such board profile")
foreach(case IN LISTS bad_cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 args)
  list(GET parts 2 pattern)
  separate_arguments(args)
  run(bad ${TOOL} ${args})
  if(bad_rc EQUAL 0 OR NOT bad_rc MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${name}: exit ${bad_rc}")
  endif()
  string(REGEX MATCHALL "\n" lines "${bad_err}")
  list(LENGTH lines count)
  if(NOT count EQUAL 1 OR NOT bad_err MATCHES "^orveflash: .*${pattern}")
    message(FATAL_ERROR "${name}: stderr \"${bad_err}\"")
  endif()
endforeach()
if(EXISTS ${WORK}/out.cap)
  message(FATAL_ERROR "a capsule was written from a short image")
endif()
foreach(cmd info capsule check update backup)
  run(help ${TOOL} ${cmd} --help)
  if(NOT help_rc EQUAL 0 OR NOT help_out MATCHES "Usage")
    message(FATAL_ERROR "${cmd} --help: ${help_out}${help_err}")
  endif()
endforeach()
message(STATUS "orveflash behaves")
