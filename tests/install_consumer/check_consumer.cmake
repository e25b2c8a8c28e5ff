# Builds and runs the consumer program against sharding, found the ways a
# user finds it.
#   cmake -DMODE=... -DSHARDING_BINARY_DIR=... -DSHARDING_SOURCE_DIR=...
#         -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... [-DCXX_FLAGS=...]
#         [-DBUILD_TYPE=...] -P check_consumer.cmake
# MODE is one of
#   subdirectory  the consumer adds the source tree;
#   install       this build installed into a prefix, found by find_package;
#   pkgconfig     the same, with the flags from `pkg-config sharding`;
#   shared        a shared-library build of the source, installed, found
#                 both ways, with its versioned file names;
#   package       the Debian package of the source: built, passed by lintian,
#                 installed into a scratch dpkg root, found both ways there,
#                 and removed;
#   cxx14         the header compiled as C++14 (by this compiler and, when
#                 installed, clang++-14): one error, saying C++17 is needed.
foreach(var MODE SHARDING_BINARY_DIR SHARDING_SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_consumer.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(consumer_dir ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")

# run(COMMAND...): runs it, fails the check with its output if it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
endfunction()

# consumer_with_cmake(NAME CONFIGURE_ARGS...): the consumer project, built
# and run.
function(consumer_with_cmake name)
  run(${CMAKE_COMMAND} -S ${consumer_dir} -B ${WORK_DIR}/${name} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${ARGN})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${name})
  run(${WORK_DIR}/${name}/sharding_consumer)
endfunction()

# consumer_with_pkgconfig(NAME PC_DIR [SYSROOT]): the consumer compiled by
# hand with the flags pkg-config gives from the sharding.pc in PC_DIR alone,
# and run. The system's directories are allowed in the flags: under a
# sysroot they are the sysroot's.
function(consumer_with_pkgconfig name pc_dir)
  find_program(pkg_config pkg-config REQUIRED)
  set(env PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH= PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1
    PKG_CONFIG_ALLOW_SYSTEM_LIBS=1)
  if(ARGC GREATER 2)
    list(APPEND env PKG_CONFIG_SYSROOT_DIR=${ARGV2})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${pkg_config} --cflags --libs sharding
    RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config found no sharding in ${pc_dir}:\n${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  file(MAKE_DIRECTORY ${WORK_DIR}/${name})
  set(program ${WORK_DIR}/${name}/sharding_consumer)
  run(${CXX_COMPILER} -std=c++17 ${cxx_flags} ${consumer_dir}/consumer.cc ${flags} -o ${program})
  # A shared library is found at run time beside the pkg-config file's
  # directory, as a user would set it up.
  get_filename_component(libdir ${pc_dir} DIRECTORY)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${program})
endfunction()

# build_sharding(DIR CONFIGURE_ARGS...): the library alone, from the source.
function(build_sharding dir)
  run(${CMAKE_COMMAND} -S ${SHARDING_SOURCE_DIR} -B ${dir} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DSHARDING_BUILD_TESTS=OFF ${ARGN})
  run(${CMAKE_COMMAND} --build ${dir})
endfunction()

# pc_dir_under(OUT_VAR ROOT): the directory that holds sharding.pc.
function(pc_dir_under out root)
  file(GLOB_RECURSE pc_files ${root}/sharding.pc)
  list(LENGTH pc_files count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "want one sharding.pc under ${root}, found: ${pc_files}")
  endif()
  get_filename_component(dir ${pc_files} DIRECTORY)
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# expect_files(DIR GLOBS...): each glob matches a file under DIR.
function(expect_files dir)
  foreach(pattern IN LISTS ARGN)
    file(GLOB_RECURSE found ${dir}/${pattern})
    if(NOT found)
      message(FATAL_ERROR "no ${pattern} under ${dir}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
if(MODE STREQUAL "subdirectory")
  consumer_with_cmake(consumer -DSHARDING_SOURCE_DIR=${SHARDING_SOURCE_DIR})
elseif(MODE STREQUAL "install")
  run(${CMAKE_COMMAND} --install ${SHARDING_BINARY_DIR} --prefix ${prefix})
  consumer_with_cmake(consumer -DCMAKE_PREFIX_PATH=${prefix})
elseif(MODE STREQUAL "pkgconfig")
  run(${CMAKE_COMMAND} --install ${SHARDING_BINARY_DIR} --prefix ${prefix})
  pc_dir_under(pc_dir ${prefix})
  consumer_with_pkgconfig(consumer ${pc_dir})
elseif(MODE STREQUAL "shared")
  build_sharding(${WORK_DIR}/sharding -DBUILD_SHARED_LIBS=ON)
  run(${CMAKE_COMMAND} --install ${WORK_DIR}/sharding --prefix ${prefix})
  pc_dir_under(pc_dir ${prefix})
  get_filename_component(libdir ${pc_dir} DIRECTORY)
  foreach(name libsharding.so libsharding.so.0 libsharding.so.0.1.0)
    if(NOT EXISTS ${libdir}/${name})
      message(FATAL_ERROR "the shared build installed no ${libdir}/${name}")
    endif()
  endforeach()
  if(EXISTS ${libdir}/libsharding.a)
    message(FATAL_ERROR "the shared build also installed a static library")
  endif()
  consumer_with_cmake(consumer_cmake -DCMAKE_PREFIX_PATH=${prefix})
  consumer_with_pkgconfig(consumer_pkgconfig ${pc_dir})
elseif(MODE STREQUAL "package")
  build_sharding(${WORK_DIR}/sharding -DCMAKE_INSTALL_PREFIX=/usr
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/sharding --target package)
  file(GLOB debs ${WORK_DIR}/sharding/*.deb)
  list(LENGTH debs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "want one .deb from the package target, found: ${debs}")
  endif()
  # Debian's checker, as strict as for an upload: an error or a warning
  # fails the check.
  find_program(lintian lintian)
  if(NOT lintian)
    message(FATAL_ERROR "lintian is not installed (scripts/install_deps.sh installs it)")
  endif()
  execute_process(COMMAND ${lintian} --tag-display-limit 0 --fail-on error,warning ${debs}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lintian finds fault with ${debs} (status ${status}):\n${out}${err}")
  endif()
  execute_process(COMMAND dpkg-deb --field ${debs} Package OUTPUT_VARIABLE package
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  # A dpkg database of its own, so the install and the removal are real
  # ones without touching the system's.
  set(root ${WORK_DIR}/root)
  file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
  file(TOUCH ${root}/var/lib/dpkg/status)
  set(dpkg dpkg --root=${root} --log=/dev/null --force-not-root --force-script-chrootless)
  run(${dpkg} --install ${debs})
  expect_files(${root}/usr include/storage/sharding/sharding.h lib*/libsharding.a
    lib*/shardingConfig.cmake lib*/shardingTargets.cmake lib*/sharding.pc)
  pc_dir_under(pc_dir ${root}/usr)
  file(READ ${pc_dir}/sharding.pc pc)
  if(NOT pc MATCHES "(^|\n)prefix=/usr\n")
    message(FATAL_ERROR "the packaged sharding.pc does not say prefix=/usr:\n${pc}")
  endif()
  consumer_with_cmake(consumer_cmake -DCMAKE_PREFIX_PATH=${root}/usr)
  consumer_with_pkgconfig(consumer_pkgconfig ${pc_dir} ${root})
  run(${dpkg} --remove ${package})
  file(GLOB_RECURSE left ${root}/usr/*)
  if(left)
    message(FATAL_ERROR "removing ${package} left files behind: ${left}")
  endif()
elseif(MODE STREQUAL "cxx14")
  # CMake users are lifted to C++17 by the target's compile features; a
  # build by hand or through pkg-config is not.
  file(MAKE_DIRECTORY ${WORK_DIR})
  file(WRITE ${WORK_DIR}/cxx14.cc "#include \"storage/sharding/sharding.h\"\n")
  find_program(clang_14 clang++-14)
  foreach(compiler IN ITEMS ${CXX_COMPILER} ${clang_14})
    execute_process(COMMAND ${compiler} -std=c++14 -fsyntax-only -I ${SHARDING_SOURCE_DIR}
      ${WORK_DIR}/cxx14.cc RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX MATCHALL "error:" errors "${out}")
    list(LENGTH errors error_count)
    if(status EQUAL 0 OR NOT error_count EQUAL 1 OR NOT out MATCHES "needs C\\+\\+17 or later")
      message(FATAL_ERROR "${compiler} -std=c++14: want one error saying C++17 is needed, got "
        "status ${status}:\n${out}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR
    "MODE must be subdirectory, install, pkgconfig, shared, package or cxx14, not ${MODE}")
endif()
