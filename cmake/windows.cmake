# The Windows build (cmake/mingw-w64.cmake): libraries from the prefix of scripts/windows-deps.sh, linked
# statically, and the folders that already build for Windows. The rest of the tree follows as its libraries are
# built for Windows (zxing-cpp for server/scan, whose Debian source the mirror does not serve; server/http links
# every subsystem, so the server waits for it too).

# Static archives only, never the import libraries (.dll.a) beside them: the programs must run with nothing but the
# system's own DLLs. Set here, after project(): the platform files reset it when they load.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_FIND_LIBRARY_PREFIXES lib)

# ICU's static libraries are named sicu*; its headers mark every function dllimport unless told that ICU is linked
# in statically. The data library comes last, as the linker resolves left to right.
add_compile_definitions(U_STATIC_IMPLEMENTATION)
# <windows.h> without its min/max macros (they break std::min) and without the old <winsock.h>, which clashes
# with the <winsock2.h> of platform/socket.h in whichever order a file includes the two.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)
pkg_check_modules(OSKE_WIN_ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
foreach(component uc i18n)
  add_library(ICU::${component} INTERFACE IMPORTED)
  target_link_libraries(ICU::${component} INTERFACE PkgConfig::OSKE_WIN_ICU)
endforeach()

find_package(SQLite3 REQUIRED)

set(OSKE_WINDOWS_DIRS
    common_core/core
    platform
    common_core/visual
    server/common
    server/store
    server/catalog
    server/intake
    server/objects
    server/register
    server/office
    server/documents
    server/export
    server/backup
    server/app
    tools)

# Console programs: std::thread and the C++ runtime linked in, so nothing but the system's DLLs is needed.
add_link_options(-static -static-libgcc -static-libstdc++)
