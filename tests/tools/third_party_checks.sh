#!/usr/bin/env bash
# Checks the board's ACPI tables and flash image with tools nobody here wrote.
#   third_party_checks.sh acpi VBOARD WORKDIR   iasl -d on every table, acpiexec on the set,
#                                               acpixtract on the text dump (same bytes back)
#   third_party_checks.sh flash VBOARD WORKDIR ORVEFLASH
#                                               UEFIExtract on the default board's flash, read
#                                               back with a backup
# Fails on any error, warning or unexpected exception the tools report.
set -euo pipefail
what=$1 vboard=$2 work=$3 orveflash=${4:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case $what in
acpi)
  "$vboard" acpidump --binary tables >/dev/null
  "$vboard" acpidump >acpidump.txt
  tables=()
  for file in tables/*.dat; do
    # The RSDP is a pointer structure without the table header iasl reads; acpixtract
    # checks it below.
    [ "$(basename "$file")" = rsdp.dat ] && continue
    tables+=("$file")
    if ! out=$(iasl -d "$file" 2>&1); then
      fail "iasl -d $file: $out"
    fi
    if grep -iE "error|warning|invalid|unknown" <<<"$out"; then
      fail "iasl -d $file reports the lines above"
    fi
    if grep -iE "invalid|error|warning|\*\*\*\*" "${file%.dat}.dsl"; then
      fail "the disassembly of $file carries the lines above"
    fi
  done
  out=$(acpiexec -b quit "${tables[@]}" 2>&1) || fail "acpiexec: $out"
  if grep -E "Unexpected|AE_[A-Z_]+|[Ee]rror|[Ww]arning" <<<"$out"; then
    fail "acpiexec reports the lines above"
  fi
  mkdir extracted
  (cd extracted && acpixtract -a ../acpidump.txt >/dev/null) || fail "acpixtract cannot read the dump"
  for file in tables/*.dat; do
    cmp "$file" "extracted/$(basename "$file")" || fail "acpixtract gives other bytes for $file"
  done
  echo "ACPI tables: ${#tables[@]} tables disassemble and load cleanly"
  ;;
flash)
  # A board directory gets no flash.bin until its flash changes; the image is read back with a
  # backup (allowed with secure flash off).
  echo '{"firmware": {"secure_flash": false}}' >open.json
  "$orveflash" --board open.json backup flash.bin >/dev/null || fail "orveflash backup"
  out=$(UEFIExtract flash.bin report 2>&1) || fail "UEFIExtract: $out"
  if [ -n "$out" ]; then
    fail "UEFIExtract reports: $out"
  fi
  grep -q "Volume Top File" flash.bin.report.txt || fail "no volume top file in the report"
  volumes=$(grep -c "^ Volume " flash.bin.report.txt)
  [ "$volumes" -ge 5 ] || fail "UEFIExtract finds $volumes volumes"
  echo "flash image: UEFIExtract parses $volumes volumes without a message"
  ;;
*)
  fail "unknown check $what"
  ;;
esac
