# Registers the consumer checks: another project uses sharding as a
# subdirectory, from the installed CMake package, through pkg-config, as a
# shared library and from the Debian package; and a C++14 user is told the
# header needs C++17. Included from the directory
# that defines the sharding target.
set(_consumer_dir ${CMAKE_CURRENT_LIST_DIR})
# A sanitizer build leaves instrumented code in the library; the consumer
# must compile and link with the same flags.
list(JOIN SHARDING_SANITIZER_FLAGS " " _consumer_flags)
set(_consumer_modes subdirectory cxx14)
if(SHARDING_INSTALL)
  list(APPEND _consumer_modes install pkgconfig)
  # These build the library afresh, so the sanitizer configurations would
  # only repeat them.
  if(NOT SHARDING_SANITIZE)
    list(APPEND _consumer_modes shared package)
  endif()
endif()
foreach(_mode IN LISTS _consumer_modes)
  add_test(NAME sharding_consumer_${_mode}
    COMMAND ${CMAKE_COMMAND}
      -DMODE=${_mode}
      -DSHARDING_BINARY_DIR=${PROJECT_BINARY_DIR}
      -DSHARDING_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${PROJECT_BINARY_DIR}/consumer_${_mode}
      -DGENERATOR=${CMAKE_GENERATOR}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      "-DCXX_FLAGS=${_consumer_flags}"
      -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
      -P ${_consumer_dir}/check_consumer.cmake)
  # Each configures and builds a small project.
  sharding_test_properties(sharding_consumer_${_mode} LABELS consumer TIMEOUT 300)
endforeach()
