# The Debian package of the receipt service, made by CPack in a build with Debian's build
# flags (the release preset, through cmake/debian-buildflags.cmake):
#   cmake --preset release && cmake --build --preset release
#   cpack --config build/release/CPackConfig.cmake -B DIR
# It holds fiscald (/usr/sbin), the fiscal tool (/usr/bin), their manual pages, the
# default configuration (/etc/fiscald/fiscald.json, a conffile), the systemd unit, the
# system user's sysusers.d entry, the journal's folder /var/lib/fiscald, the script that
# makes a box's certificate, and the copyright file, changelog and lintian overrides
# Debian wants; its maintainer scripts (service/package/) make the user and enable the
# unit. tests/package_test.sh builds, checks, lints and installs it in a scratch root.
#
# A build without those flags (the native and sanitizer presets) makes no package: its
# programs are not the ones to ship.
set(package_dir ${PROJECT_SOURCE_DIR}/service/package)
# A build configured before it was given the flags keeps the flags of then: it has to be
# configured afresh.
set(deb_afresh "configure it afresh: cmake --preset release --fresh")
if(NOT DEFINED FISCAL_DEB_BUILDFLAGS)
  if(CMAKE_TOOLCHAIN_FILE MATCHES "debian-buildflags\\.cmake$")
    message(FATAL_ERROR "This build was configured before it took ${CMAKE_TOOLCHAIN_FILE}: "
      "${deb_afresh}")
  endif()
  file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
  return()
endif()
string(FIND " ${CMAKE_CXX_FLAGS} " " ${FISCAL_DEB_BUILDFLAGS} " at)
if(at EQUAL -1)
  message(FATAL_ERROR "This build's CMAKE_CXX_FLAGS (${CMAKE_CXX_FLAGS}) are not Debian's "
    "(${FISCAL_DEB_BUILDFLAGS}): ${deb_afresh}")
endif()

# The version: the program's, and the packaging's revision from the latest entry of the
# changelog, which has to be of this version (a new version needs an entry of its own).
file(STRINGS ${package_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^fiscald \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "service/package/changelog: its first line is not an entry of "
    "fiscald: ${changelog_head}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "service/package/changelog: its latest entry is of ${CMAKE_MATCH_1}, "
    "the program is ${PROJECT_VERSION}: add an entry for it (dch -v ${PROJECT_VERSION}-1)")
endif()
set(deb_revision ${CMAKE_MATCH_2})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${package_dir}/changelog)

# The changelog and the manual pages as Debian installs them: compressed to the full,
# without the time of compression (the package's files then depend on their sources only).
set(deb_dir ${CMAKE_BINARY_DIR}/debian)
function(deb_gzip source target)
  get_filename_component(folder ${target} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
deb_gzip(${package_dir}/changelog ${deb_dir}/doc/changelog.Debian.gz)
deb_gzip(${package_dir}/fiscald.8 ${deb_dir}/man/fiscald.8.gz)
deb_gzip(${package_dir}/fiscal.1 ${deb_dir}/man/fiscal.1.gz)

install(TARGETS fiscald RUNTIME DESTINATION sbin)
install(TARGETS fiscal RUNTIME DESTINATION bin)
install(FILES ${deb_dir}/man/fiscald.8.gz DESTINATION share/man/man8)
install(FILES ${deb_dir}/man/fiscal.1.gz DESTINATION share/man/man1)
install(FILES ${package_dir}/fiscald.json DESTINATION /etc/fiscald)
install(FILES ${package_dir}/fiscald.service DESTINATION lib/systemd/system)
install(FILES ${package_dir}/fiscald.conf DESTINATION lib/sysusers.d)
# The journal's folder: the package's, made the user fiscald's by the postinst.
install(DIRECTORY DESTINATION /var/lib/fiscald)
install(PROGRAMS ${package_dir}/make-certificate DESTINATION share/fiscald)
install(FILES ${PROJECT_SOURCE_DIR}/docs/service.md ${PROJECT_SOURCE_DIR}/README.md
  ${package_dir}/copyright ${deb_dir}/doc/changelog.Debian.gz
  DESTINATION share/doc/fiscald)
install(FILES ${package_dir}/lintian-overrides DESTINATION share/lintian/overrides
  RENAME fiscald)

file(WRITE ${deb_dir}/conffiles "/etc/fiscald/fiscald.json\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fiscald)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_revision})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "receipt service for fiscal printers, and the fiscal tool")
file(READ ${package_dir}/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${package_dir}/description)
# The maintainers as a team, in the form Debian's policy gives: a name, then in angle
# brackets the address that takes the package's mail. The project has no domain of its
# own yet and names itself under fiscald.invalid meanwhile (its problem types too): a
# reserved name, so that the package's mail goes to no stranger, and the address to put
# the maintainers' list in once they have one (the changelog's entries name it too). A
# build for a chain's own boxes names its own maintainers:
#   cmake --preset release -DFISCAL_DEB_MAINTAINER="Shop IT <it@shop.example>"
set(FISCAL_DEB_MAINTAINER "The fiscald maintainers <maintainers@fiscald.invalid>"
  CACHE STRING "The Maintainer of the Debian package: NAME <ADDRESS>")
set(CPACK_PACKAGE_CONTACT ${FISCAL_DEB_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# systemd-sysusers makes the user; deb-systemd-helper (init-system-helpers, essential)
# enables the unit. make-certificate needs openssl, on whichever machine makes them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openssl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${package_dir}/postinst ${package_dir}/prerm ${package_dir}/postrm ${deb_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
