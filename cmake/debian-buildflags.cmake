# Debian's build flags for a native build, as a toolchain fragment: what dpkg-buildflags
# gives with every hardening feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all):
# _FORTIFY_SOURCE, the strong stack protector, format-string checks, and the linker's relro
# with BIND_NOW (PIE is Debian's compiler's default). The release preset uses it, so that
# the Debian package's programs are built as Debian builds its own; options of the
# builder's own in DEB_BUILD_MAINT_OPTIONS, DEB_CXXFLAGS_APPEND and the like come after and
# win, as they do in a Debian package's build.
#
# dpkg-buildflags runs in the source folder, so that its -ffile-prefix-map names the
# sources from there and the programs do not carry the path of the machine that built
# them. CMake's own flags of the build type (Release: -O3 -DNDEBUG) follow these.
set(deb_options "hardening=+all")
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  string(APPEND deb_options " $ENV{DEB_BUILD_MAINT_OPTIONS}")
endif()

function(deb_buildflag name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${deb_options}"
      dpkg-buildflags --get ${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (dpkg-dev, tools/install-deps.sh)")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

deb_buildflag(CPPFLAGS deb_cppflags)
deb_buildflag(CXXFLAGS deb_cxxflags)
deb_buildflag(LDFLAGS deb_ldflags)

# cmake/debian_package.cmake makes the package only in a build that has these.
set(FISCAL_DEB_BUILDFLAGS "${deb_cppflags} ${deb_cxxflags}")
set(CMAKE_CXX_FLAGS_INIT "${FISCAL_DEB_BUILDFLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${deb_ldflags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${deb_ldflags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${deb_ldflags}")
