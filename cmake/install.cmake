# What `cmake --install` puts under the prefix: the programs with their
# manual pages (component "programs", what the Debian package holds), and
# kest as the CMake package Halvik with the static libraries and public
# headers it needs (component "development"): a user writes
# find_package(Halvik REQUIRED) and links Halvik::kest.

include(CMakePackageConfigHelpers)

install(TARGETS prepare play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
foreach(page prepare/prepare.1 examples/play/play.1)
  get_filename_component(name ${page} NAME)
  configure_file(${page} ${PROJECT_BINARY_DIR}/man/${name} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${name} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT programs)
endforeach()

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
