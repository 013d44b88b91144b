# Warnings for everything we write.
set(SUITE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
add_library(suite_warnings INTERFACE)
target_compile_options(suite_warnings INTERFACE ${SUITE_WARNINGS})

if(SUITE_FLAVOR STREQUAL "native32")
  add_compile_options(-m32)
  add_link_options(-m32)
endif()

if(SUITE_SANITIZE)
  # The system's classes carry no RTTI, which the vptr check needs.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # Line tables are all a sanitizer report needs; full debug information cost an eighth of the
  # flavor's build.
  add_compile_options(-g1)
endif()

if(SUITE_FUZZ)
  # Coverage for libFuzzer everywhere; the fuzz targets link the fuzzer's main (fuzz/).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
                      -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# The system's own code (core/, platform/, items/, flash/): no exceptions, no RTTI, no static
# constructors, no language run-time. The same rules hold natively, so that a construct the
# DLLs cannot carry fails in every flavor.
add_library(suite_system_flags INTERFACE)
target_compile_options(suite_system_flags INTERFACE
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
  -fno-unwind-tables)
target_include_directories(suite_system_flags INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(suite_system_flags INTERFACE suite_warnings)
if(SUITE_WINDOWS)
  # The DLLs link without any run-time library: freestanding code, our own entry points.
  target_compile_options(suite_system_flags INTERFACE
    -ffreestanding -fno-stack-protector -mno-stack-arg-probe -ffunction-sections -fdata-sections)
endif()

# Board, host and tools: ordinary C++ with the standard library.
add_library(suite_tool_flags INTERFACE)
target_include_directories(suite_tool_flags INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(suite_tool_flags INTERFACE suite_warnings)
