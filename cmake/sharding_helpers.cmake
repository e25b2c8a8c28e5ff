# Shared target settings. Warnings go on our own targets only.
set(SHARDING_WARNINGS -Wall -Wextra -Wshadow -Wconversion)

if(SHARDING_SANITIZE STREQUAL "address")
  set(SHARDING_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(SHARDING_SANITIZE STREQUAL "thread")
  set(SHARDING_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT SHARDING_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SHARDING_SANITIZE must be empty, address or thread")
endif()
if(SHARDING_SANITIZER_FLAGS)
  add_compile_options(${SHARDING_SANITIZER_FLAGS})
  add_link_options(${SHARDING_SANITIZER_FLAGS})
endif()

function(sharding_target_defaults target)
  target_compile_options(${target} PRIVATE ${SHARDING_WARNINGS})
endfunction()

# sharding_add_gtest(NAME SOURCES... [LIBS libs...] [LABELS labels...])
# One GoogleTest binary whose cases CTest discovers one by one.
function(sharding_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  sharding_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
