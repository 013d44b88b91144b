# The mingw-w64 cross toolchain for SUITE_MINGW_TRIPLE (set by the two toolchain files): the
# posix thread model, so the virtual board and the tools have std::thread and std::mutex; they
# link -static and need no mingw DLL at run time.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${SUITE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SUITE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SUITE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SUITE_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${SUITE_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(SUITE_DLLTOOL ${SUITE_MINGW_TRIPLE}-dlltool)
set(SUITE_OBJDUMP ${SUITE_MINGW_TRIPLE}-objdump)

# Only the toolchain's own sysroot: the build machine's /usr/include never enters the cross
# include path (header-only libraries come in through a build-tree include folder).
set(CMAKE_FIND_ROOT_PATH /usr/${SUITE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)


# No import libraries beyond what each target names (the compiler driver still adds its usual
# ones for the tools): the deliverables' import tables are exactly what their code calls.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
