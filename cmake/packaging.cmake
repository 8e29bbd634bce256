# What `cmake --install` puts where, and the Debian package CPack makes of it:
# the three programs, the page, varneld's systemd user unit (installed, never
# enabled: each user turns it on), and the notices of what the programs carry
# of others' work.
include(GNUInstallDirs)

set(VARNEL_BIN_DIR ${CMAKE_INSTALL_FULL_BINDIR})
set(VARNEL_DOC_DIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/varnel)

install(TARGETS varnel varneld varnelctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# varneld finds the page at ../share/varnel/web from its own directory.
install(DIRECTORY web/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/varnel/web)

# systemd's user units of packages go to /usr/lib/systemd/user (systemd.unit(5)),
# whatever the prefix's lib directory is called. macOS has launchd instead,
# to which Homebrew's formula gives the service.
if(NOT APPLE)
  configure_file(packaging/varnel.service.in ${PROJECT_BINARY_DIR}/packaging/varnel.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/varnel.service DESTINATION lib/systemd/user)
endif()

# The table of known USB identities is compiled into the programs: the
# licence notices in its leading comment travel with them, as they require.
file(STRINGS pkg/usb/usb_identities.tsv VARNEL_TABLE_LINES)
set(VARNEL_NOTICES "")
set(VARNEL_IN_NOTICES OFF)
foreach(line IN LISTS VARNEL_TABLE_LINES)
  if(NOT line MATCHES "^#")
    break()
  endif()
  string(REGEX REPLACE "^# ?" "" text "${line}")
  if(text MATCHES "^Rows whose source is")
    set(VARNEL_IN_NOTICES ON)
  endif()
  if(VARNEL_IN_NOTICES)
    string(APPEND VARNEL_NOTICES "${text}\n")
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
  "Varnel includes a table of known USB identities (pkg/usb/usb_identities.tsv\n"
  "in its sources), compiled into varnel, varneld and varnelctl.\n\n${VARNEL_NOTICES}")
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright README.md DESTINATION ${VARNEL_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Varnel developers <varnel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial devices of this machine, in the browser")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Varnel lists the serial device nodes of this machine (USB adapters, development\n"
  "boards), with what is behind each, in a browser page on http://localhost:19527,\n"
  "and on the command line with varnelctl. varneld is the same service for a\n"
  "user's systemd instance: systemctl --user enable --now varnel.")
# The unit names varneld by the install prefix: the package installs there too
# (./dev package builds with the prefix /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, read off them by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
