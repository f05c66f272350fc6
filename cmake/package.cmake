# `cpack -G DEB` in the build folder makes halvik_<version>_<arch>.deb: the
# programs and their manual pages (the "programs" component) under /usr,
# depending on the packages of the shared libraries they load, as
# dpkg-shlibdeps (dpkg-dev) finds them. kest's development files are not
# part of it.

set(CPACK_PACKAGE_NAME halvik)
set(CPACK_PACKAGE_VENDOR Halvik)
set(CPACK_PACKAGE_CONTACT "Halvik developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools beside the vantor metrics server")
# The summary is the first line of the Debian description, this the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "prepare exports the measure history of every metric of a MySQL source
database into series files; play is an example client of the server.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL programs)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME halvik)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
