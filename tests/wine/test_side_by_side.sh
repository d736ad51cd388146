#!/usr/bin/env bash
# Registration-free use of the controls, 32-bit and 64-bit: in a prefix where nothing is
# registered, a host program whose folder holds both .OCX files, their assembly manifests
# (DAVEZAD.manifest, TRUVOFISCAL.manifest) and, as its own application manifest, the
# shipped SampleApp.exe.manifest (as a file beside it, and embedded as its resource 1 of
# type RT_MANIFEST), creates both classes of both libraries through its activation context,
# finds their type libraries and has each send a command to a simulated printer on COM1.
# Without the application manifest the same program can create nothing.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/printer.sh"

serial=Z1B8004711
for bits in win32 win64; do
  use_prefix $bits side-by-side || { fail "$bits prefix"; continue; }
  host=$(test_program $bits side_by_side_host)
  embedded=$(test_program $bits side_by_side_embedded)
  dist=$FISCAL_DIST/$bits
  require_file "$FISCAL_SIM" "$host" "$embedded" "$dist/DAVEZAD.OCX" "$dist/DAVEZAD.manifest" \
    "$dist/TRUVOFISCAL.OCX" "$dist/TRUVOFISCAL.manifest" "$dist/SampleApp.exe.manifest" ||
    continue

  # The program's folder, as a point-of-sale program would ship.
  folder=$FISCAL_WINE_RUN/side-by-side-$bits
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$host" "$embedded" "$dist"/DAVEZAD.OCX "$dist"/DAVEZAD.manifest "$dist"/TRUVOFISCAL.OCX \
    "$dist"/TRUVOFISCAL.manifest "$folder"/

  start_printer side-by-side-$bits --reply "<80>=0000,0000,$serial" ||
    { fail "$bits: simulated printer"; continue; }
  if attach_printer 1; then
    expect_exit 3 "$bits: without an application manifest no class can be created" \
      run_program $bits "$folder/side_by_side_host.exe" 1 $serial DAVEZAD TRUVOFISCAL
    check "$bits: with SampleApp.exe.manifest embedded both classes of both libraries work" \
      run_program $bits "$folder/side_by_side_embedded.exe" 1 $serial DAVEZAD TRUVOFISCAL
    cp "$dist/SampleApp.exe.manifest" "$folder/side_by_side_host.exe.manifest"
    check "$bits: with SampleApp.exe.manifest beside it both classes of both libraries work" \
      run_program $bits "$folder/side_by_side_host.exe" 1 $serial DAVEZAD TRUVOFISCAL
    if [ "$(grep -c '^request.*<80><03>' "$PRINTER_LOG")" -eq 8 ]; then
      pass "$bits: the printer received the eight commands"
    else
      fail "$bits: the printer did not receive eight serial-number commands"
      cat "$PRINTER_LOG"
    fi
  else
    fail "$bits: COM1 mapped to the simulated printer"
  fi
  detach_printer 1
  stop_printer
done
finish
