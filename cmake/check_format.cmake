# The layout test: cmake -DSOURCE_DIR=<repo> -DCLANG_FORMAT=<program> -P cmake/check_format.cmake
# Fails, naming the files, when a C++ file of the tree differs from what
# .clang-format makes of it. `clang-format -i FILE` mends one.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format-14 was not found; scripts/install_deps.sh installs it")
endif()

set(globs "")
foreach(folder runner storage bench fuzz tests)
  list(APPEND globs ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cc)
endforeach()
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${globs})
list(SORT files)
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C++ files found under ${SOURCE_DIR}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE status
  ERROR_VARIABLE findings)
if(NOT status EQUAL 0)
  string(REGEX MATCHALL "[^\n]+: error: code should be clang-formatted" lines "${findings}")
  set(named "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error: .*" "" file "${line}")
    list(APPEND named ${file})
  endforeach()
  list(REMOVE_DUPLICATES named)
  list(JOIN named "\n  " named)
  message(FATAL_ERROR "${count} files checked; these differ from .clang-format "
    "(clang-format -i FILE mends one):\n  ${named}\n${findings}")
endif()
message(STATUS "${count} files checked: all laid out by .clang-format")
