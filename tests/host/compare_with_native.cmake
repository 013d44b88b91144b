# Runs meridan natively and under Wine on the same board and fails on the first difference.
#   cmake -DWINE=wine -DEXE=meridan.exe -DNATIVE=build/native/host/meridan/meridan
#         -DPROFILE=profiles/host_cpuid.json -DWORK=dir
#         [-DVBOARD_EXE=vboard.exe -DVBOARD_NATIVE=build/native/host/vboard/vboard] -P ...
#
# One shell session on each side, which the native plug-in's own item list decides: the attach's
# trace and every form of the list, then every built item read, every registered item written
# with values inside its range (and, for indexed items, just outside it) and read back, and every
# item read again. The session runs with --trace and --log, so standard output, standard error
# (the plug-in's debug output and the board's accesses after each command) and the --log-json
# file are compared byte for byte, and a difference names its first line.
#
# Both run on the board of PROFILE, whose processor answers the identification instruction from
# the machine itself: the Windows builds execute the instruction, so the native board must give
# the same answers for the comparison to hold on every machine.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
if(NOT EXISTS ${NATIVE})
  message("native meridan not built: ${NATIVE}")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/native ${WORK}/wine)
set(_board_args)
if(PROFILE)
  set(_board_args --board ${PROFILE})
endif()

# The 1-based number and the text of the first line where A and B differ, as OUT_LINE.
function(first_difference a b out_line)
  string(LENGTH "${a}" _la)
  string(LENGTH "${b}" _lb)
  set(_low 0)  # a and b agree in their first _low characters
  if(_la LESS _lb)
    set(_high ${_la})
  else()
    set(_high ${_lb})
  endif()
  string(SUBSTRING "${a}" 0 ${_high} _pa)
  string(SUBSTRING "${b}" 0 ${_high} _pb)
  if(_pa STREQUAL _pb)
    set(_low ${_high})
  endif()
  while(_low LESS _high)
    math(EXPR _mid "(${_low} + ${_high} + 1) / 2")
    string(SUBSTRING "${a}" 0 ${_mid} _pa)
    string(SUBSTRING "${b}" 0 ${_mid} _pb)
    if(_pa STREQUAL _pb)
      set(_low ${_mid})
    else()
      math(EXPR _high "${_mid} - 1")
    endif()
  endwhile()
  string(SUBSTRING "${a}" 0 ${_low} _same)
  string(REGEX MATCHALL "\n" _breaks "${_same}")
  list(LENGTH _breaks _line)
  math(EXPR _line "${_line} + 1")
  string(FIND "${_same}" "\n" _start REVERSE)
  math(EXPR _start "${_start} + 1")
  foreach(_side a b)
    string(SUBSTRING "${${_side}}" ${_start} -1 _rest)
    string(FIND "${_rest}" "\n" _end)
    string(SUBSTRING "${_rest}" 0 ${_end} _text_${_side})
  endforeach()
  set(${out_line} "line ${_line}:\n  native: ${_text_a}\n  Wine:   ${_text_b}\n" PARENT_SCOPE)
endfunction()

# Fails when WHAT differs on the two sides, keeping both texts under NAME in WORK.
function(expect_same what name native wine)
  if(NOT native STREQUAL wine)
    file(WRITE ${WORK}/${name}.native "${native}")
    file(WRITE ${WORK}/${name}.wine "${wine}")
    first_difference("${native}" "${wine}" _where)
    message(FATAL_ERROR "${what} differs at ${_where}  (${WORK}/${name}.native, ${name}.wine)")
  endif()
endfunction()

# Runs TOOL (native) and TOOL_EXE (under Wine) with the arguments of COMMAND (a string), standard
# input INPUT (or none) and the log in LOG_JSON (or none); NAME names the kept outputs. Both
# sides must exit alike, with one of EXIT (default 0).
function(run_both tool native_tool wine_tool command name)
  cmake_parse_arguments(PARSE_ARGV 5 ARG "" "INPUT;LOG_JSON" "EXIT")
  if(NOT ARG_EXIT)
    set(ARG_EXIT 0)
  endif()
  separate_arguments(_args UNIX_COMMAND "${command}")
  set(_input)
  if(ARG_INPUT)
    set(_input INPUT_FILE ${ARG_INPUT})
  endif()
  set(_log)
  if(ARG_LOG_JSON)
    set(_log --log-json ${ARG_LOG_JSON})
  endif()
  execute_process(COMMAND ${native_tool} ${_board_args} ${_log} ${_args} ${_input}
                  WORKING_DIRECTORY ${WORK}/native
                  OUTPUT_VARIABLE _native ERROR_VARIABLE _native_err RESULT_VARIABLE _native_rc)
  execute_process(COMMAND ${WINE} ${wine_tool} ${_board_args} ${_log} ${_args} ${_input}
                  WORKING_DIRECTORY ${WORK}/wine
                  OUTPUT_VARIABLE _wine ERROR_VARIABLE _wine_err RESULT_VARIABLE _wine_rc)
  # Lines Wine itself writes now and then ("wine client error:...", "wine: ...") are not the
  # tool's output.
  string(REGEX REPLACE "(^|\n)wine( client error)?:[^\n]*\n?" "\\1" _wine_err "${_wine_err}")
  if(NOT _native_rc IN_LIST ARG_EXIT OR NOT _wine_rc EQUAL _native_rc)
    message(FATAL_ERROR "${tool} ${command}: exit ${_native_rc} natively, ${_wine_rc} under Wine\n"
                        "${_native_err}\n${_wine_err}")
  endif()
  expect_same("${tool} ${command}: standard output" ${name}.stdout "${_native}" "${_wine}")
  expect_same("${tool} ${command}: standard error" ${name}.stderr "${_native_err}" "${_wine_err}")
  if(ARG_LOG_JSON)
    file(READ ${WORK}/native/${ARG_LOG_JSON} _native_log)
    file(READ ${WORK}/wine/${ARG_LOG_JSON} _wine_log)
    expect_same("${tool} ${command}: the board's log" ${name}.log "${_native_log}" "${_wine_log}")
  endif()
  string(LENGTH "${_native}${_native_err}${_native_log}" _length)
  message(STATUS "${tool} ${command}: ${_length} bytes, the same")
  set(_same_stdout "${_native}" PARENT_SCOPE)
endfunction()

# ---- the session over every item, from the native plug-in's own list ----

execute_process(COMMAND ${NATIVE} ${_board_args} list --json --internal
                OUTPUT_VARIABLE _list_text RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "meridan list --json --internal: exit ${_rc}")
endif()

# The values a write of ITEM (one descriptor as list --json gives it) tries, as OUT: every offered
# option of a choice, the first and the last index of a ranged item, the ends of a bounded one,
# else the default.
function(values_to_write item out)
  string(JSON _count GET "${item}" count)
  string(JSON _options_type TYPE "${item}" options)
  string(JSON _minimum GET "${item}" minimum)
  string(JSON _maximum GET "${item}" maximum)
  string(JSON _default GET "${item}" defaultValue)
  set(_values)
  if(_options_type STREQUAL "ARRAY")
    string(JSON _length LENGTH "${item}" options)
    if(_length GREATER 0)
      math(EXPR _last "${_length} - 1")
      foreach(_i RANGE ${_last})
        string(JSON _type TYPE "${item}" options ${_i})
        if(NOT _type STREQUAL "NULL")
          list(APPEND _values ${_i})
        endif()
      endforeach()
    endif()
  elseif(_count GREATER 0)
    math(EXPR _last "${_count} - 1")
    list(APPEND _values 0 ${_last})
  elseif(_maximum GREATER _minimum)
    list(APPEND _values ${_minimum} ${_maximum})
  endif()
  if(NOT _values)
    set(_values ${_default})
  endif()
  list(REMOVE_DUPLICATES _values)
  set(${out} ${_values} PARENT_SCOPE)
endfunction()

# The values just outside the indexes of a ranged or choice ITEM, as OUT: one past the last
# index and -1 (the whole word set, where a sign or a width decides the answer); none otherwise.
function(values_outside item out)
  string(JSON _count GET "${item}" count)
  set(_values)
  if(_count GREATER 0)
    set(_values ${_count} -1)
  endif()
  set(${out} ${_values} PARENT_SCOPE)
endfunction()

# The attach's trace and every form of the list first, and calls with options of their own.
string(CONCAT _prelude
  "trace\n"
  "list\n"
  "list --json\n"
  "list --internal\n"
  "list --json --internal\n"
  "get 0x00060001 --json\n"
  "get 0x030D0012 --json --buffer-size 64\n"
  "set 0x00070005 1 --op 0 --json\n"
  "set 0x030D0028 0 --buffer 0,999,1,50,-1 --json\n"
  "set 0x030D0026 0 --buffer 0,1009,1,100,-1\n"
  "set 0x030D0012 0 --buffer 0,2000,-1\n"
  "set 0x030D0012 0 --buffer 1,3760,2,1,-1\n"
  "set 0x030D0022 0 --buffer 2,2,-1\n"
  "watch --samples 4 --interval 2500 --fast\n"
  "watch --samples 3 --interval 700 --json --fast\n"
  "get \"CPU Fan\" --any-status\n"
  "set 'New CPU Installed' 0 --op 0\n"
  "get \"New CPU\"\n")
set(_reads "")
set(_writes "")
set(_items 0)
set(_written 0)
string(JSON _count LENGTH "${_list_text}" items)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
  string(JSON _item GET "${_list_text}" items ${_i})
  string(JSON _id GET "${_item}" id)
  string(JSON _form GET "${_item}" form)
  math(EXPR _items "${_items} + 1")
  if(NOT _form STREQUAL "registered")
    # Hidden and internal items answer only through their slot.
    string(APPEND _reads "get ${_id} --internal\n")
    continue()
  endif()
  string(APPEND _reads "get ${_id}\n")
  math(EXPR _written "${_written} + 1")
  # Buffer items (kind 0x0D) take a list of word pairs ended by -1: none, then one.
  math(EXPR _kind "(${_id} >> 16) & 0xFF")
  if(_kind EQUAL 13)
    string(APPEND _writes "set ${_id} 0 --buffer -1\nget ${_id}\n"
                          "set ${_id} 0 --buffer 1,0,-1\nget ${_id}\n")
    continue()
  endif()
  values_to_write("${_item}" _inside)
  values_outside("${_item}" _outside)
  foreach(_value IN LISTS _inside _outside)
    string(APPEND _writes "set ${_id} ${_value}\nget ${_id}\n")
  endforeach()
endforeach()
if(_items EQUAL 0)
  message(FATAL_ERROR "meridan list --json --internal lists no items")
endif()
set(_session ${WORK}/every_item.txt)
file(WRITE ${_session} "${_prelude}# Every item read\n${_reads}# Every registered item written and read back\n"
                       "${_writes}# Every item read again\n${_reads}")
message(STATUS "session: ${_items} items read twice, ${_written} written (${_session})")
# Items that refuse a value make their lines, and so the session, exit with 3.
run_both(meridan ${NATIVE} ${EXE} "--trace --log shell" every_item INPUT ${_session}
         LOG_JSON every_item.json EXIT 0 3)

# What the board holds, as vboard shows it, on the same profile.
if(VBOARD_EXE AND VBOARD_NATIVE AND EXISTS ${VBOARD_NATIVE})
  run_both(vboard ${VBOARD_NATIVE} ${VBOARD_EXE} "summary" vboard_summary)
endif()

# A board whose firmware the variable requests never reach (UNREACHABLE_PROFILE): a variable item
# read, written and read again fails each time, the same way on both sides.
if(UNREACHABLE_PROFILE)
  set(_board_args --board ${UNREACHABLE_PROFILE})
  file(WRITE ${WORK}/unreachable.txt
    "trace\nget 0x0B070061\nset 0x0B070061 0\nget 0x0B070061 --json\n")
  # The failed calls make the session exit with 3.
  run_both(meridan ${NATIVE} ${EXE} "--trace --log shell" unreachable INPUT ${WORK}/unreachable.txt
           EXIT 3)
  if(NOT _same_stdout MATCHES "0x0B070061 status 0x00000000")
    message(FATAL_ERROR "on ${UNREACHABLE_PROFILE} \"CPU C states\" did not fail:\n${_same_stdout}")
  endif()
endif()
