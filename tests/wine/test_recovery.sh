#!/usr/bin/env bash
# The recovery after error 200 (samples/vbscript/recovery.vbs, samples/cpp/recovery.cpp)
# against the virtual fiscal printer, DAVEZAD.OCX 32-bit and 64-bit: every command of a
# receipt and of a day (AbrirCF, Item, PagoCF, CerrarCF, TotalizarCF, CancelaCF,
# CierreDiario "Z") carried out by the printer and left unanswered, and answered 10.5 to
# 15 s late. Each run must end with exactly one fiscal receipt (or one daily closing) in
# the printer's state file, the one the sample names, and the sample must have found out
# from the printer that the command was carried out. And answered later than every status
# request the sample makes after it (60 s): the printer has carried the command out, the
# sample cannot know, and says so, with exit code 3, never that it was not done.
#
# A case takes 10 s or more of waiting, so the cases run at once, each with a printer,
# a state file and a COM port of its own in one prefix.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"
samples=$FISCAL_ROOT/samples

# name, program (vbs or cpp), class, sale, the request left unanswered, how late it is
# answered (ms; 0: never), the sample's exit code (0 done, 3 outcome unknown).
cases=(
  "abrir vbs KR40 receipt @ 0 0"
  "item vbs KR40 receipt B,2 0 0"
  "pago vbs KR40 receipt D 0 0"
  "cerrar vbs KR40 receipt E 0 0"
  "totalizar vbs VS90 totalize E 0 0"
  "cancela vbs KR40 cancel D 0 0"
  "z vbs KR40 z 9 0 0"
  "abrir-late vbs KR40 receipt @ 10500 0"
  "item-late vbs KR40 receipt B,2 11500 0"
  "pago-late vbs KR40 receipt D 12500 0"
  "cerrar-late vbs KR40 receipt E 15000 0"
  "totalizar-late vbs VS90 totalize E 13500 0"
  "cancela-late vbs KR40 cancel D 14000 0"
  "z-late vbs KR40 z 9 14500 0"
  "cpp-cerrar cpp KR40 receipt E 0 0"
  "cpp-item-late cpp KR40 receipt B 12000 0"
  "cerrar-unknown vbs KR40 receipt E 60000 3"
  "z-unknown vbs KR40 z 9 60000 3"
  "cpp-cerrar-unknown cpp KR40 receipt E 60000 3"
  "cpp-z-unknown cpp KR40 z 9 60000 3"
)
first_port=11

for bits in win32 win64; do
  use_prefix $bits || { fail "$bits prefix"; continue; }
  cpp=$FISCAL_BUILD_WIN32/samples/recovery.exe
  [ $bits = win64 ] && cpp=$FISCAL_BUILD_WIN64/samples/recovery.exe
  require_file "$FISCAL_SIM" "$(ocx $bits DAVEZAD)" "$cpp" || continue
  expect_exit 0 "$bits: regsvr32 DAVEZAD.OCX" register $bits "$(ocx $bits DAVEZAD)"
  dir=$FISCAL_WINE_RUN/recovery-$bits
  rm -rf "$dir"
  mkdir -p "$dir"

  # A printer for each case, and its port mapped to it (all at once: one restart of the
  # wineserver).
  printers=()
  for c in "${cases[@]}"; do
    read -r name program class sale unanswered late _ <<<"$c"
    options=(--fiscal --state "$dir/$name.state" --unanswered "$unanswered")
    [ "$late" -gt 0 ] && options+=(--unanswered-late "$late")
    start_printer "recovery-$bits-$name" "${options[@]}" || fail "$bits $name: virtual printer"
    printers+=("recovery-$bits-$name")
  done
  mapped=0
  attach_printers $first_port "${printers[@]}" && mapped=1

  if [ $mapped = 1 ]; then
    start=$(date +%s%N)
    port=$first_port
    runs=()
    for c in "${cases[@]}"; do
      read -r name program class sale _ <<<"$c"
      if [ "$program" = vbs ]; then
        run=(cscript //nologo "$(win_path "$samples/vbscript/recovery.vbs")" "DAVEZAD.$class" "$port"
          "$sale")
      else
        run=("$cpp" "$port" "$sale")
      fi
      (
        run_program $bits "${run[@]}" >"$dir/$name.raw" 2>&1
        echo $? >"$dir/$name.rc"
      ) &
      runs+=($!)
      # The next case starts once this one is under way (its first line is out): Wine's
      # script host, started many times at once in one prefix under load, has been seen
      # to end at once with exit code 0 and without running the script.
      while ! grep -q ' on COM' "$dir/$name.raw" 2>/dev/null && kill -0 "${runs[-1]}" 2>/dev/null; do
        sleep 0.05
      done
      port=$((port + 1))
    done
    wait "${runs[@]}"  # the cases, not the printers
    for c in "${cases[@]}"; do
      read -r name _ <<<"$c"
      tr -d '\r' <"$dir/$name.raw" >"$dir/$name.out"  # Wine's console writes CR LF
    done
    echo "    all cases: $((($(date +%s%N) - start) / 1000000)) ms"

    for c in "${cases[@]}"; do
      read -r name program class sale unanswered late want <<<"$c"
      out=$dir/$name.out
      state=$dir/$name.state
      log=$FISCAL_WINE_RUN/recovery-$bits-$name.log
      sed "s/^/    $bits $name: /" "$out"
      what="$bits $name: $program $class $sale, request $unanswered"
      if [ "$late" -gt 0 ]; then what+=" answered $late ms late"; else what+=" never answered"; fi
      if [ "$(cat "$dir/$name.rc")" != "$want" ]; then
        fail "$what: exit code $(cat "$dir/$name.rc"), want $want"
        continue
      fi
      if ! grep -q ' on COM' "$out"; then
        fail "$what: the sample did not start (no first line)"
        continue
      fi
      if ! grep -q '^carried out, \(not answered\|answering late\)' "$log"; then
        fail "$what: the printer did not leave the request unanswered"
        sed "s/^/    $name printer: /" "$log"
        continue
      fi
      if [ "$want" = 3 ]; then
        # Nobody knows: the sample says so and what to look at, never that it was not done.
        if grep -q '^The outcome is unknown: ' "$out" && grep -q 'look at the printer' "$out" &&
          ! grep -q 'was not printed\|was not done\|: carried out$' "$out"; then
          pass "$what: the sample says the outcome is unknown and what to look at"
        else
          fail "$what: the sample does not say that the outcome is unknown"
        fi
      elif ! grep -q ': carried out$' "$out"; then
        fail "$what: the sample did not find out that the command was carried out"
        continue
      fi
      # The state file: "day RECEIPTS CREDIT_NOTES CANCELLED NON_FISCAL FIRST LAST ...",
      # "closing NUMBER ..." for each closing, "document KIND ..." (0: none open).
      read -r _ receipts _ cancelled _ _ last_receipt _ < <(grep '^day ' "$state")
      closed=$(grep -c '^closing ' "$state")
      document=$(grep '^document ' "$state" | cut -d' ' -f2)
      if [ "$want" = 3 ]; then
        # The printer carried it out all the same: what the sample could not know.
        if [ "$sale" = z ] && [ "$closed" = 1 ] && [ "$document" = 0 ]; then
          pass "$what: the printer did the closing"
        elif [ "$sale" != z ] && [ "$receipts" = 1 ] && [ "$document" = 0 ]; then
          pass "$what: the printer printed and closed the receipt"
        else
          fail "$what: $receipts receipt(s), $closed closing(s), document $document open"
        fi
      elif [ "$sale" = z ]; then
        number=$(sed -n 's/^The daily closing was done: number \([0-9]*\)\.$/\1/p' "$out")
        closing=$(grep '^closing ' "$state" | cut -d' ' -f2)
        if [ "$closed" = 1 ] && [ "$closing" = "$number" ] && [ "$document" = 0 ]; then
          pass "$what: one daily closing, number $number"
        else
          fail "$what: $closed closing(s) (number '$closing'), the sample says '$number'"
        fi
      else
        number=$(sed -n 's/^The receipt was printed: number \([0-9]*\)\.$/\1/p' "$out")
        want_cancelled=0
        [ "$sale" = cancel ] && want_cancelled=1
        if [ "$receipts" = 1 ] && [ "$last_receipt" = "$number" ] && [ "$document" = 0 ] &&
          [ "$cancelled" = $want_cancelled ] && [ "$closed" = 0 ]; then
          pass "$what: one fiscal receipt, number $number"
        else
          fail "$what: $receipts receipt(s) closed (last $last_receipt), $cancelled cancelled," \
            "document $document open; the sample says '$number'"
        fi
      fi
    done
  fi
  stop_printers

  # The ports back to a path where nothing is.
  detach_printers $first_port ${#cases[@]}
  expect_exit 0 "$bits: regsvr32 /u DAVEZAD.OCX" unregister $bits "$(ocx $bits DAVEZAD)"
done
finish
