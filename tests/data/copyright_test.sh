#!/usr/bin/env bash
# The package's copyright file names the program's licence and carries its text, the same text as
# LICENSE, word for word.
# Usage: copyright_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
copyright=$source_dir/data/copyright
grep -qx 'License: AGPL-3+' "$copyright" || { echo "FAIL: no AGPL-3+ licence" >&2; exit 1; }
# The standalone licence paragraph, its continuation lines decoded as the format says.
carried=$(awk '/^License: AGPL-3\+$/ { n++; if (n == 2) { inside = 1; next } }
               inside && /^[^ ]/ { inside = 0 }
               inside { line = substr($0, 2); if (line == ".") line = ""; print line }' "$copyright")
if ! diff <(printf '%s\n' "$carried") "$source_dir/LICENSE" >/dev/null; then
  echo "FAIL: the licence text in data/copyright differs from LICENSE" >&2
  exit 1
fi
head -1 "$source_dir/LICENSE" | grep -q 'GNU AFFERO GENERAL PUBLIC LICENSE' ||
  { echo "FAIL: LICENSE is not the AGPL" >&2; exit 1; }
grep -q '<project_license>AGPL-3.0-or-later</project_license>' \
  "$source_dir/data/example.quorvane.PDFImage.metainfo.xml.in" ||
  { echo "FAIL: the AppStream data does not name the licence" >&2; exit 1; }
for page in quorvane-convert QuorvanePDFImage; do
  grep -q 'AGPL\\-3.0\\-or\\-later' "$source_dir/data/$page.1.in" ||
    { echo "FAIL: $page.1 does not name the licence" >&2; exit 1; }
done
echo "copyright checks passed"
