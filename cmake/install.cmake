# Installing the door and packaging it for Debian.
#
#   bin/vantrel                        the door
#   libexec/vantrel/dsz, gsz           its protocol driver, which the door finds
#                                      from bin/ when PATH holds none
#   share/man/man1/vantrel.1.gz        the manual page
#   share/doc/vantrel/                 the handbook per BBS host, README.md
#                                      (the configuration and environment
#                                      tables), changelog.gz and copyright
#   share/vantrel/example/             an example installation to copy
#   share/lintian/overrides/vantrel    why the door is a static program
include(GNUInstallDirs)

# The manual page carries the project's version; it and the changelog are
# installed compressed, as Debian keeps them (gzip -n: the same bytes from
# every build).
find_program(VANTREL_GZIP gzip REQUIRED)
file(READ ${PROJECT_SOURCE_DIR}/docs/vantrel.1 vantrel_manpage)
string(REGEX REPLACE "^(\\.TH [^\n]*)\"vantrel\"" "\\1\"vantrel ${PROJECT_VERSION}\""
  vantrel_manpage "${vantrel_manpage}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/vantrel.1.in "${vantrel_manpage}")
configure_file(${PROJECT_BINARY_DIR}/doc/vantrel.1.in ${PROJECT_BINARY_DIR}/doc/vantrel.1 COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/vantrel.1
  ${PROJECT_SOURCE_DIR}/cmake/changelog)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/vantrel.1.gz
  COMMAND ${VANTREL_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/doc/vantrel.1
  DEPENDS ${PROJECT_BINARY_DIR}/doc/vantrel.1 VERBATIM)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/changelog ${PROJECT_BINARY_DIR}/doc/changelog
  COMMAND ${VANTREL_GZIP} -9nf ${PROJECT_BINARY_DIR}/doc/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/changelog VERBATIM)
add_custom_target(vantrel_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/vantrel.1.gz
  ${PROJECT_BINARY_DIR}/doc/changelog.gz)

install(TARGETS vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS driver_dsz driver_gsz RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vantrel)
install(FILES ${PROJECT_BINARY_DIR}/doc/vantrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
  FILES_MATCHING PATTERN "*.md")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/doc/changelog.gz
  ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME vantrel)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/example/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel/example
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that has callers download the sysop's required files")
set(CPACK_PACKAGE_DESCRIPTION "The BBS starts the door for one caller, who downloads the sysop's
required files and any optional ones, is rewarded with a better profile,
level or more minutes, and is logged. Reads the drop files of Synchronet,
ENiGMA, WWIV, Mystic, PCBoard and others; sends files with lrzsz.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The maintainer who signed the newest changelog entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/changelog vantrel_signed REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- ([^>]*>).*" "\\1" vantrel_maintainer "${vantrel_signed}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${vantrel_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The driver sends files with lrzsz's sz, sb and sx; the libraries the door
# links come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS lrzsz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian ships programs without their symbols, and folders as root's with the
# usual modes.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
