# `cmake --build DIR --target package` (`make package` at the top) builds a
# Debian package of what `cmake --install` installs: the header, the library
# and its CMake and pkg-config files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libsharding-dev)
set(CPACK_PACKAGE_VENDOR "sharding developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "C++ library that turns a storage key into the directory names a store files it under")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install with DESTDIR into the staging tree, so that the install prefix the
# pkg-config file records is the package's own (/usr), not the staging one.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "sharding developers <sharding@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
if(BUILD_SHARED_LIBS)
  # The dependencies of the shared object (the C++ runtime), as dpkg finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
