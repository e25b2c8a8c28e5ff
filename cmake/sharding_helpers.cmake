# Shared target settings. Warnings go on our own targets only.
set(SHARDING_WARNINGS -Wall -Wextra -Wshadow -Wconversion)
if(SHARDING_WERROR)
  list(APPEND SHARDING_WARNINGS -Werror)
endif()

# The sanitizer builds optimise at -O1, as the sanitizers' own guides advise:
# every check is made all the same, and the instrumented code compiles in
# two thirds of the time -O2 takes.
if(SHARDING_SANITIZE STREQUAL "address")
  set(SHARDING_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  set(SHARDING_SANITIZER_COMPILE_FLAGS -O1)
elseif(SHARDING_SANITIZE STREQUAL "thread")
  set(SHARDING_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  set(SHARDING_SANITIZER_COMPILE_FLAGS -O1)
elseif(SHARDING_SANITIZE STREQUAL "fuzzer")
  # Coverage for libFuzzer on everything, so the fuzz targets are guided by
  # the code they call; only the targets themselves link libFuzzer's main.
  # Assertions stay on: the invariants they guard are part of what is fuzzed.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SHARDING_SANITIZE=fuzzer needs clang (CMAKE_CXX_COMPILER=clang++-14)")
  endif()
  set(SHARDING_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(-UNDEBUG)
elseif(NOT SHARDING_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SHARDING_SANITIZE must be empty, address, thread or fuzzer")
endif()
if(SHARDING_SANITIZER_FLAGS)
  # After the build type's -O2 on every command line, so this level wins.
  add_compile_options(${SHARDING_SANITIZER_FLAGS} ${SHARDING_SANITIZER_COMPILE_FLAGS})
  add_link_options(${SHARDING_SANITIZER_FLAGS})
endif()

# Test timeouts are given for the plain build; the sanitizers slow every
# process several times over, ThreadSanitizer most.
if(SHARDING_SANITIZE STREQUAL "thread")
  set(SHARDING_TIMEOUT_SCALE 5)
elseif(SHARDING_SANITIZE STREQUAL "address" OR SHARDING_SANITIZE STREQUAL "fuzzer")
  set(SHARDING_TIMEOUT_SCALE 2)
else()
  set(SHARDING_TIMEOUT_SCALE 1)
endif()
set(SHARDING_DEFAULT_TEST_TIMEOUT 60)

function(sharding_target_defaults target)
  target_compile_options(${target} PRIVATE ${SHARDING_WARNINGS})
endfunction()

# sharding_scaled_timeout(OUT_VAR SECONDS): SECONDS for this configuration.
function(sharding_scaled_timeout out seconds)
  math(EXPR scaled "${seconds} * ${SHARDING_TIMEOUT_SCALE}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# sharding_test_properties(TEST [TIMEOUT seconds] [LABELS labels...]):
# labels and a timeout (the default unless given) for a test added with
# add_test, so a hang fails that test instead of stalling the suite.
function(sharding_test_properties test)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${SHARDING_DEFAULT_TEST_TIMEOUT})
  endif()
  sharding_scaled_timeout(timeout ${ARG_TIMEOUT})
  set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
  if(ARG_LABELS)
    set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# sharding_use_gtest_pch(TARGET): TARGET's sources start from one
# precompiled GoogleTest and GoogleMock header, built once per configuration:
# parsing those headers is about a quarter of compiling a test file. GCC only
# (clang-tidy and the clang build parse the headers as written); the tests
# include what they use all the same, so nothing depends on it.
function(sharding_use_gtest_pch target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  # One header serves only sources compiled alike: some tests get -pthread
  # (which defines _REENTRANT) from the libraries they use, so all take it.
  if(NOT TARGET sharding_gtest_pch)
    add_library(sharding_gtest_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/gtest_pch.cc)
    sharding_target_defaults(sharding_gtest_pch)
    target_link_libraries(sharding_gtest_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(sharding_gtest_pch PRIVATE -pthread)
    target_precompile_headers(sharding_gtest_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  target_link_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM sharding_gtest_pch)
endfunction()

# sharding_add_gtest(NAME SOURCES... [LIBS libs...] [LABELS labels...] [TIMEOUT seconds])
# One GoogleTest binary whose cases CTest discovers one by one. Each case
# gets the timeout, the default unless given.
function(sharding_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${SHARDING_DEFAULT_TEST_TIMEOUT})
  endif()
  sharding_scaled_timeout(timeout ${ARG_TIMEOUT})
  add_executable(${name} ${ARG_SOURCES})
  sharding_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  sharding_use_gtest_pch(${name})
  # ThreadSanitizer's suite is the tests labelled threads: the others are
  # not built there (a target still exists for the CMake code that names it).
  if(SHARDING_SANITIZE STREQUAL "thread" AND NOT "threads" IN_LIST ARG_LABELS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  include(GoogleTest)
  # Without labels, an empty LABELS value would swallow the next property's
  # name, so it is given only with labels to give.
  set(properties TIMEOUT ${timeout})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()
