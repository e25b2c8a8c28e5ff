# Installs sharding.pc beside the CMake package. The file is written when it
# is installed, not when the build is configured, so that its prefix is the
# one installed to: `cmake --install --prefix`, DESTDIR and CPack all
# install elsewhere than CMAKE_INSTALL_PREFIX said at configure time.
# Included from the directory that installs the sharding target, after
# GNUInstallDirs.
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kind}}")
    set(_pc_${_kind} "${CMAKE_INSTALL_${_kind}}")
  else()
    set(_pc_${_kind} "\${prefix}/${CMAKE_INSTALL_${_kind}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(_pc_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
# Each install writes its copy in a folder named after where it installs to
# and installs it from there: installs to two prefixes may run at once from
# one build tree (the consumer checks do), and a shared file would be
# rewritten under the other install's copy.
install(CODE "
  set(SHARDING_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(SHARDING_PC_LIBDIR [[${_pc_LIBDIR}]])
  set(SHARDING_PC_INCLUDEDIR [[${_pc_INCLUDEDIR}]])
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  string(MD5 _pc_unique \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(_pc_dir \"${PROJECT_BINARY_DIR}/pkgconfig/\${_pc_unique}\")
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/sharding.pc.in]] \"\${_pc_dir}/sharding.pc\" @ONLY)
  file(INSTALL DESTINATION \"${_pc_destination}\" TYPE FILE FILES \"\${_pc_dir}/sharding.pc\")
  file(REMOVE_RECURSE \"\${_pc_dir}\")
")
