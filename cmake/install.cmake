# What `cmake --install` puts under the prefix, in two components, one
# Debian package each (cmake/package.cmake):
#
# - "programs": the programs under the names halvik-prepare, halvik-play
#   and halvik-series (the build keeps bin/prepare, bin/play, bin/series;
#   the usage texts print the name a program was started by), their manual
#   pages of the same names, gzipped, and the documents (copyright,
#   changelog, README);
# - "development": kest as the CMake package Halvik with the static
#   libraries and public headers it needs: a user writes
#   find_package(Halvik REQUIRED) and links Halvik::kest.
#
# The stand-in server and the sample generator are test and demo equipment
# and are not installed.

include(CMakePackageConfigHelpers)

# ---- the release: version and date from the changelog's latest entry, so
# that the manual pages, the package and the build say the same.

file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog halvik_changelog)
list(GET halvik_changelog 0 halvik_changelog_head)
if(NOT halvik_changelog_head MATCHES "^halvik \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog: the latest entry is not of version ${PROJECT_VERSION}: "
                      "${halvik_changelog_head}")
endif()
set(HALVIK_RELEASE_DATE "")
foreach(line IN LISTS halvik_changelog)
  if(line MATCHES "^ -- .*>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    string(LENGTH "${day}" day_digits)
    if(day_digits EQUAL 1)
      set(day 0${day})
    endif()
    if(month LESS 10)
      set(month 0${month})
    endif()
    if(NOT month EQUAL 0)
      set(HALVIK_RELEASE_DATE ${year}-${month}-${day})
    endif()
    break()
  endif()
endforeach()
if(HALVIK_RELEASE_DATE STREQUAL "")
  message(FATAL_ERROR "cmake/debian/changelog: no date in the trailer line of the latest entry")
endif()

# ---- documents, gzipped at build time (gzip -9n: no name, no time stamp,
# so that two builds give the same bytes)

set(halvik_gzipped)
# halvik_gzip(SOURCE NAME) makes ${PROJECT_BINARY_DIR}/share/NAME.gz.
function(halvik_gzip source name)
  set(plain ${PROJECT_BINARY_DIR}/share/${name})
  add_custom_command(OUTPUT ${plain}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
                     COMMAND gzip -9nf ${plain}
                     DEPENDS ${source} VERBATIM)
  set(halvik_gzipped ${halvik_gzipped} ${plain}.gz PARENT_SCOPE)
endfunction()

set(halvik_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc)
foreach(program prepare play series)
  set(HALVIK_PROGRAM halvik-${program})
  get_target_property(source_dir ${program} SOURCE_DIR)
  configure_file(${source_dir}/${program}.1 ${PROJECT_BINARY_DIR}/man/${HALVIK_PROGRAM}.1 @ONLY)
  halvik_gzip(${PROJECT_BINARY_DIR}/man/${HALVIK_PROGRAM}.1 man1/${HALVIK_PROGRAM}.1)
  install(FILES ${PROJECT_BINARY_DIR}/share/man1/${HALVIK_PROGRAM}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

  set(installed "${CMAKE_INSTALL_BINDIR}/${HALVIK_PROGRAM}")
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME ${HALVIK_PROGRAM} COMPONENT programs)
  # install(PROGRAMS) leaves --strip to the project; the sections dropped
  # are those Debian's own packaging drops.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT programs)
endforeach()

halvik_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog doc/changelog)
halvik_gzip(${PROJECT_SOURCE_DIR}/README.md doc/README.md)
add_custom_target(halvik_gzipped_documents ALL DEPENDS ${halvik_gzipped})

foreach(component_package programs:halvik development:halvik-dev)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/share/doc/changelog.gz
          DESTINATION ${halvik_docdir}/${package} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/share/doc/README.md.gz DESTINATION ${halvik_docdir}/halvik
        COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME halvik COMPONENT programs)

# ---- the CMake package

# halvik_link_closure(out target) sets out to target and every library of
# this project that it links, directly or not, PRIVATE ones included: those
# of a static library are its users' link dependencies, so the package must
# hold them too. Imported targets (fmt::fmt, PkgConfig::...) are the
# package's dependencies, which HalvikConfig.cmake finds.
function(halvik_link_closure out target)
  set(seen ${target})
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(type ${t} TYPE)
    set(deps)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${t} LINK_LIBRARIES)
    endif()
    get_target_property(interfaceDeps ${t} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS deps interfaceDeps)
      if(NOT TARGET ${dep} OR dep IN_LIST seen)
        continue()
      endif()
      get_target_property(imported ${dep} IMPORTED)
      if(NOT imported)
        list(APPEND seen ${dep})
        list(APPEND todo ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

halvik_link_closure(halvik_package_targets kest)

# Headers under include/halvik and archives under lib/halvik, so that the
# generic names (platform/..., libplatform_sql.a) stand apart from other
# packages' files; the exported targets carry the include folder.
set(halvik_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Halvik)
install(TARGETS ${halvik_package_targets} EXPORT HalvikTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/halvik COMPONENT development
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/halvik COMPONENT development)
install(EXPORT HalvikTargets NAMESPACE Halvik:: DESTINATION ${halvik_cmake_dir}
        COMPONENT development)

configure_package_config_file(cmake/HalvikConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/HalvikConfig.cmake
                              INSTALL_DESTINATION ${halvik_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/HalvikConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/HalvikConfig.cmake ${PROJECT_BINARY_DIR}/HalvikConfigVersion.cmake
        DESTINATION ${halvik_cmake_dir} COMPONENT development)
