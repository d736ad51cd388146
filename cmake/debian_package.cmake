# The Debian package of the receipt service, made by CPack in a native build directory:
#   cpack -G DEB --config build/native/CPackConfig.cmake -B DIR
# It holds fiscald (/usr/sbin), the fiscal tool (/usr/bin), the default configuration
# (/etc/fiscald/fiscald.json, a conffile), the systemd unit and the system user's
# sysusers.d entry; its maintainer scripts (service/package/) make the user and enable
# the unit. tests/package_test.sh builds, checks and installs it in a scratch root.
set(package_dir ${PROJECT_SOURCE_DIR}/service/package)

install(TARGETS fiscald RUNTIME DESTINATION sbin)
install(TARGETS fiscal RUNTIME DESTINATION bin)
install(FILES ${package_dir}/fiscald.json DESTINATION /etc/fiscald)
install(FILES ${package_dir}/fiscald.service DESTINATION lib/systemd/system)
install(FILES ${package_dir}/fiscald.conf DESTINATION lib/sysusers.d)
install(FILES ${PROJECT_SOURCE_DIR}/docs/service.md ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION share/doc/fiscald)

file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/fiscald/fiscald.json\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fiscald)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "receipt service for fiscal printers, and the fiscal tool")
set(CPACK_PACKAGE_DESCRIPTION
  "fiscald serves an HTTP API on loopback in front of the store's fiscal printers on their serial ports: receipts, credit notes, documents and closings, each request once per idempotency key, every exchange kept in a journal. The fiscal tool talks to a printer directly and submits requests to the service.")
set(CPACK_PACKAGE_CONTACT "Store systems <tills@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# systemd-sysusers makes the user; systemctl enables the unit.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${package_dir}/postinst ${package_dir}/prerm ${package_dir}/postrm
  ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
