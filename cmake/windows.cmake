# The Windows build (cmake/mingw-w64.cmake): libraries from the prefix of scripts/windows-deps.sh, linked
# statically, and the folders that already build for Windows. The rest of the tree follows as it is ported to
# the platform layer (sockets and files in server/http, server/store and server/backup).

# Static archives only, never the import libraries (.dll.a) beside them: the programs must run with nothing but the
# system's own DLLs. Set here, after project(): the platform files reset it when they load.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_FIND_LIBRARY_PREFIXES lib)

# ICU's static libraries are named sicu*; its headers mark every function dllimport unless told that ICU is linked
# in statically. The data library comes last, as the linker resolves left to right.
add_compile_definitions(U_STATIC_IMPLEMENTATION)
pkg_check_modules(OSKE_WIN_ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
foreach(component uc i18n)
  add_library(ICU::${component} INTERFACE IMPORTED)
  target_link_libraries(ICU::${component} INTERFACE PkgConfig::OSKE_WIN_ICU)
endforeach()

set(OSKE_WINDOWS_DIRS common_core/core platform common_core/visual server/common tools)

# Console programs: std::thread and the C++ runtime linked in, so nothing but the system's DLLs is needed.
add_link_options(-static -static-libgcc -static-libstdc++)
