#!/usr/bin/env bash
# Checks that every include of the layers points down, never up or sideways:
#
#   base <- platform <- control <- link <- commands <- slip <- packaging
#                                      \<- trace <------------/
#                                                         \<- service
#
# Each layer may include its own headers and those of the layers named for it below (the
# same lists as the USES of its CMakeLists.txt). The receipt service (service/) stands on
# the command sets and is used only by the programs. The programs and tests at the top
# (sim/, cli/, fiscald/, tools/, bench/, samples/, tests/) may include anything. The
# build enforces the same order through each layer's include scope (cmake/layers.cmake);
# this check names the offending line.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A uses=(
  [base]=""
  [platform]="base"
  [control]="base platform"
  [link]="base platform control"
  [trace]="base platform link"
  [commands]="base platform control link"
  [slip]="base platform control link commands"
  [packaging]="base platform control link commands slip trace"
  [service]="base platform control link commands slip"
)

failed=0
for layer in base platform control link trace commands slip packaging service; do
  allowed=" $layer ${uses[$layer]} "
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[^"]*"([^"/]+)\/.*/\1/' <<<"${rest#*:}")
    if [[ "$allowed" != *" $target "* ]]; then
      echo "$file:$line: $layer/ may not include $target/ (it uses:$allowed)"
      failed=1
    fi
  done < <(git ls-files --cached --others --exclude-standard "$layer/*.cpp" "$layer/*.h" |
    xargs -r grep -nE '^#include "[^"/]+/' || true)
done
if [ "$failed" -ne 0 ]; then
  echo "includes against the layer order (see cmake/layers.cmake)"
  exit 1
fi
echo "layers: every include points down"
