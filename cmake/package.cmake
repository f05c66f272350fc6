# `cpack -G DEB` in the build folder makes two packages from the install
# components (cmake/install.cmake):
#
# - halvik_<version>_<arch>.deb, the "programs": halvik-prepare,
#   halvik-play, halvik-series, their manual pages and documents; its
#   dependencies are the packages of the shared libraries the programs
#   load, as dpkg-shlibdeps (dpkg-dev) finds them;
# - halvik-dev_<version>_<arch>.deb, the "development" files: kest's
#   headers, static libraries and CMake package; it depends on the -dev
#   packages of the libraries that those headers include and that the
#   static libraries link.

set(CPACK_PACKAGE_NAME halvik)
set(CPACK_PACKAGE_VENDOR "Halvik developers")
set(CPACK_PACKAGE_CONTACT "Halvik developers <halvik@example.org>")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME halvik)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
# The first line is the package's synopsis, the rest its description.
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "tools beside the vantor metrics server
halvik-prepare exports the measure history of every metric of a MySQL or
MariaDB source database into series files for the vantor server;
halvik-series prints series files and checks an export before the server
loads it; halvik-play is an example client of the server's binary protocol.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME halvik-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# fmt: platform/error.h includes it; RE2, ICU's common library and
# Connector/C: what the static libraries link (HalvikConfig.cmake finds
# them); the C++ compiler's own run-time comes with any toolchain.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libfmt-dev, libre2-dev, libicu-dev, libmariadb-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "kest SQL mapping library, as a CMake package
kest reads the rows of SQL queries into a program's own C++ records and
variables, on a connection pool with a MySQL driver on MariaDB Connector/C.
This package holds its headers, its static libraries and the CMake package
Halvik: find_package(Halvik) and link Halvik::kest.")

include(CPack)
