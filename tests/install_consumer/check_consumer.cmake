# Builds and runs the consumer project against this build of sharding.
#   cmake -DMODE=install|subdirectory -DSHARDING_BINARY_DIR=... -DSHARDING_SOURCE_DIR=...
#         -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... [-DCXX_FLAGS=...]
#         [-DBUILD_TYPE=...] -P check_consumer.cmake
# install: installs the build into a prefix under WORK_DIR and has the
# consumer find it there. subdirectory: the consumer adds the source tree.
foreach(var MODE SHARDING_BINARY_DIR SHARDING_SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_consumer.cmake needs -D${var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
if(MODE STREQUAL "install")
  run(${CMAKE_COMMAND} --install ${SHARDING_BINARY_DIR} --prefix ${WORK_DIR}/prefix)
  set(how -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix)
elseif(MODE STREQUAL "subdirectory")
  set(how -DSHARDING_SOURCE_DIR=${SHARDING_SOURCE_DIR})
else()
  message(FATAL_ERROR "MODE must be install or subdirectory, not ${MODE}")
endif()

get_filename_component(consumer_dir ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
run(${CMAKE_COMMAND} -S ${consumer_dir} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${how})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/sharding_consumer)
