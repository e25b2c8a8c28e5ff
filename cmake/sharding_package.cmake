# `cmake --build DIR --target package` (`make package` at the top) builds a
# Debian package of what `cmake --install` installs: the header, the library
# and its CMake and pkg-config files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libsharding-dev)
set(CPACK_PACKAGE_VENDOR "The sharding Authors")
# Debian's limit for the synopsis is 80 characters; lintian holds to it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "C++ library that files storage keys under sharded directories")
# The extended description; the synopsis above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "sharding turns a storage key (any bytes) into the directory names a store
files it under: one or two levels cut from fixed positions at the end of the
key, followed by the key itself. A store that keeps one file per key joins
the names with a slash and so spreads its files over a bounded tree of
directories. Three layouts: Shard_r133, Shard_r122 and Shard_r12.
.
This package holds the header (C++17), the static library, and the CMake
package and pkg-config files to build against it.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A Debian revision of its own: the package is not native, so its changelog
# is changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install with DESTDIR into the staging tree, so that the install prefix the
# pkg-config file records is the package's own (/usr), not the staging one.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The sharding Authors <sharding@sharding.example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The copyright file and the changelog, added to the staged files.
set(CPACK_SHARDING_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sharding_deb_docs.cmake)
if(BUILD_SHARED_LIBS)
  # The dependencies of the shared object (the C++ runtime), as dpkg finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
