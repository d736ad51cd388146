# The portable core, one library per folder, each using only the layers below it
# (cmake/layers.cmake): base, platform, link, control, commands, slip. Included by the
# main build and by the libFuzzer build (tests/fuzz), so that both build the same core.
# FISCAL_ROOT is the source tree's root.
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
set(FISCAL_CORE_LAYERS fiscal_base fiscal_platform fiscal_link fiscal_control fiscal_commands
  fiscal_slip)
foreach(layer base platform link control commands slip)
  add_subdirectory(${FISCAL_ROOT}/${layer} ${PROJECT_BINARY_DIR}/${layer})
endforeach()

# The whole core, for the programs and tests at the top (simulator, tools, benchmarks,
# tests), which may include anything of the project.
add_library(fiscal_core INTERFACE)
target_link_libraries(fiscal_core INTERFACE ${FISCAL_CORE_LAYERS})
target_include_directories(fiscal_core INTERFACE ${FISCAL_ROOT})
