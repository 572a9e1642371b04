#!/usr/bin/env bash
# Checks that every Chinese text of the product code can be translated: lupdate extracts the
# translatable texts of app/ ui/ service/ job/ memory/ docx/ files/ into a scratch .ts file, and each C++
# string literal holding a CJK character must be among them (as the text of tr(),
# QCoreApplication::translate(), QT_TRANSLATE_NOOP() and the like). Lists every literal that is
# not, with its file and line, and exits 1; prints a one-line summary and exits 0 otherwise.
#
# Exempt: the diagnostic lines the program prints on standard output, which are a fixed
# protocol and never translated: literals anywhere inside a call of one of the functions in
# diagnostic_calls below (service/Diagnostics.h).
set -euo pipefail
cd "$(dirname "$0")/.."

product_dirs=(app ui service job memory docx files)
diagnostic_calls="Diagnostics::printLine Diagnostics::listText Diagnostics::objectText"

bash scripts/install-deps.sh --test >/dev/null

# Qt 5's lupdate; /usr/bin/lupdate is qtchooser's, which may point at another Qt.
lupdate=(/usr/lib/qt5/bin/lupdate)
[ -x "${lupdate[0]}" ] || lupdate=(env QT_SELECT=qt5 lupdate)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if ! "${lupdate[@]}" -silent -no-obsolete -locations absolute -I . -extensions cpp,h,ui \
  "${product_dirs[@]}" -ts "$scratch/extracted.ts" >"$scratch/lupdate.log" 2>&1; then
  cat "$scratch/lupdate.log" >&2
  echo "check-translations.sh: FAIL: lupdate did not run" >&2
  exit 1
fi
# lupdate's own warnings (a tr() it cannot place, say) are worth seeing either way.
[ ! -s "$scratch/lupdate.log" ] || sed 's/^/lupdate: /' "$scratch/lupdate.log" >&2

python3 - "$scratch/extracted.ts" "$diagnostic_calls" "${product_dirs[@]}" <<'EOF'
import os
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

ts_file, exempt_calls, dirs = sys.argv[1], set(sys.argv[2].split()), sys.argv[3:]
# (file, line, text) of each extracted text; the line is that of the call holding the text.
extracted = set()
for message in ET.parse(ts_file).iter("message"):
    text = message.findtext("source") or ""
    for location in message.iter("location"):
        # lupdate writes each file name relative to the .ts file's own folder.
        source = os.path.join(os.path.dirname(os.path.abspath(ts_file)), location.get("filename"))
        extracted.add((os.path.relpath(os.path.normpath(source)), int(location.get("line")), text))

# Ideographs, CJK punctuation, kana, hangul and the full-width forms.
CJK = re.compile("[\u2e80-\u2fdf\u3000-\u30ff\u3100-\u31ff\u3400-\u4dbf\u4e00-\u9fff"
                 "\uac00-\ud7af\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef\U00020000-\U0003ffff]")
SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11,
                  "\\": 92, "'": 39, '"': 34, "?": 63}


def decode(body):
    """The text of an ordinary (not raw) literal's body, escapes resolved."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = body[i + 1]
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(int(m.group(), 16) & 0xFF)
            i += 2 + len(m.group())
        elif e in "uU":
            n = 4 if e == "u" else 8
            out += chr(int(body[i + 2:i + 2 + n], 16)).encode("utf-8")
            i += 2 + n
        else:
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(), 8) & 0xFF)
            i += 1 + len(m.group())
    return out.decode("utf-8", errors="replace")


TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<char>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<name>[A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)*)
  | (?P<open>\()
  | (?P<close>\))
  | (?P<space>\s+)
  | (?P<other>.)
""", re.S | re.X)


def literals(text):
    """(line, text, lines of the enclosing calls, inside an exempt call) of each string
    literal, adjacent pieces joined."""
    calls = []        # for each open parenthesis: (name called or None, the name's line)
    last_name = None  # a name just before an opening parenthesis is the function called
    group = None      # the literal being joined: [line, text, call lines, exempt]
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("comment", "space"):
            continue
        if kind in ("string", "raw"):
            piece = m.group("rawbody") if kind == "raw" else decode(m.group("body"))
            if group is None:
                line = text.count("\n", 0, m.start()) + 1
                exempt = any(name in exempt_calls for name, _ in calls)
                group = [line, "", {call_line for _, call_line in calls}, exempt]
            group[1] += piece
            continue
        if group is not None:
            yield tuple(group)
            group = None
        if kind == "open":
            if last_name:
                calls.append((re.sub(r"\s+", "", last_name.group()),
                              text.count("\n", 0, last_name.start()) + 1))
            else:
                calls.append((None, text.count("\n", 0, m.start()) + 1))
        elif kind == "close" and calls:
            calls.pop()
        last_name = m if kind == "name" else None
    if group is not None:
        yield tuple(group)


missing, checked, exempted = [], 0, 0
files = sorted(p for d in dirs for p in pathlib.Path(d).rglob("*")
               if p.suffix in (".cpp", ".h") and p.is_file())
for path in files:
    for line, literal, call_lines, exempt in literals(path.read_text(encoding="utf-8")):
        if not CJK.search(literal):
            continue
        if exempt:
            exempted += 1
        elif any((str(path), call_line, literal) in extracted for call_line in call_lines):
            checked += 1
        else:
            missing.append(f"{path}:{line}: not translatable: {literal!r}")

if missing:
    print("\n".join(missing), file=sys.stderr)
    print(f"check-translations.sh: FAIL: {len(missing)} Chinese literal(s) in {len(files)} files "
          "are not extracted by lupdate: pass them through tr(), QCoreApplication::translate() "
          "or QT_TRANSLATE_NOOP() (those above); "
          f"{checked} already are, {exempted} diagnostic line(s) exempt", file=sys.stderr)
    sys.exit(1)
print(f"check-translations.sh: OK: all {checked} Chinese literal(s) in {len(files)} files are "
      f"translatable ({len(extracted)} texts extracted, {exempted} diagnostic line(s) exempt)")
EOF
