# The board's layers, as docs/architecture.md draws them: the installers compose the models
# from the profile, so a device or firmware model includes neither the JSON library nor an
# installer, and nothing below the installers includes one (only the board itself runs them).
#   cmake -DSOURCE=<repository> -P board_layers.cmake
file(GLOB_RECURSE models ${SOURCE}/board/devices/*.h ${SOURCE}/board/devices/*.cpp
     ${SOURCE}/board/firmware/*.h ${SOURCE}/board/firmware/*.cpp)
set(faults "")
foreach(file ${models})
  file(STRINGS ${file} lines REGEX "^#include .*(nlohmann|board/installers)")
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
