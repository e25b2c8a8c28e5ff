# CTest runs the runner as a user would: the whole run as one test, and each
# plain check and example as a test of its own, found at build time from the
# runner's list mode, the way gtest_discover_tests finds GoogleTest cases
# (`ctest -R Example_Shard_r12`).

# sharding_discover_runner_tests(TARGET [LABELS labels...]): after TARGET is
# built, TARGET.NAME for every plain check and example it lists.
function(sharding_discover_runner_tests target)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_ctest.cmake)
  sharding_scaled_timeout(timeout ${SHARDING_DEFAULT_TEST_TIMEOUT})
  list(JOIN ARG_LABELS ";" labels)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DPREFIX=${target}
            -DOUT=${out} -DTIMEOUT=${timeout} "-DLABELS=${labels}"
            -P ${PROJECT_SOURCE_DIR}/cmake/runner_discover_tests.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/runner_discover_tests.cmake
    COMMENT "Listing the checks and examples of ${target} for CTest"
    VERBATIM)
  add_custom_target(${target}_ctest ALL DEPENDS ${out})
  # Until the program is built there is nothing to list: a test that says so.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_ctest_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${out}]==])\n"
    "  include([==[${out}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# The whole run, default options: it passes when all it prints is "PASS".
add_test(NAME sharding_runner COMMAND sharding_runner)
set_tests_properties(sharding_runner PROPERTIES PASS_REGULAR_EXPRESSION "^PASS\n$")
sharding_test_properties(sharding_runner LABELS runner)
sharding_discover_runner_tests(sharding_runner LABELS runner)

# The discovery itself, on a fixture runner with a passing and a failing
# example: each is a test of its own, and the failing one fails in CTest.
add_test(NAME runner_ctest_discovery
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:example_fixture_runner>
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/runner_ctest_discovery
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/check_runner_ctest.cmake)
sharding_test_properties(runner_ctest_discovery LABELS runner)
