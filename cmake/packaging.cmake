# Installs the manual pages and describes the Debian package that
# `cpack -G DEB` builds from the install tree.
include(GNUInstallDirs)

# Debian ships manual pages compressed; -n keeps the archive byte-identical
# from one build to the next.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(movra_manuals movra.1 movra-send.1)
set(movra_compressed_manuals)
foreach(page ${movra_manuals})
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} > ${compressed}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND movra_compressed_manuals ${compressed})
endforeach()
add_custom_target(manuals ALL DEPENDS ${movra_compressed_manuals})
install(FILES ${movra_compressed_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME movra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "movra developers <movra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "display server that draws what a TCP client sends as text")
set(CPACK_PACKAGE_DESCRIPTION
  "movra opens one window with a 512 x 512 canvas, listens on TCP port 3124
and draws the clear, pixel, rectangle and show commands that one client at a
time sends as lines of text. movra-send streams files, standard input and
PNG, JPEG or PPM pictures to it.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps reads the libraries the programs link and names the
# packages, with versions, that provide them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Software OpenGL, so the window opens on a machine without a GPU driver.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
include(CPack)
