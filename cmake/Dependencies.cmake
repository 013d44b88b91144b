# Libraries from the distribution.
if(SUITE_NATIVE)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(CLI11 REQUIRED)
  if(SUITE_32)
    # The distribution ships GoogleTest as sources too; build them for -m32.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest's own build names its targets GTest::gtest, GTest::gtest_main, GTest::gmock.
  else()
    find_package(GTest REQUIRED)
    find_package(benchmark REQUIRED)
  endif()
  include(GoogleTest)
endif()

if(SUITE_WINDOWS)
  # The header-only libraries of the distribution, for the Windows tools: only their own folders
  # are linked into a build-tree include directory, so the build machine's /usr/include never
  # enters the cross include path.
  set(_third_party ${CMAKE_BINARY_DIR}/third-party/include)
  file(MAKE_DIRECTORY ${_third_party})
  foreach(_dir nlohmann CLI)
    if(NOT EXISTS /usr/include/${_dir})
      message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/setup.sh")
    endif()
    file(CREATE_LINK /usr/include/${_dir} ${_third_party}/${_dir} SYMBOLIC)
  endforeach()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_third_party})
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_third_party})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Windows.cmake)
