#!/usr/bin/env bash
# Late answers under Wine, through the registered libraries, 32-bit and 64-bit: one row a
# case, each on a simulated printer and a COM port of its own. A row says how the printer
# answers (fiscal-sim's options), which programs call one after the other (a script host
# each, late_calls.vbs, with its class and, in the 64-bit prefix, its bitness), what each
# call returns and whose reply it takes, and how many late answers the trace shows
# dropped (whole, and cut at the head). The programs share the line's record of what it
# owes (in the prefix's ProgramData), as the programs of one machine do.
#
# A row that waits out a deadline takes ten seconds, so the rows run at once.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
here=$(cd "$(dirname "$0")" && pwd)

# name | fiscal-sim options | programs: PROGID[@BITS]:BODY,BODY,... in order | what each
# program's calls did (call BODY:RESULT:TOOK, programs apart by " / ") | dropped,cut
common_rows=(
  "mixed-echo|--fixed-head 3|DAVEZAD.KR40:A,B,C,D,E|A:done:A B:done:B C:done:C D:done:D E:done:E|0,0"
  "next-program|--answer-with-next 3|DAVEZAD.KR40:A,B,C DAVEZAD.KR40:D|A:done:A B:done:B C:200:- / D:done:D|1,0"
  "other-library|--answer-with-next 3|DAVEZAD.KR40:A,B,C TRUVO_FISCAL.KR40:D|A:done:A B:done:B C:200:- / D:done:D|1,0"
  "head-lost|--answer-with-next 3 --held-head 2|DAVEZAD.KR40:A,B,C DAVEZAD.KR40:D|A:done:A B:done:B C:200:- / D:done:D|1,1"
  "head-lost-same-program|--answer-with-next 3 --held-head 2|DAVEZAD.KR40:A,B,C,D|A:done:A B:done:B C:200:- D:done:D|1,1"
  "no-echo|--no-echo --answer-with-next 3|DAVEZAD.KR40:A,B,C DAVEZAD.KR40:D|A:done:A B:done:B C:200:- / D:done:C|0,0"
)
# Only where both bitnesses run: a 32-bit program, then a 64-bit one.
win64_rows=(
  "other-bitness|--answer-with-next 3|DAVEZAD.KR40@win32:A,B,C DAVEZAD.KR40@win64:D|A:done:A B:done:B C:200:- / D:done:D|1,0"
)
first_port=31

# The script host of a bitness in the current prefix: the 32-bit one of a 64-bit prefix
# is in SysWOW64.
cscript_for() {
  if [ "$1" = win32 ] && [ "$WINEARCH" = win64 ]; then
    echo 'C:\windows\syswow64\cscript.exe'
  else
    echo cscript
  fi
}

for bits in ${FISCAL_LATE_BITS:-win32 win64}; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  rows=("${common_rows[@]}")
  [ $bits = win64 ] && rows+=("${win64_rows[@]}")
  require_file "$FISCAL_SIM" "$FISCAL_BUILD_NATIVE/cli/fiscal" "$(ocx $bits DAVEZAD)" \
    "$(ocx $bits TRUVOFISCAL)" || continue
  for lib in DAVEZAD TRUVOFISCAL; do
    expect_exit 0 "$bits: regsvr32 $lib.OCX" register $bits "$(ocx $bits $lib)"
  done
  if [ $bits = win64 ]; then
    require_file "$(ocx win32 DAVEZAD)" || continue
    expect_exit 0 "$bits: the 32-bit DAVEZAD.OCX registered beside it" \
      run_program win32 'C:\windows\syswow64\regsvr32.exe' /s "$(win_path "$(ocx win32 DAVEZAD)")"
  fi
  dir=$FISCAL_WINE_RUN/late-answers-$bits
  rm -rf "$dir"
  mkdir -p "$dir"

  # A printer for each row, and its port mapped to it (all at once: one restart of the
  # wineserver).
  printers=()
  for row in "${rows[@]}"; do
    IFS='|' read -r name options _ <<<"$row"
    # shellcheck disable=SC2086  # the options are words
    start_printer "late-$bits-$name" $options || fail "$bits $name: simulated printer"
    printers+=("late-$bits-$name")
  done
  attach_printers $first_port "${printers[@]}" || { stop_printers; continue; }

  # The rows at once, the programs of a row one after the other; each program traced into
  # the row's trace file.
  port=$first_port
  runs=()
  for row in "${rows[@]}"; do
    IFS='|' read -r name _ programs _ <<<"$row"
    (
      trace=$(win_path "$dir/$name.trace")
      for program in $programs; do
        progid=${program%%:*}
        bodies=${program#*:}
        program_bits=$bits
        case $progid in *@*)
          program_bits=${progid#*@}
          progid=${progid%@*}
          ;;
        esac
        # shellcheck disable=SC2086  # the bodies are words
        DAVEZAD_TRACE=$trace TRUVOFISCAL_TRACE=$trace FISCAL_CSCRIPT=$(cscript_for $program_bits) \
          run_cscript "$program_bits" "$here/late_calls.vbs" "$progid" "$port" ${bodies//,/ } \
          >>"$dir/$name.raw" 2>&1
      done
    ) &
    runs+=($!)
    port=$((port + 1))
  done
  wait "${runs[@]}"  # the rows, not the printers
  stop_printers

  for row in "${rows[@]}"; do
    IFS='|' read -r name options programs want dropped <<<"$row"
    tr -d '\r' <"$dir/$name.raw" >"$dir/$name.out"  # Wine's console writes CR LF
    sed "s/^/    $bits $name: /" "$dir/$name.out"
    got=$(sed -n 's/^calls //p' "$dir/$name.out" | paste -sd'/' | sed 's|/| / |g')
    what="$bits $name: printer $options; $programs"
    if [ "$got" = "$want" ]; then
      pass "$what: $want"
    else
      fail "$what: got '$got', want '$want'"
    fi
    "$FISCAL_BUILD_NATIVE/cli/fiscal" trace "$dir/$name.trace" >"$dir/$name.report" 2>&1
    late=$(sed -n 's/^late answers dropped *\([0-9]*\)$/\1/p' "$dir/$name.report")
    cut=$(sed -n 's/^  of them cut at the head *\([0-9]*\)$/\1/p' "$dir/$name.report")
    if [ "${late:-?},${cut:-0}" = "$dropped" ]; then
      pass "$what: the trace shows $dropped (late answers dropped, of them cut at the head)"
    else
      fail "$what: the trace shows ${late:-?},${cut:-0} dropped, want $dropped"
      sed "s/^/    $bits $name trace: /" "$dir/$name.report"
    fi
  done

  # The ports back to a path where nothing is.
  detach_printers $first_port ${#rows[@]}
  for lib in DAVEZAD TRUVOFISCAL; do
    expect_exit 0 "$bits: regsvr32 /u $lib.OCX" unregister $bits "$(ocx $bits $lib)"
  done
  if [ $bits = win64 ]; then
    expect_exit 0 "$bits: regsvr32 /u the 32-bit DAVEZAD.OCX" \
      run_program win32 'C:\windows\syswow64\regsvr32.exe' /s /u "$(win_path "$(ocx win32 DAVEZAD)")"
  fi
done
finish
