#!/usr/bin/env bash
# The command-line program fiscal.exe, 32-bit and 64-bit, on the Win32 port layer under
# Wine: a table of command lines against a simulated printer on COM1, each with the exit
# code it must end with and a line its output must hold; then a run traced with --trace
# and decoded with "fiscal trace".
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"

# fiscal_case BITS "what" EXIT PATTERN ARGS...: runs dist/BITS/fiscal.exe ARGS...; passes
# when it ends with EXIT and its output (standard output and error) has a line matching
# the extended regular expression PATTERN.
fiscal_case() {
  local bits=$1 what=$2 want=$3 pattern=$4
  shift 4
  local out=$FISCAL_WINE_RUN/fiscal.out rc
  run_program "$bits" "$FISCAL_DIST/$bits/fiscal.exe" "$@" >"$out.raw" 2>&1
  rc=$?
  tr -d '\r' <"$out.raw" >"$out"
  sed 's/^/    /' "$out"
  if [ "$rc" -ne "$want" ]; then
    fail "$bits: $what (exit code $rc, want $want)"
  elif ! grep -Eq -- "$pattern" "$out"; then
    fail "$bits: $what (no line matching $pattern)"
  else
    pass "$bits: $what"
  fi
}

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  require_file "$FISCAL_SIM" "$FISCAL_DIST/$bits/fiscal.exe" || continue
  start_printer cli-$bits --status 0080,0600 --reply 'C=0080,0600,7,4,100' --reply '8=8000,0000' ||
    { fail "$bits: simulated printer"; continue; }
  if ! attach_printer 1; then
    fail "$bits: COM1 mapped to the simulated printer"
    stop_printer
    continue
  fi

  fiscal_case $bits "a method: request, reply fields, flags, result" 0 \
    '^flags     EstadoImpresora_7 EstadoFiscal_9 EstadoFiscal_10 \(the other 29 False\)$' \
    --port 1 SubTotal
  fiscal_case $bits "the reply fields" 0 '^Resp_5    100$' --port 1 SubTotal
  fiscal_case $bits "COMn names the port; by-reference values after the call" 0 \
    '^Cant      = 2000$' --port COM1 Item Pan 1 2 1.5 12
  fiscal_case $bits "control bytes shown in the request" 0 \
    '^request   <02>(.|<3C>)B<1C><F1>Pan<1C>2000<1C>150<1C>1200<1C>M<03>[0-9A-F]{4} ' \
    --port 1 Item Pan 1 2 1.5 12
  fiscal_case $bits "status: top bit set gives False, exit code 1" 1 '^result    False$' \
    --port 1 status
  fiscal_case $bits "VS90 of the older library" 0 '^result    True$' \
    --port 1 --class VS90 --older DescuentoCF 10
  fiscal_case $bits "a port where nothing is: error 200" 2 \
    '^error     200, Source "Time Out", Description "Error de Comunicaion"$' --port 2 CerrarCF
  fiscal_case $bits "an unknown method" 2 '"Imprimir" is not a member of _KR40' --port 1 Imprimir
  fiscal_case $bits "a wrong number of arguments" 2 '^fiscal: PagoCF takes 1 argument, not 0' \
    --port 1 PagoCF
  fiscal_case $bits "a port number out of range" 2 'port number from 1 to 255' --port 300 status
  fiscal_case $bits "JSON" 0 '"value":true,"error":null,.*"exit":0\}$' --json --port 1 SubTotal

  trace=$FISCAL_WINE_RUN/cli-$bits.trace
  fiscal_case $bits "a traced run" 0 '^result    True$' --trace "$(win_path "$trace")" --port 1 CerrarCF
  fiscal_case $bits "the trace decoded" 0 '^    port in use or missing +0$' trace "$(win_path "$trace")"
  # The request names the exchange in full, its end by the process and number only.
  pid=$(sed -nE 's/^.* DAVEZAD KR40 fiscal\.exe\[([0-9]+)\] #1 request port=1 .*$/\1/p' "$trace")
  if [ -n "$pid" ] && grep -Eq "^$pid#1 end answered [0-9.]+ @[0-9]+" "$trace"; then
    pass "$bits: the trace file holds the exchange"
  else
    fail "$bits: the trace file holds the exchange"
    cat "$trace"
  fi

  detach_printer 1
  stop_printer
done
finish
