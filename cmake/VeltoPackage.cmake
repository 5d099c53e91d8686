# The installed SDK: `cmake --install` puts the headers, the framework as a
# static library of position-independent objects, the reference host library
# and frei0r adapter, velto-host, the bundle functions with their export
# maps, a package config with its version file, and velto.pc under the
# prefix, so that an effect outside this tree is
#
#   find_package(velto 0.15 REQUIRED)
#   velto_add_effect(my_fx my_fx.cpp)
#
# All of it is the component "sdk" (`cmake --install BUILD --component sdk`
# installs nothing else); the effects' bundles and filters are the rest.
include(CMakePackageConfigHelpers)

set(VELTO_CMAKE_DEST lib/cmake/velto)

install(EXPORT velto-targets NAMESPACE velto:: DESTINATION ${VELTO_CMAKE_DEST} COMPONENT sdk)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/veltoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/veltoConfig.cmake
  INSTALL_DESTINATION ${VELTO_CMAKE_DEST})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/veltoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/veltoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/veltoConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/VeltoBundle.cmake
  ${PROJECT_SOURCE_DIR}/shared/kiv/bundle.map
  ${PROJECT_SOURCE_DIR}/shared/kiv/bundle_hooks.ld
  ${PROJECT_SOURCE_DIR}/adapters/frei0r/frei0r.map
  ${PROJECT_SOURCE_DIR}/adapters/openfx/ofx.map
  DESTINATION ${VELTO_CMAKE_DEST} COMPONENT sdk)

configure_file(${CMAKE_CURRENT_LIST_DIR}/velto.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velto.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velto.pc DESTINATION lib/pkgconfig COMPONENT sdk)
