# The layers of the portable core, one static library per folder.
#
# Each layer sees its own headers and those of the layers it names, nothing else: its
# include scope is a directory of the build that holds only a link to its own folder,
# and a layer that uses another links it PRIVATE, which lends it that layer's scope for
# its own sources only. A layer whose headers include another layer's headers does not
# pass that layer on: every user names each layer it includes. An include in the wrong
# direction therefore fails to compile. tools/check-layers.sh checks the same order over
# the sources.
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
endfunction()
