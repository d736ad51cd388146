# The receipt service's libraries in a Windows build, from tools/windows-deps.sh (run by
# tools/build-windows.sh), never from this machine's own headers:
#   nlohmann_json::nlohmann_json  the headers of Debian's nlohmann-json3-dev, copied to
#                                 build/windows-deps/include (fiscal.exe and fiscald.exe)
#   fiscal_windows_mhd, fiscal_windows_sqlite
#                                 libmicrohttpd and SQLite built from Debian's source
#                                 packages for 64-bit Windows (fiscald.exe; FISCAL_WINDOWS_DEPS)
set(FISCAL_WINDOWS_DEPS_ROOT ${PROJECT_SOURCE_DIR}/build/windows-deps CACHE PATH
  "What tools/windows-deps.sh builds and copies for the Windows builds")
set(FISCAL_WINDOWS_DEPS ${FISCAL_WINDOWS_DEPS_ROOT}/win64)
if(NOT EXISTS ${FISCAL_WINDOWS_DEPS_ROOT}/include/nlohmann/json.hpp)
  message(FATAL_ERROR "no nlohmann-json headers in ${FISCAL_WINDOWS_DEPS_ROOT}/include: "
    "run tools/windows-deps.sh (tools/build-windows.sh does)")
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${FISCAL_WINDOWS_DEPS_ROOT}/include)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  if(NOT EXISTS ${FISCAL_WINDOWS_DEPS}/lib/libmicrohttpd.a
     OR NOT EXISTS ${FISCAL_WINDOWS_DEPS}/lib/libsqlite3.a)
    message(FATAL_ERROR "no Windows libmicrohttpd and SQLite in ${FISCAL_WINDOWS_DEPS}: "
      "run tools/windows-deps.sh (tools/build-windows.sh does)")
  endif()
  add_library(fiscal_windows_mhd STATIC IMPORTED GLOBAL)
  set_target_properties(fiscal_windows_mhd PROPERTIES
    IMPORTED_LOCATION ${FISCAL_WINDOWS_DEPS}/lib/libmicrohttpd.a
    INTERFACE_INCLUDE_DIRECTORIES ${FISCAL_WINDOWS_DEPS}/include
    INTERFACE_LINK_LIBRARIES ws2_32)
  add_library(fiscal_windows_sqlite STATIC IMPORTED GLOBAL)
  set_target_properties(fiscal_windows_sqlite PROPERTIES
    IMPORTED_LOCATION ${FISCAL_WINDOWS_DEPS}/lib/libsqlite3.a
    INTERFACE_INCLUDE_DIRECTORIES ${FISCAL_WINDOWS_DEPS}/include)
endif()
