# Sourced by the tests that run fiscald: a folder of the test's in $dir, removed at the
# end with fiscald stopped; fail MESSAGE; and
#   fiscald_start PROGRAM ARGS...  starts PROGRAM ARGS --listen 127.0.0.1:0, its output in
#                                  $dir, and sets $pid and $url once it has said it
#                                  listens (its first line, read from a pipe: no guessed
#                                  wait)
#   fiscald_stop                   ends it with SIGTERM; fails unless it ended well
dir=$(mktemp -d "${TMPDIR:-/tmp}/${0##*/}-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

fiscald_start() {
  mkfifo "$dir/out"
  "$@" --listen 127.0.0.1:0 >"$dir/out" 2>"$dir/err" &
  pid=$!
  local line=""
  read -r -t 60 line <"$dir/out" || fail "fiscald did not start: $(cat "$dir/err")"
  rm -f "$dir/out"
  [[ "$line" == "ready http://127.0.0.1:"* ]] || fail "fiscald said: $line"
  url=${line#ready }
}
fiscald_stop() {
  kill -TERM "$pid"
  wait "$pid" || fail "fiscald ended with $?"
  pid=""
}
