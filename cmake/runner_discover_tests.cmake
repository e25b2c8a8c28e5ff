# Writes the CTest file of one runner program: a test per plain check and
# example that `PROGRAM -test.list=.` names, each run alone with
# -test.run='^NAME$', and passing when the whole output is "PASS".
#   cmake -DPROGRAM=... -DPREFIX=... -DOUT=... -DTIMEOUT=... [-DLABELS=...]
#         -P runner_discover_tests.cmake
# Run at build time, after the program is linked (sharding_discover_runner_tests).
foreach(var PROGRAM PREFIX OUT TIMEOUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "runner_discover_tests.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} -test.list=. RESULT_VARIABLE status
  OUTPUT_VARIABLE listing ERROR_VARIABLE error TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} -test.list=. failed (${status}):\n${error}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" names "${listing}")
set(content "# Written by runner_discover_tests.cmake from `${PROGRAM} -test.list=.`\n")
foreach(name IN LISTS names)
  # Benchmarks are measured, not checked, and a measurement takes seconds.
  if(name STREQUAL "" OR name MATCHES "^Benchmark")
    continue()
  endif()
  # The pattern is RE2: every character that means something there is escaped.
  string(REGEX REPLACE "([][.^$|()*+?{}\\\\])" "\\\\\\1" pattern "${name}")
  set(test "${PREFIX}.${name}")
  string(APPEND content
    "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[-test.run=^${pattern}$]==])\n"
    "set_tests_properties([==[${test}]==] PROPERTIES"
    " PASS_REGULAR_EXPRESSION [==[^PASS\n$]==] TIMEOUT ${TIMEOUT}"
    " LABELS [==[${LABELS}]==])\n")
endforeach()
file(WRITE ${OUT} "${content}")
