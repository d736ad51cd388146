# The layers of the portable core, one static library per folder.
#
# Each layer sees its own headers and those of the layers it names, nothing else: its
# include scope is a directory of the build that holds only a link to its own folder,
# and a layer that uses another links it PRIVATE, which lends it that layer's scope for
# its own sources only. A layer whose headers include another layer's headers does not
# pass that layer on: every user names each layer it includes. An include in the wrong
# direction therefore fails to compile.
#
# These calls are the one list of who uses whom: each layer is written, with the layers
# it uses and its library, into layers.txt at the top of the build, which
# tools/check-layers.sh reads to check the same order over the includes of the sources
# and over the symbols of the built libraries.
#
#   fiscal_layer(NAME SOURCES file... [USES layer...])
function(fiscal_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "SOURCES;USES")
  set(scope ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${scope})
  file(CREATE_LINK ${FISCAL_ROOT}/${name} ${scope}/${name} SYMBOLIC)
  add_library(fiscal_${name} STATIC ${L_SOURCES})
  target_include_directories(fiscal_${name} PUBLIC ${scope})
  foreach(use IN LISTS L_USES)
    target_link_libraries(fiscal_${name} PRIVATE fiscal_${use})
  endforeach()
  list(JOIN L_USES " " uses)
  set_property(GLOBAL APPEND PROPERTY FISCAL_LAYER_LINES
    "${name}\t$<TARGET_FILE:fiscal_${name}>\t${uses}")
endfunction()

# Writes layers.txt: one line a layer, NAME<TAB>LIBRARY<TAB>USES (space-separated), in
# the order the layers were declared. Called once, after every layer.
function(fiscal_write_layer_list)
  get_property(lines GLOBAL PROPERTY FISCAL_LAYER_LINES)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layers.txt CONTENT "${content}\n")
endfunction()

# The sources of a folder for the system being built for: every *.cpp of DIR but those of
# the other system, where posix_*.cpp are POSIX's and win32_*.cpp Windows'.
#
#   fiscal_system_sources(VAR DIR)
function(fiscal_system_sources var dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    list(FILTER all EXCLUDE REGEX "/posix_[^/]*$")
  else()
    list(FILTER all EXCLUDE REGEX "/win32_[^/]*$")
  endif()
  set(${var} ${all} PARENT_SCOPE)
endfunction()
