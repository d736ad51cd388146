#!/usr/bin/env bash
# Checks that every layer of the core uses only the layers below it, twice:
#
#   includes  every #include "LAYER/..." of a layer's sources names the layer itself or
#             one it uses;
#   symbols   every symbol a layer's static library leaves undefined, and that some
#             layer's library defines, is defined in the layer itself or in one it uses
#             (what no layer defines, the standard library and the system, is not
#             judged; nor are weak definitions, which every user of an inline function
#             or template carries).
#
# Who uses whom is read from the build: each fiscal_layer(NAME ... USES ...) call of the
# CMakeLists files (cmake/layers.cmake) writes its layer, library and uses into
# layers.txt at the top of the build. The check configures and builds the layers of the
# native build (build/native) as far as needed. The programs and tests at the top (sim/,
# cli/, tools/, bench/, samples/, tests/) may use anything and are not checked.
#
#   tools/check-layers.sh                      both checks on the native build
#   tools/check-layers.sh --symbols LAYERS     the symbol check alone, on the libraries
#                                              that the layer list LAYERS names
set -euo pipefail
cd "$(dirname "$0")/.."

# Layer list: NAME<TAB>LIBRARY<TAB>USES, one line a layer.
names=()
declare -A library uses
read_layers() {
  local name lib use
  while IFS=$'\t' read -r name lib use; do
    [ -n "$name" ] || continue
    names+=("$name")
    library[$name]=$lib
    uses[$name]=$use
  done <"$1"
}

# The symbol check over the libraries of the layer list read; 1 on a violation.
check_symbols() {
  local work failed=0 name
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  # Strong definitions of every layer, "SYMBOL LAYER", and every definition (weak ones
  # too) of each layer.
  for name in "${names[@]}"; do
    nm -g --defined-only "${library[$name]}" 2>/dev/null |
      awk -v layer="$name" 'NF >= 3 && $2 ~ /^[TDBRGS]$/ { print $3, layer }'
    nm -g --defined-only "${library[$name]}" 2>/dev/null |
      awk 'NF >= 3 { print $3 }' | sort -u >"$work/own.$name"
  done | sort -u >"$work/strong"
  for name in "${names[@]}"; do
    local allowed=" $name ${uses[$name]} "
    nm -g --undefined-only "${library[$name]}" 2>/dev/null | awk '{ print $NF }' | sort -u |
      comm -23 - "$work/own.$name" >"$work/undefined.$name"
    # SYMBOL OWNER... for each symbol no allowed layer defines but another layer does.
    while read -r symbol owners; do
      echo "${library[$name]}: $name/ uses $(c++filt -- "$symbol") from $owners/" \
        "(it uses: ${uses[$name]:-nothing})"
      failed=1
    done < <(join "$work/undefined.$name" "$work/strong" | awk -v allowed="$allowed" '
      index(allowed, " " $2 " ") { ok[$1] = 1; next }
      { bad[$1] = bad[$1] (bad[$1] == "" ? "" : ",") $2 }
      END { for (s in bad) if (!(s in ok)) print s, bad[s] }')
  done
  return "$failed"
}

# The include check over the sources of every layer; 1 on a violation.
check_includes() {
  local failed=0 name hit file rest line target
  for name in "${names[@]}"; do
    local allowed=" $name ${uses[$name]} "
    while IFS= read -r hit; do
      file=${hit%%:*}
      rest=${hit#*:}
      line=${rest%%:*}
      target=$(sed -E 's/^[^"]*"([^"/]+)\/.*/\1/' <<<"${rest#*:}")
      if [[ "$allowed" != *" $target "* ]]; then
        echo "$file:$line: $name/ may not include $target/ (it uses: ${uses[$name]:-nothing})"
        failed=1
      fi
    done < <(git ls-files --cached --others --exclude-standard "$name/*.cpp" "$name/*.h" |
      xargs -r grep -nE '^#include "[^"/]+/' || true)
  done
  return "$failed"
}

if [ "${1:-}" = "--symbols" ]; then
  read_layers "$2"
  if ! check_symbols; then
    echo "symbols against the layer order"
    exit 1
  fi
  echo "layers: every symbol resolves downwards"
  exit 0
fi

build=build/native
cmake --preset native >/dev/null  # layers.txt as the CMakeLists files stand now
read_layers "$build/layers.txt"
failed=0
if ! check_includes; then
  echo "includes against the layer order (see cmake/layers.cmake)"
  failed=1
fi
targets=()
for name in "${names[@]}"; do targets+=("fiscal_$name"); done
cmake --build "$build" --target "${targets[@]}" >/dev/null
if ! check_symbols; then
  echo "symbols against the layer order (see cmake/layers.cmake)"
  failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "layers: every include points down and every symbol resolves downwards (${names[*]})"
