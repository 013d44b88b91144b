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
