# Hardened code generation for the builds without a sanitizer (the release
# build, the package): stack protector, fortified libc calls, read-only
# relocations bound at start, position-independent executables. The
# sanitizer and fuzz builds keep their own instrumentation alone: fortified
# calls would bypass the checks of AddressSanitizer's interceptors.
#
# The flags are directory options of this project's targets only; the
# exported CMake package carries none of them to its users.

include(CheckPIESupported)

if(NOT HALVIK_SANITIZE STREQUAL "")
  return()
endif()

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
# _FORTIFY_SOURCE needs optimisation (glibc warns without it, and warnings
# are errors); a compiler that defines it already is overruled, not
# redefined, which would warn too.
add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro,-z,now)
