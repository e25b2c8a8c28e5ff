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
set(_pc_file ${PROJECT_BINARY_DIR}/pkgconfig/sharding.pc)
install(CODE "
  set(SHARDING_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(SHARDING_PC_LIBDIR [[${_pc_LIBDIR}]])
  set(SHARDING_PC_INCLUDEDIR [[${_pc_INCLUDEDIR}]])
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/sharding.pc.in]] [[${_pc_file}]] @ONLY)
")
install(FILES ${_pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
