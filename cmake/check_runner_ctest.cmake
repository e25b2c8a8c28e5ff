# Checks runner_discover_tests.cmake on a fixture runner: the CTest file it
# writes holds a test per example, and run by ctest, the example that passes
# passes and the one whose output differs fails, with its got/want detail.
#   cmake -DPROGRAM=... -DWORK_DIR=... -DSOURCE_DIR=... -P check_runner_ctest.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -DPROGRAM=${PROGRAM} -DPREFIX=fixture
    -DOUT=${WORK_DIR}/CTestTestfile.cmake -DTIMEOUT=60 -DLABELS=runner
    -P ${SOURCE_DIR}/cmake/runner_discover_tests.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "discovery failed (${status}):\n${out}")
endif()

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N
  WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE listed)
foreach(name Example_Pass Example_Mismatch Example_Segfault)
  if(NOT listed MATCHES "Test +#[0-9]+: fixture\\.${name}\n")
    message(FATAL_ERROR "no test fixture.${name} among:\n${listed}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --output-on-failure
    -R "^fixture\\.Example_(Pass|Mismatch)$"
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
foreach(want
    "fixture\\.Example_Pass [.]* +Passed"
    "fixture\\.Example_Mismatch [.]*\\*\\*\\*Failed"
    "--- FAIL: Example_Mismatch [(][0-9.]+s[)]\ngot:\n"
    "50% tests passed, 1 tests failed out of 2")
  if(NOT out MATCHES "${want}")
    message(FATAL_ERROR "ctest on the discovered tests: no match for ${want} in:\n${out}")
  endif()
endforeach()
if(status EQUAL 0)
  message(FATAL_ERROR "ctest passed a run with a failing example:\n${out}")
endif()
