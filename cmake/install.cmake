# Installing the door and packaging it for Debian.
#
#   bin/vantrel                        the door
#   libexec/vantrel/dsz, gsz           its protocol driver, which the door finds
#                                      from bin/ when PATH holds none
#   share/man/man1/vantrel.1           the manual page
#   share/doc/vantrel/                 the handbook per BBS host
#   share/vantrel/example/             an example installation to copy
include(GNUInstallDirs)

install(TARGETS vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS driver_dsz driver_gsz RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vantrel)
install(FILES ${PROJECT_SOURCE_DIR}/docs/vantrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
  FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/example/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel/example)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that has callers download the sysop's required files")
set(CPACK_PACKAGE_DESCRIPTION
  "The BBS starts the door for one caller, who downloads the sysop's required files and any optional ones, is rewarded with a better profile, level or more minutes, and is logged. Reads the drop files of Synchronet, ENiGMA, WWIV, Mystic, PCBoard and others; sends files with lrzsz.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vantrel maintainers <vantrel@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The driver sends files with lrzsz's sz, sb and sx; the libraries the door
# links come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS lrzsz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
