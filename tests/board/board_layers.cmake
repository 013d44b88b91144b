# The board's layers, as docs/architecture.md draws them: the installers compose the models
# from the profile, so a device or firmware model, the machine under them and the building
# blocks of chips include neither the JSON library nor an installer, and nothing below the
# installers includes one (only the board itself runs them).
#   cmake -DSOURCE=<repository> -P board_layers.cmake
file(GLOB_RECURSE models ${SOURCE}/board/devices/*.h ${SOURCE}/board/devices/*.cpp
     ${SOURCE}/board/firmware/*.h ${SOURCE}/board/firmware/*.cpp)
foreach(name board port_bus physical_memory msr_file cpuid_table virtual_clock debug_sink
             smi_controller component register_file index_data_ports smbus_bus bytes
             settings_error board_directory persist)
  list(APPEND models ${SOURCE}/board/${name}.h)
  if(EXISTS ${SOURCE}/board/${name}.cpp)
    list(APPEND models ${SOURCE}/board/${name}.cpp)
  endif()
endforeach()
set(faults "")
foreach(file ${models})
  set(pattern "^#include .*(nlohmann|board/installers)")
  if(file MATCHES "/board/board\\.cpp$")
    set(pattern "^#include .*nlohmann")  # the board runs the installers
  endif()
  file(STRINGS ${file} lines REGEX "${pattern}")
  foreach(line ${lines})
    string(APPEND faults "\n  ${file}: ${line}")
  endforeach()
endforeach()
file(GLOB_RECURSE board ${SOURCE}/board/*.h ${SOURCE}/board/*.cpp)
foreach(file ${board})
  if(file MATCHES "/board/installers/" OR file MATCHES "/board/board\\.cpp$")
    continue()
  endif()
  file(STRINGS ${file} lines REGEX "^#include \"board/installers/")
  foreach(line ${lines})
    string(APPEND faults "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that run against the board's layers:${faults}")
endif()
