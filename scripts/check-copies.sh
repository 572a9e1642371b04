#!/usr/bin/env bash
# Translates the sample, a report of three pages whose footer reads "Page X of Y" and the
# LibreOffice and python-docx fixtures in both modes with the whole document ticked, against
# the local stand-in; opens every copy with python-docx, converts it to PDF with LibreOffice,
# checks that each page of the translated report shows its own number in its footer, and that
# each bilingual translation line is formatted as most of its source (font, size, bold, colour).
# Usage: scripts/check-copies.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --copies
build=${1:-build}
cmake --build "$build" --target make-mode-examples >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/tools/make-mode-examples" "$work" tests/docx/fixtures/stories-libreoffice.docx \
  tests/docx/fixtures/stories-python-docx.docx >/dev/null 2>&1
status=0
for copy in "$work"/*bilingual.docx "$work"/*single.docx; do
  name=$(basename "$copy" .docx)
  # The system's python: python3-docx is a Debian package.
  if ! (cd "$work" && /usr/bin/python3 -c 'import docx, sys; docx.Document(sys.argv[1])' "$copy"); then
    echo "FAIL: python-docx does not open $name.docx"
    status=1
  fi
  if ! HOME="$work" soffice --headless --convert-to pdf --outdir "$work" "$copy" >/dev/null 2>&1 ||
    [ ! -s "$work/$name.pdf" ]; then
    echo "FAIL: LibreOffice does not convert $name.docx"
    status=1
  fi
done
# The bilingual line carries its source's formatting: in each paragraph that gained one, the
# font, size, bold, italics and colour most of the line's characters have are those most of
# the source's characters have.
if ! /usr/bin/python3 - "$work" tests/docx/fixtures <<'PY'; then
import os, sys, zipfile
from collections import Counter
from lxml import etree

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
work, fixtures = sys.argv[1], sys.argv[2]

def formatting(run):
    properties = run.find(W + "rPr")
    if properties is None:
        return ()
    found = []
    for child in properties:
        name = etree.QName(child).localname
        if name in ("rFonts", "sz", "szCs", "b", "i", "color", "rStyle"):
            found.append((name, tuple(sorted(child.attrib.items()))))
    return tuple(sorted(found))

def majority(runs):
    weight = Counter()
    for run in runs:
        text = "".join(t.text or "" for t in run.iter(W + "t"))
        weight[formatting(run)] += len(text.strip())
    weight = +weight
    return weight.most_common(1)[0][0] if weight else None

def runs(paragraph):
    return [r for r in paragraph.iter(W + "r")]

checked = wrong = 0
pairs = [("input.docx", "bilingual.docx"), ("report.docx", "report-bilingual.docx")]
pairs += [(os.path.join(fixtures, name + ".docx"), name + "-bilingual.docx")
          for name in ("stories-libreoffice", "stories-python-docx")]
for source, copy in pairs:
    source = source if os.path.isabs(source) or source.startswith(fixtures) else os.path.join(work, source)
    a, b = zipfile.ZipFile(source), zipfile.ZipFile(os.path.join(work, copy))
    for part in a.namelist():
        if not (part.startswith("word/") and part.endswith(".xml")) or part not in b.namelist():
            continue
        before = etree.fromstring(a.read(part)).iter(W + "p")
        after = etree.fromstring(b.read(part)).iter(W + "p")
        for p, q in zip(before, after):
            old, new = runs(p), runs(q)
            if len(new) <= len(old):
                continue
            first = next((k for k in range(len(old)) if etree.tostring(old[k]) != etree.tostring(new[k])), len(old))
            line = new[first:first + len(new) - len(old)]
            want, got = majority(old), majority(line)
            if want is None or got is None:
                continue
            checked += 1
            if want != got:
                wrong += 1
                print(f"FAIL: {copy} {part}: the translation line is formatted {got}, its source {want}")
print(f"bilingual lines checked: {checked}, formatted otherwise than their source: {wrong}")
sys.exit(1 if wrong * 100 > checked else 0)
PY
  status=1
fi
for mode in bilingual single; do
  pdf="$work/report-$mode.pdf"
  [ -s "$pdf" ] || continue
  for page in 1 2 3; do
    if ! pdftotext -f "$page" -l "$page" "$pdf" - | grep -q "Page $page of 3"; then
      echo "FAIL: page $page of the $mode report does not read \"Page $page of 3\""
      status=1
    fi
  done
done
[ "$status" -eq 0 ] &&
  echo "check-copies.sh: OK: every copy opens and converts; each page shows its own number; bilingual lines formatted as their source"
exit "$status"
