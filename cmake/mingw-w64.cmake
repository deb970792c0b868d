# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which std::thread needs).
# OSKE_WINDOWS_PREFIX names the prefix scripts/windows-deps.sh built; every library is found there and only there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OSKE_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${OSKE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSKE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${OSKE_MINGW_HOST}-windres)
set(CMAKE_AR ${OSKE_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OSKE_MINGW_HOST}-ranlib CACHE FILEPATH "")

if(NOT OSKE_WINDOWS_PREFIX)
  set(OSKE_WINDOWS_PREFIX "$ENV{OSKE_WINDOWS_PREFIX}")
endif()
if(NOT OSKE_WINDOWS_PREFIX)
  message(FATAL_ERROR "set OSKE_WINDOWS_PREFIX to the prefix printed by scripts/windows-deps.sh")
endif()
# Passed on to try_compile projects, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSKE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${OSKE_WINDOWS_PREFIX}" /usr/${OSKE_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} "${OSKE_WINDOWS_PREFIX}/lib/pkgconfig:${OSKE_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The tests run under Wine here; CTest starts them through it.
find_program(OSKE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(OSKE_WINE NAMES wine64 wine)
set(CMAKE_CROSSCOMPILING_EMULATOR "${OSKE_WINE}")
