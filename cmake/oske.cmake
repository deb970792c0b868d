# oske_reuse_pch(target): compile `target` with the precompiled json.hpp of oske_core.
function(oske_reuse_pch target)
  if(NOT target STREQUAL "oske_core")
    target_precompile_headers(${target} REUSE_FROM oske_core)
  endif()
endfunction()

# oske_library(name [NO_PCH] SOURCES ... DEPS ...): one static library per folder, includes from the repository
# root. NO_PCH for code that uses no JSON (and so lacks the defines the precompiled header was built with).
function(oske_library name)
  cmake_parse_arguments(ARG "NO_PCH" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(NOT ARG_NO_PCH)
    oske_reuse_pch(${name})
  endif()
endfunction()

# oske_test(name [NO_PCH] SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
function(oske_test name)
  cmake_parse_arguments(ARG "NO_PCH" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  if(NOT OSKE_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A test body is one long function of assertion macros: at -O2 with full debug information it took four times
  # as long to compile as at -O1 with line tables, which still name the file and line of every frame in a
  # backtrace or a sanitizer's report. The code under test keeps its own flags, from its library.
  target_compile_options(${name} PRIVATE -g1 $<$<CONFIG:RelWithDebInfo>:-O1>)
  if(NOT ARG_NO_PCH)
    oske_reuse_pch(${name})
  endif()
  if(OSKE_SANITIZE)
    # Read by every test and every program a test starts (the desktop window among them); stack traces make a
    # report from a started program say where it came from.
    list(APPEND ARG_PROPERTIES ENVIRONMENT
         "UBSAN_OPTIONS=print_stacktrace=1 suppressions=${PROJECT_SOURCE_DIR}/tests/ubsan.supp")
  endif()
  if(OSKE_TSAN)
    # Every test, and every server an end-to-end test starts, reads the suppressions of the uninstrumented
    # libraries; halt_on_error makes a race in a started server end it, so its test fails.
    list(APPEND ARG_PROPERTIES ENVIRONMENT
         "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Listing the cases would start every binary under the emulator (Wine) at build time; one CTest entry per
    # binary runs the same cases.
    add_test(NAME ${name} COMMAND ${name})
    if(ARG_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${ARG_PROPERTIES})
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()
