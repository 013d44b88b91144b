# Windows builds (win32, win64 flavors): the deliverable DLLs, the Windows tools, Wine tests and
# checks of the built PE files.
#
# suite_add_deliverable_dll(<target> OUTPUT_NAME <name> DEF <exports.def> ENTRY <symbol>|NONE
#                           [LIBS <static libs...>] [IMPORTS <imports...>])
#   A PE DLL linked with -nostdlib: no libgcc, libstdc++ or msvcrt; platform/freestanding.cpp
#   (memcpy, memset, memmove, memcmp) and platform/cpuid_hw.cpp (ExecuteCpuid) are linked in.
#   DEF lists the exports, undecorated (stdcall decorations are removed with --kill-at, and an
#   undecorated name in the .def binds to its decorated symbol). ENTRY is the extern "C" name of
#   the entry routine, shaped like DllMain (three arguments, stdcall); the @12 decoration and
#   the leading underscore of 32-bit symbols are added here. ENTRY NONE gives the DLL entry
#   point 0: the loader then runs nothing when the DLL is loaded. IMPORTS: a .def file (an
#   import library is made from it with dlltool), a CMake target (a DLL of this build, linked
#   through its import library), or a mingw library name (kernel32 = libkernel32.a). The TREL.dll
#   import library from platform/trel.def is the target suite_trel_imports; it and kernel32 also
#   come with suite_system_flags, after every static library of the system's code. No other
#   import library is linked by default (the toolchains clear the standard libraries). Output:
#   <name>.dll in ${SUITE_WINDOWS_BIN_DIR}, and a link map <name>.map beside it.
#
# suite_add_windows_tool(<target> SOURCES <files...> [LIBS <libs...>] [OUTPUT_NAME <name>])
#   A console .exe linked -static (runs under Wine with no mingw DLL), with suite_tool_flags;
#   lands in ${SUITE_WINDOWS_BIN_DIR}. nlohmann_json::nlohmann_json and CLI11::CLI11 exist as in
#   the native flavors.
#
# suite_add_wine_test(NAME <name> COMMAND <exe or target> [args...] [WORKING_DIRECTORY <dir>])
#   A CTest test that runs the command under Wine in the build tree's own prefix
#   (${CMAKE_BINARY_DIR}/wineprefix, created once by the fixture test wine_prefix), with
#   WINEDEBUG=-all and no mono/gecko prompts. A target name as COMMAND means its .exe; the
#   working directory is ${SUITE_WINDOWS_BIN_DIR} unless given. A test that runs Wine from a
#   script of its own uses ${SUITE_WINE} with the environment ${SUITE_WINE_ENV} and the property
#   FIXTURES_REQUIRED wine_prefix. Under Wine, as on Windows, stdout is in text mode: "\n"
#   arrives as "\r\n" unless the program switches the stream to binary (_setmode).
#
# suite_add_pe_check(NAME <name> FILE <target or path> [IMPORTS <DLL!function...>]
#                    [EXPORTS <names...>] [MARKER_OFFSET <offset> MARKER <text>] [ENTRY_ZERO]
#                    [ALLOW_STATIC_INIT])
#   A CTest test that reads the built PE file and fails unless its import table is exactly
#   IMPORTS (DLL names case-insensitive; the keyword with no value means no imports at all, the
#   keyword left out means imports are not checked), its export names are exactly EXPORTS (the
#   same rule), the file holds MARKER's bytes at MARKER_OFFSET, the entry point is 0
#   (ENTRY_ZERO), and it carries no static-constructor entries (.ctors or .CRT initializers) and
#   no TLS directory (unless ALLOW_STATIC_INIT, for files with a run-time library such as
#   TREL.dll). Every check also holds the header's CheckSum against the file's bytes. The test
#   depends on nothing being rebuilt: run it after the build.
#
# suite_pe_write_marker(<target> OFFSET <offset> TEXT <text>)
#   A post-link step that writes TEXT's bytes over the file at OFFSET (the DOS stub's marker)
#   and recomputes the header's CheckSum.
#
# The PE reader and writer behind the last two is tests/windows/pe_tool.cpp, built for the build
# machine with its own compiler (${SUITE_PE_TOOL}).

set(SUITE_WINDOWS_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(SUITE_WINDOWS_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

if(NOT SUITE_WINDOWS)
  return()
endif()

if(NOT SUITE_MINGW_TRIPLE)
  message(FATAL_ERROR "The ${SUITE_FLAVOR} flavor needs a mingw-w64 toolchain file (use the preset)")
endif()
find_program(SUITE_DLLTOOL_EXE NAMES ${SUITE_DLLTOOL} REQUIRED)
find_program(SUITE_WINE NAMES wine REQUIRED)
find_program(SUITE_HOST_CXX NAMES g++ c++ PATHS /usr/bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SUITE_DLL_NONE_BASE 0x10000000)
else()
  set(SUITE_DLL_NONE_BASE 0x180000000)
endif()

# ---- the PE reader and writer, built for the build machine ----
set(SUITE_PE_TOOL ${CMAKE_BINARY_DIR}/host-tools/pe_tool)
set(_pe_tool_source ${PROJECT_SOURCE_DIR}/tests/windows/pe_tool.cpp)
add_custom_command(
  OUTPUT ${SUITE_PE_TOOL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
  COMMAND ${SUITE_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -Werror ${_pe_tool_source} -o ${SUITE_PE_TOOL}
  DEPENDS ${_pe_tool_source}
  COMMENT "Building the PE reader for the build machine")
add_custom_target(suite_pe_tool DEPENDS ${SUITE_PE_TOOL})

# ---- import libraries from .def files ----
# The .def files are written for 32-bit (stdcall names carry their @N); dlltool -k keeps the
# decorated symbol for the linker and imports the undecorated name. For 64-bit the decorations
# are dropped, as there is only one convention there.
function(suite_import_library_from_def target def)
  get_filename_component(_def ${def} ABSOLUTE)
  get_filename_component(_stem ${_def} NAME_WE)
  set(_dir ${CMAKE_BINARY_DIR}/import-libs)
  set(_lib ${_dir}/lib${_stem}-imports.a)
  set(_used_def ${_def})
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_used_def ${_dir}/${_stem}.64.def)
    add_custom_command(
      OUTPUT ${_used_def}
      COMMAND ${CMAKE_COMMAND} -DIN=${_def} -DOUT=${_used_def}
              -P ${SUITE_WINDOWS_CMAKE_DIR}/StripStdcallDecoration.cmake
      DEPENDS ${_def} ${SUITE_WINDOWS_CMAKE_DIR}/StripStdcallDecoration.cmake)
  endif()
  add_custom_command(
    OUTPUT ${_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${SUITE_DLLTOOL_EXE} -k -d ${_used_def} -l ${_lib}
    DEPENDS ${_used_def}
    COMMENT "Import library from ${def}")
  add_custom_target(${target}_build DEPENDS ${_lib})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${_lib})
  add_dependencies(${target} ${target}_build)
endfunction()

suite_import_library_from_def(suite_trel_imports ${PROJECT_SOURCE_DIR}/platform/trel.def)
# The system's code calls TREL.dll and kernel32 wherever it sits: every static library of it
# carries the two import libraries in its link interface, so the linker meets them after the
# last archive that needs them (an import library only serves archives before it).
target_link_libraries(suite_system_flags INTERFACE suite_trel_imports kernel32)

# ---- what every deliverable DLL carries instead of a run-time library ----
add_library(suite_freestanding OBJECT
  ${PROJECT_SOURCE_DIR}/platform/freestanding.cpp ${PROJECT_SOURCE_DIR}/platform/cpuid_hw.cpp)
target_link_libraries(suite_freestanding PRIVATE suite_system_flags)
# memcpy and friends must not be recognised as loops that are memcpy calls.
set_source_files_properties(${PROJECT_SOURCE_DIR}/platform/freestanding.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns;-fno-builtin")

function(suite_add_deliverable_dll target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_NAME;DEF;ENTRY" "LIBS;IMPORTS;SOURCES")
  if(NOT ARG_OUTPUT_NAME OR NOT ARG_DEF OR NOT ARG_ENTRY)
    message(FATAL_ERROR "suite_add_deliverable_dll(${target}): OUTPUT_NAME, DEF and ENTRY are required")
  endif()
  get_filename_component(_def ${ARG_DEF} ABSOLUTE)
  add_library(${target} SHARED ${ARG_SOURCES} $<TARGET_OBJECTS:suite_freestanding>)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME} PREFIX "" SUFFIX ".dll"
    RUNTIME_OUTPUT_DIRECTORY ${SUITE_WINDOWS_BIN_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/import-libs
    LINK_DEPENDS ${_def})
  target_link_libraries(${target} PRIVATE suite_system_flags)
  if(ARG_ENTRY STREQUAL "NONE")
    # ld takes a number for -e as an address; the image base itself is relative address 0.
    set(_entry_options -Wl,--image-base,${SUITE_DLL_NONE_BASE} -Wl,-e,${SUITE_DLL_NONE_BASE})
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_entry_options -Wl,-e,_${ARG_ENTRY}@12)
  else()
    set(_entry_options -Wl,-e,${ARG_ENTRY})
  endif()
  target_link_options(${target} PRIVATE
    -nostdlib -shared -Wl,--kill-at -Wl,--enable-stdcall-fixup -Wl,--gc-sections
    -Wl,--no-undefined -Wl,-Map,${SUITE_WINDOWS_BIN_DIR}/${ARG_OUTPUT_NAME}.map
    ${_entry_options} ${_def})
  set(_imports)
  foreach(_imp IN LISTS ARG_IMPORTS)
    if(TARGET ${_imp})
      list(APPEND _imports ${_imp})
    elseif(_imp MATCHES "\\.def$")
      get_filename_component(_stem ${_imp} NAME_WE)
      if(NOT TARGET suite_imports_${_stem})
        suite_import_library_from_def(suite_imports_${_stem} ${_imp})
      endif()
      list(APPEND _imports suite_imports_${_stem})
    else()
      list(APPEND _imports -l${_imp})
    endif()
  endforeach()
  # Static libraries first, then the import libraries that resolve what they leave open.
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${_imports})
endfunction()

function(suite_add_windows_tool target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_NAME" "SOURCES;LIBS")
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_WINDOWS_BIN_DIR})
  target_link_libraries(${target} PRIVATE suite_tool_flags ${ARG_LIBS})
  target_link_options(${target} PRIVATE -static)
endfunction()

# Files that include <windows.h> build alone, outside the unity batches: its kernel32
# declarations are not the ones platform/driver.h gives the code they would be batched with.
function(suite_windows_sources_alone)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# ---- Wine ----
set(SUITE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(SUITE_WINE_ENV
  WINEPREFIX=${SUITE_WINEPREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" WINEARCH=win64
  DISPLAY=)
add_test(NAME wine_prefix
  COMMAND ${CMAKE_COMMAND} -DWINE=${SUITE_WINE} -DPREFIX=${SUITE_WINEPREFIX}
          -P ${SUITE_WINDOWS_CMAKE_DIR}/WinePrefix.cmake)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix
  ENVIRONMENT "${SUITE_WINE_ENV}" TIMEOUT 600)

function(suite_add_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;WORKING_DIRECTORY" "COMMAND")
  if(NOT ARG_NAME OR NOT ARG_COMMAND)
    message(FATAL_ERROR "suite_add_wine_test: NAME and COMMAND are required")
  endif()
  list(POP_FRONT ARG_COMMAND _exe)
  if(TARGET ${_exe})
    set(_exe $<TARGET_FILE:${_exe}>)
  endif()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${SUITE_WINDOWS_BIN_DIR})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${SUITE_WINE} ${_exe} ${ARG_COMMAND}
           WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "${SUITE_WINE_ENV}" TIMEOUT 300)
endfunction()

# ---- checks of built PE files ----
function(suite_add_pe_check)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "ENTRY_ZERO;ALLOW_STATIC_INIT" "NAME;FILE;MARKER_OFFSET;MARKER"
                        "IMPORTS;EXPORTS")
  if(NOT ARG_NAME OR NOT ARG_FILE)
    message(FATAL_ERROR "suite_add_pe_check: NAME and FILE are required")
  endif()
  set(_file ${ARG_FILE})
  if(TARGET ${ARG_FILE})
    set(_file $<TARGET_FILE:${ARG_FILE}>)
  endif()
  # A keyword given with no value checks for an empty table; a keyword left out is not checked.
  set(_args check ${_file})
  foreach(_table IMPORTS EXPORTS)
    string(TOLOWER ${_table} _option)
    if(DEFINED ARG_${_table} OR _table IN_LIST ARG_KEYWORDS_MISSING_VALUES)
      list(APPEND _args --${_option} ${ARG_${_table}})
    endif()
  endforeach()
  if(NOT ARG_ALLOW_STATIC_INIT)
    list(APPEND _args --no-static-init)
  endif()
  if(DEFINED ARG_MARKER_OFFSET)
    list(APPEND _args --marker ${ARG_MARKER_OFFSET} ${ARG_MARKER})
  endif()
  if(ARG_ENTRY_ZERO)
    list(APPEND _args --entry-zero)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${SUITE_PE_TOOL} ${_args})
endfunction()

function(suite_pe_write_marker target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OFFSET;TEXT" "")
  add_dependencies(${target} suite_pe_tool)
  # The marker (and the CheckSum it changes) is written after each link: a new pe_tool relinks.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SUITE_PE_TOOL})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${SUITE_PE_TOOL} write $<TARGET_FILE:${target}> ${ARG_OFFSET} ${ARG_TEXT}
    VERBATIM)
endfunction()

# The PE reader is needed by the checks even when nothing else asks for it.
add_custom_target(suite_pe_tool_all ALL DEPENDS ${SUITE_PE_TOOL})
