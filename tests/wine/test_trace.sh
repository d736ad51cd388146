#!/usr/bin/env bash
# The wire trace of the libraries under Wine, 32-bit and 64-bit: off by default; switched
# on per user by the registry value HKCU\Software\DAVEZAD\Trace while receipt.vbs prints a
# receipt on a simulated printer, then decoded with fiscal.exe trace; each call of a member
# through Invoke (the script) or the dual interface (the early-bound C++ sample) is an
# event with its HRESULT and error number, a failing one too. Also: the other
# library's own switch (its environment variable), a REG_EXPAND_SZ path, and a trace
# file that cannot be written, which changes nothing for the script.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
here=$(cd "$(dirname "$0")" && pwd)

# set_trace BITS LIBRARY [TYPE] PATH / clear_trace BITS LIBRARY: the per-user switch.
set_trace() {
  local bits=$1 lib=$2 type=REG_SZ
  [ $# -eq 4 ] && { type=$3; shift; }
  run_program "$bits" reg add "HKCU\\Software\\$lib" /v Trace /t "$type" /d "$3" /f >/dev/null 2>&1
}
clear_trace() { run_program "$1" reg delete "HKCU\\Software\\$2" /v Trace /f >/dev/null 2>&1; }

# count PATTERN FILE: lines of FILE matching the extended regular expression.
count() { grep -Ec -- "$1" "$2" 2>/dev/null || true; }

# expect_count "what" WANT PATTERN FILE
expect_count() {
  local n
  n=$(count "$3" "$4")
  if [ "$n" -eq "$2" ]; then pass "$1"; else fail "$1 ($n lines match $3, want $2)"; fi
}

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  require_file "$FISCAL_SIM" "$(ocx $bits DAVEZAD)" "$(ocx $bits TRUVOFISCAL)" \
    "$FISCAL_DIST/$bits/fiscal.exe" || continue
  for lib in DAVEZAD TRUVOFISCAL; do
    expect_exit 0 "$bits: regsvr32 $lib.OCX" register $bits "$(ocx $bits $lib)"
  done
  start_printer trace-$bits --status 0080,0600 \
    --reply 'C=0080,0600,7,4,100,200,7,16,0,10,0,50,13,8' || { fail "$bits: printer"; continue; }
  attach_printer 1 || { fail "$bits: COM1 mapped to the simulated printer"; continue; }

  dir=$FISCAL_WINE_RUN/traces-$bits
  mkdir -p "$dir"
  trace=$dir/davezad.log

  # Off by default: nothing is written anywhere in the trace directory.
  script_check "$bits: receipt with the trace off" $bits "$here/receipt.vbs" DAVEZAD.KR40
  if [ -z "$(ls -A "$dir")" ]; then pass "$bits: no trace while it is off"; else fail "$bits: a trace while off"; fi

  # On through the registry: the receipt's seven exchanges, one line an event.
  set_trace $bits DAVEZAD "$(win_path "$trace")" || fail "$bits: reg add Trace"
  script_check "$bits: receipt with the trace on" $bits "$here/receipt.vbs" DAVEZAD.KR40
  head=' DAVEZAD KR40 cscript\.exe\[[0-9]+\] #[0-9]+ '
  expect_count "$bits: a request line for each command sent" 7 "${head}request port=1 seq=[0-9]+ <02>" "$trace"
  expect_count "$bits: an end line for each, answered, True, with the status words" 7 \
    "${head}end answered [0-9.]+ms result=True status=0080,0600 error=0 <02>" "$trace"
  expect_count "$bits: the first block of each reply, with its arrival" 7 "${head}block \+[0-9.]+ms <02>" "$trace"
  expect_count "$bits: the item as it went over the line" 1 \
    "${head}request port=1 seq=[0-9]+ <02>(.|<3C>)B<1C><F1>Pan<1C>2000<1C>150<1C>1200<1C>M<03>[0-9A-F]{4}$" "$trace"
  expect_count "$bits: the serial-number command as byte 0x80" 1 "request port=1 seq=[0-9]+ <02>(.|<3C>)<80><03>" "$trace"
  # The script's calls, late-bound: a put, a get and the methods, each with its result.
  call="call [A-Za-z_0-9]+ [0-9.]+ms dispid=-?[0-9]+ access=(method|get|put) via=invoke"
  expect_count "$bits: a call line for NPuerto's put" 1 \
    "${head}call NPuerto [0-9.]+ms dispid=-?[0-9]+ access=put via=invoke hr=0x00000000 error=0$" "$trace"
  expect_count "$bits: a call line for AbrirCF, True" 1 \
    "${head}call AbrirCF [0-9.]+ms dispid=-?[0-9]+ access=method via=invoke hr=0x00000000 error=0$" "$trace"
  expect_count "$bits: a call line for each of the two items" 2 "${head}call Item [0-9.]+ms " "$trace"
  # Its one refused call: an amount that cannot be scaled, error 100 before anything is sent.
  expect_count "$bits: one call failed" 1 "${head}${call} hr=0x[89A-F]" "$trace"
  expect_count "$bits: ... PagoCF, error 100 in the EXCEPINFO" 1 \
    "${head}call PagoCF [0-9.]+ms dispid=-?[0-9]+ access=method via=invoke hr=0x80020009 error=100$" "$trace"
  other=$(grep -Evc -- "${head}(request|block|end|${call} hr=0x[0-9A-F]{8} error=[0-9]+$)" "$trace")
  if [ "$other" -eq 0 ]; then pass "$bits: nothing but the exchanges' and calls' events"; else fail "$bits: $other other lines"; fi
  report=$FISCAL_WINE_RUN/report-$bits.txt
  run_program $bits "$FISCAL_DIST/$bits/fiscal.exe" trace "$(win_path "$trace")" >"$report.raw" 2>&1
  tr -d '\r' <"$report.raw" >"$report"
  sed 's/^/    /' "$report"
  expect_count "$bits: fiscal trace counts the exchanges" 1 '^exchanges +7$' "$report"
  expect_count "$bits: ... all answered and True" 1 '^  answered +7 \(7 True, 0 False' "$report"
  expect_count "$bits: ... and lists them" 7 '^[0-9T:.-]{23} DAVEZAD KR40 +1 +[0-9]+ .* answered +True ' "$report"
  expect_count "$bits: ... and the calls, one failed" 1 '^  failed calls +1$' "$report"
  expect_count "$bits: ... AbrirCF among them" 1 \
    '^[0-9T:.-]{23} DAVEZAD KR40 +AbrirCF +-?[0-9]+ method +invoke 0x00000000 +0 +[0-9.]+$' "$report"

  # A failing call, late-bound: error 200 in the EXCEPINFO of DISP_E_EXCEPTION.
  calls=$dir/calls.log
  set_trace $bits DAVEZAD "$(win_path "$calls")" || fail "$bits: reg add Trace"
  script_check "$bits: a call that fails with the trace on" $bits "$here/trace_calls.vbs" DAVEZAD.KR40 9
  expect_count "$bits: the failing call, its HRESULT and error number" 1 \
    "${head}call AbrirCF [0-9.]+ms dispid=-?[0-9]+ access=method via=invoke hr=0x80020009 error=200$" "$calls"
  expect_count "$bits: the exchange that failed, its outcome" 1 "${head}end port-unavailable " "$calls"
  expect_count "$bits: a property get" 1 \
    "${head}call NPuerto [0-9.]+ms dispid=-?[0-9]+ access=get via=invoke hr=0x00000000 error=0$" "$calls"
  # Bound early, through the dual interface's own functions: the sample on COM2, where
  # nothing is, stops at error 200.
  cpp=$FISCAL_BUILD_WIN32/samples/receipt.exe
  [ $bits = win64 ] && cpp=$FISCAL_BUILD_WIN64/samples/receipt.exe
  early=' DAVEZAD KR40 receipt\.exe\[[0-9]+\] #[0-9]+ '
  if require_file "$cpp"; then
    run_program $bits "$cpp" 2 >/dev/null 2>&1
    expect_count "$bits: the early-bound put of NPuerto" 1 \
      "${early}call NPuerto [0-9.]+ms dispid=-?[0-9]+ access=put via=vtable hr=0x00000000 error=0$" "$calls"
    expect_count "$bits: an early-bound call failing with error 200" 1 \
      "${early}call [A-Za-z_0-9]+ [0-9.]+ms dispid=-?[0-9]+ access=method via=vtable hr=0x800A00C8 error=200$" "$calls"
  fi
  run_program $bits "$FISCAL_DIST/$bits/fiscal.exe" trace "$(win_path "$calls")" >"$report.raw" 2>&1
  tr -d '\r' <"$report.raw" >"$report"
  sed 's/^/    /' "$report"
  expect_count "$bits: fiscal trace shows the failing call" 1 \
    '^[0-9T:.-]{23} DAVEZAD KR40 +AbrirCF +-?[0-9]+ method +invoke 0x80020009 +200 +[0-9.]+$' "$report"
  expect_count "$bits: ... and the exchange's outcome" 1 \
    '^[0-9T:.-]{23} DAVEZAD KR40 +9 +[0-9]+ +@<1C>.* port-unavailable ' "$report"
  set_trace $bits DAVEZAD "$(win_path "$trace")" || fail "$bits: reg add Trace"

  # The other library has a switch of its own: here its environment variable.
  before=$(wc -l <"$trace")
  older=$dir/truvo.log
  TRUVOFISCAL_TRACE=$(win_path "$older") \
    script_check "$bits: older library, traced through TRUVOFISCAL_TRACE" $bits "$here/receipt.vbs" TRUVO_FISCAL.VS90
  if [ "$(wc -l <"$trace")" -eq "$before" ]; then pass "$bits: DAVEZAD's trace untouched"; else fail "$bits: DAVEZAD's trace grew"; fi
  expect_count "$bits: the older library's trace" 7 ' TRUVOFISCAL VS90 cscript\.exe\[[0-9]+\] #[0-9]+ end answered ' "$older"

  if [ $bits = win32 ]; then
    # A path with %VARIABLES% (REG_EXPAND_SZ).
    set_trace $bits DAVEZAD REG_EXPAND_SZ '%FISCAL_TRACE_DIR%\expanded.log'
    FISCAL_TRACE_DIR=$(win_path "$dir") \
      script_check "$bits: receipt traced to a REG_EXPAND_SZ path" $bits "$here/receipt.vbs" DAVEZAD.KR40
    expect_count "$bits: the expanded path holds the trace" 7 ' end answered ' "$dir/expanded.log"
    # A trace that cannot be written changes nothing.
    set_trace $bits DAVEZAD "$(win_path "$dir")\\no\\such\\dir\\t.log"
    script_check "$bits: receipt with a trace file that cannot be written" $bits "$here/receipt.vbs" DAVEZAD.KR40
  fi

  clear_trace $bits DAVEZAD
  detach_printer 1
  stop_printer
  for lib in DAVEZAD TRUVOFISCAL; do
    expect_exit 0 "$bits: regsvr32 /u $lib.OCX" unregister $bits "$(ocx $bits $lib)"
  done
done
finish
