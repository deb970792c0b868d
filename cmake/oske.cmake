# oske_reuse_pch(target): compile `target` with the precompiled json.hpp of oske_core.
function(oske_reuse_pch target)
  if(NOT target STREQUAL "oske_core")
    target_precompile_headers(${target} REUSE_FROM oske_core)
  endif()
endfunction()

# oske_library(name SOURCES ... DEPS ...): one static library per folder, includes from the repository root.
function(oske_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  oske_reuse_pch(${name})
endfunction()

# oske_test(name SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
function(oske_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  if(NOT OSKE_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  oske_reuse_pch(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
endfunction()
