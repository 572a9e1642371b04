#!/usr/bin/env bash
# Writes tests/docx/fixtures/stories-libreoffice.docx from stories-libreoffice.fodt (flat ODF
# written by hand: two headers, two footers, a table, a footnote, an endnote, a comment and a
# text box, which LibreOffice saves as a drawing with a VML fallback).
# Needs LibreOffice Writer (Debian: libreoffice-writer-nogui), which the project's scripts do
# not install. The result carries LibreOffice's dates and ids, so each run gives other bytes;
# the tests read only the text and structure.
# Usage: bash tests/tools/make-libreoffice-fixture.sh
set -euo pipefail
fixtures=$(cd "$(dirname "$0")/../docx/fixtures" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A profile of its own, so that a running LibreOffice of the user's is not asked to convert.
HOME="$work/home" soffice --headless --norestore --convert-to docx --outdir "$work" \
    "$fixtures/stories-libreoffice.fodt" >/dev/null
cp "$work/stories-libreoffice.docx" "$fixtures/stories-libreoffice.docx"
echo "wrote $fixtures/stories-libreoffice.docx"
