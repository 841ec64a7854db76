# What `cmake --install` puts in place for port developers and plug-in
# authors: the library, the public headers, a CMake package
# (find_package(vesk_runtime) giving vesk::runtime and vesk::plugin) and a
# pkg-config file. Both package files find everything relative to where they
# were installed, so an installed tree can be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vesk_runtime)

target_include_directories(vesk_runtime PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The SONAME's number is the C interface's major version, vesk_abi_version():
# a host linked against one major never loads another.
set_target_properties(vesk_runtime PROPERTIES EXPORT_NAME runtime SOVERSION 1)

# Plug-ins need the headers and must not link the runtime: everything they
# use comes through the function table they are handed.
add_library(vesk_plugin INTERFACE)
target_include_directories(vesk_plugin INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(vesk_plugin PROPERTIES EXPORT_NAME plugin)

install(TARGETS vesk_runtime vesk_plugin EXPORT vesk_runtimeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vesk/vesk.h ${PROJECT_SOURCE_DIR}/include/vesk/vesk_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk)
install(EXPORT vesk_runtimeTargets NAMESPACE vesk:: DESTINATION ${_package_dir})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vesk_runtimeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vesk_runtimeConfig.cmake INSTALL_DESTINATION ${_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vesk_runtimeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vesk_runtimeConfig.cmake ${PROJECT_BINARY_DIR}/vesk_runtimeConfigVersion.cmake
  DESTINATION ${_package_dir})

# pkg-config: the prefix is found from the file's own folder.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VESK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VESK_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(VESK_PC_PREFIX "\${pcfiledir}/${_up}")
  set(VESK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VESK_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VESK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vesk_runtime.pc.in ${PROJECT_BINARY_DIR}/vesk_runtime.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vesk_runtime.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
