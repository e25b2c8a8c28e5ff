# Run by CPack between staging the install and building the Debian package
# (CPACK_PRE_BUILD_SCRIPTS): puts the files Debian policy asks of every
# package into its documentation folder, /usr/share/doc/PACKAGE,
#   copyright             machine-readable, the licence text taken from LICENSE;
#   changelog.Debian.gz   cmake/debian/changelog, compressed the way dpkg
#                         tools expect (maximum level, no name or time stamp);
# lintian's override of the one warning that holds only for uploads to
# Debian's archive (cmake/debian/lintian-overrides); and drops the plain
# install's share/doc/sharding/LICENSE, which the
# copyright file now carries.
set(_source ${CPACK_SHARDING_SOURCE_DIR})
file(GLOB _staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
# With CPACK_SET_DESTDIR the staging folder holds the install prefix's path.
set(_root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${_root}")
  message(FATAL_ERROR "sharding_deb_docs.cmake: no staged ${_root} (staged: ${_staged})")
endif()
set(_doc "${_root}/share/doc/${CPACK_PACKAGE_NAME}")
file(REMOVE_RECURSE "${_root}/share/doc/sharding")
file(MAKE_DIRECTORY "${_doc}")

# The licence as a copyright-format text: each line indented by one space,
# an empty line written as " .".
file(STRINGS "${_source}/LICENSE" _lines)
set(SHARDING_DEB_LICENSE "")
foreach(_line IN LISTS _lines)
  if(_line STREQUAL "")
    string(APPEND SHARDING_DEB_LICENSE " .\n")
  else()
    string(APPEND SHARDING_DEB_LICENSE " ${_line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" SHARDING_DEB_LICENSE "${SHARDING_DEB_LICENSE}")
set(SHARDING_DEB_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
configure_file("${_source}/cmake/debian/copyright.in" "${_doc}/copyright" @ONLY)

execute_process(COMMAND gzip -9 -n -c "${_source}/cmake/debian/changelog"
  OUTPUT_FILE "${_doc}/changelog.Debian.gz" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "sharding_deb_docs.cmake: gzip of the changelog failed (${_status})")
endif()
set(_overrides "${_root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${_overrides}")
configure_file("${_source}/cmake/debian/lintian-overrides" "${_overrides}/${CPACK_PACKAGE_NAME}"
  COPYONLY)
file(CHMOD "${_doc}/copyright" "${_doc}/changelog.Debian.gz" "${_overrides}/${CPACK_PACKAGE_NAME}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
