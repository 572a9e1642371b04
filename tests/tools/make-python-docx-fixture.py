#!/usr/bin/python3
"""Writes tests/docx/fixtures/stories-python-docx.docx: a document written by python-docx with
nested tables, a block-level content control, headers and a footer.

python-docx has no content-control API: the w:sdt goes in through its oxml layer. The package
is written again with fixed entry dates so that the same python-docx gives the same bytes.
Usage: /usr/bin/python3 tests/tools/make-python-docx-fixture.py [output.docx]  (the system Python, which has python3-docx)
"""
import io
import sys
import zipfile
from pathlib import Path

import docx
from docx.oxml import parse_xml
from docx.oxml.ns import nsdecls

out = Path(sys.argv[1]) if len(sys.argv) > 1 else (
    Path(__file__).resolve().parents[1] / "docx" / "fixtures" / "stories-python-docx.docx")

document = docx.Document()
document.add_paragraph("Body first")

outer = document.add_table(rows=2, cols=2)
outer.cell(0, 0).text = "Outer A1"
outer.cell(1, 0).text = "Outer A2"
outer.cell(1, 1).text = "Outer B2"
holder = outer.cell(0, 1)
holder.text = "Outer B1"
inner = holder.add_table(rows=1, cols=2)  # python-docx ends the cell with an empty paragraph
inner.cell(0, 0).text = "Inner A1"
inner.cell(0, 1).text = "Inner B1"
innermost = inner.cell(0, 1).add_table(rows=1, cols=1)
innermost.cell(0, 0).text = "Innermost"

document.add_paragraph("Before the control")
control = parse_xml(
    "<w:sdt %s><w:sdtPr><w:alias w:val=\"Summary\"/><w:tag w:val=\"summary\"/><w:id w:val=\"7\"/>"
    "</w:sdtPr><w:sdtContent>"
    "<w:p><w:r><w:t>Control first</w:t></w:r></w:p>"
    "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol/></w:tblGrid>"
    "<w:tr><w:tc><w:p><w:r><w:t>Control cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
    "<w:p><w:r><w:t>Control last</w:t></w:r></w:p>"
    "</w:sdtContent></w:sdt>" % nsdecls("w"))
document.add_paragraph("Body last")._p.addprevious(control)

section = document.sections[0]
section.different_first_page_header_footer = True
section.first_page_header.paragraphs[0].text = "First page header"
section.header.paragraphs[0].text = "Default header"
section.footer.paragraphs[0].text = "Default footer"

written = io.BytesIO()
document.save(written)
written.seek(0)
with zipfile.ZipFile(written) as source, zipfile.ZipFile(out, "w") as target:
    for entry in source.infolist():
        fixed = zipfile.ZipInfo(entry.filename, date_time=(1980, 1, 1, 0, 0, 0))
        fixed.compress_type = zipfile.ZIP_DEFLATED
        target.writestr(fixed, source.read(entry.filename))
print("wrote", out)
