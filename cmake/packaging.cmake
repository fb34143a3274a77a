# Installs the manual pages and the documents a Debian package has, and
# describes the Debian package that `cpack -G DEB` builds from the install
# tree.
include(GNUInstallDirs)

# Debian ships manual pages compressed, and documents of more than 4 KiB such
# as a README; -n keeps the archive byte-identical from one build to the
# next. The copyright file is never compressed.
find_program(GZIP_PROGRAM gzip REQUIRED)
# Compresses each source FILE into the build tree and appends what it makes
# to the list named LIST; FILE:NAME makes NAME.gz of it.
function(movra_compress list)
  set(made ${${list}})
  foreach(entry ${ARGN})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 file)
    get_filename_component(name ${file} NAME)
    list(LENGTH parts count)
    if(count GREATER 1)
      list(GET parts 1 name)
    endif()
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/compressed
      COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${file} > ${compressed}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file}
      VERBATIM)
    list(APPEND made ${compressed})
  endforeach()
  set(${list} ${made} PARENT_SCOPE)
endfunction()
movra_compress(movra_manuals man/movra.1 man/movra-send.1)
# The package's README is its own: the tree's links the source tree's files
# and speaks of run.sh's build/, none of which the package holds.
movra_compress(movra_documents cmake/package-README.md:README.md)
add_custom_target(documents ALL DEPENDS ${movra_manuals} ${movra_documents})
install(FILES ${movra_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${movra_documents} cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
