#!/usr/bin/env bash
# Four Windows programs appending to one trace file at once under Wine, once without
# rotations and once rotating at 100,000 bytes: every line whole, each writer's lines in
# order and without a gap up to its last one, none counted as skipped, every line there
# when nothing rotates, and an older generation that is a full one when it does (two
# programs rotating at once rotate once).
. "$(dirname "$0")/lib.sh"
writers=4
lines=3000
for bits in win32 win64; do
  use_prefix "$bits" || { fail "$bits: no prefix"; continue; }
  program=$(test_program "$bits" trace_writer)
  require_file "$program" || continue
  for limit in 1073741824 100000; do
    dir=$FISCAL_WINE_RUN/writers-$bits-$limit
    mkdir -p "$dir"
    pids=()
    for w in $(seq 0 $((writers - 1))); do
      run_program "$bits" "$program" "$(win_path "$dir/shared.log")" "$w" "$lines" "$limit" \
        >"$dir/writer$w.out" 2>&1 &
      pids+=($!)
    done
    bad=0
    for pid in "${pids[@]}"; do wait "$pid" || bad=$((bad + 1)); done
    [ "$bad" = 0 ] || fail "$bits, limit $limit: $bad writers skipped lines or failed"
    verdict=$(cat "$dir/shared.log.1" "$dir/shared.log" 2>/dev/null | awk -v writers="$writers" \
      -v lines="$lines" -v rotating=$((limit < 1048576)) '
      length($0) != 99 || $0 !~ /^writer [0-9] line [0-9]+ x+$/ { print "torn line: " $0; bad = 1; exit }
      { w = $2; i = $4 + 0
        if (w in next_ && i != next_[w]) { print "writer " w ": line " i " after " next_[w] - 1; bad = 1; exit }
        next_[w] = i + 1; n++ }
      END {
        if (bad) exit
        for (w = 0; w < writers; w++)
          if ((w in next_ || !rotating) && next_[w] != lines) { print "writer " w " ends at " next_[w]; exit }
        if (!rotating && n != writers * lines) { print n " lines of " writers * lines; exit }
        print "ok " n
      }')
    case $verdict in
      ok*) pass "$bits, limit $limit: $writers writers, every line whole and in order (${verdict#ok } in the files)" ;;
      *) fail "$bits, limit $limit: $verdict" ;;
    esac
    if [ "$limit" -lt 1048576 ]; then
      older=$(stat -c %s "$dir/shared.log.1" 2>/dev/null || echo 0)
      if [ "$older" -gt $((limit - 100)) ]; then
        pass "$bits: the older generation is a full one ($older bytes)"
      else
        fail "$bits: the older generation holds $older bytes: one was thrown away"
      fi
    fi
  done
done
finish
