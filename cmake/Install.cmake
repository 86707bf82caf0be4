include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vxmediatrans)

install(TARGETS vxmediatrans EXPORT vxmediatrans)
install(DIRECTORY include/vxmediatrans TYPE INCLUDE)
install(EXPORT vxmediatrans NAMESPACE vxmediatrans:: FILE vxmediatransConfig.cmake
    DESTINATION ${package_dir})

write_basic_package_version_file(vxmediatransConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vxmediatransConfigVersion.cmake DESTINATION ${package_dir})

# Paths are relative to the .pc file, so that `cmake --install --prefix` may choose any place.
file(RELATIVE_PATH pkgconfig_to_include
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/vxmediatrans.pc.in vxmediatrans.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vxmediatrans.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
