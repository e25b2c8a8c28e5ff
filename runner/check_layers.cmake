# The layering test: cmake -DSOURCE_DIR=<repo> -P runner/check_layers.cmake
# Reads every `#include "runner/..."` line of the runner, the library, its
# content and the benchmarks, and fails when a file includes a folder that
# layers.cmake does not allow its part to use, or another part's internal/
# folder.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/runner/*.h ${SOURCE_DIR}/runner/*.cc
  ${SOURCE_DIR}/storage/*.h ${SOURCE_DIR}/storage/*.cc
  ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/bench/*.cc)
list(SORT files)

set(problems "")
set(checked 0)
foreach(file IN LISTS files)
  if(file MATCHES "^runner/([^/]+)/")
    set(part ${CMAKE_MATCH_1})
  elseif(file MATCHES "^runner/")
    string(APPEND problems "${file}: sits in runner/ itself, outside every subsystem folder\n")
    continue()
  elseif(file MATCHES "^storage/sharding/sharding(_bench)?_test\\.")
    set(part content)
  elseif(file MATCHES "^storage/")
    set(part sharding)
  else()
    set(part benchmarks)
  endif()
  if(NOT DEFINED RUNNER_USES_${part})
    string(APPEND problems "${file}: `${part}` has no row in runner/layers.cmake\n")
    continue()
  endif()
  set(allowed ${RUNNER_USES_${part}} ${part})

  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"runner/")
  foreach(line IN LISTS includes)
    math(EXPR checked "${checked} + 1")
    if(line MATCHES "\"runner/([^/\"]+)/[^\"]+\"")
      set(used ${CMAKE_MATCH_1})
      if(NOT used IN_LIST allowed)
        string(APPEND problems "${file}: `${part}` may not use `${used}`: ${line}\n")
      elseif(line MATCHES "\"runner/[^/\"]+/internal/" AND NOT used STREQUAL part)
        string(APPEND problems "${file}: `${part}` may not use `${used}`'s internal/: ${line}\n")
      endif()
    else()
      string(APPEND problems "${file}: includes a header outside every subsystem folder: ${line}\n")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  string(APPEND problems "no runner includes found under ${SOURCE_DIR}: wrong SOURCE_DIR?\n")
endif()
if(problems)
  message(FATAL_ERROR "Layering broken:\n${problems}")
endif()
list(LENGTH files fileCount)
message(STATUS "Layering holds: ${checked} includes in ${fileCount} files")
