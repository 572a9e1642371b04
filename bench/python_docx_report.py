#!/usr/bin/env python3
"""Writes a report as python-docx writes one, as an input for bench_documents.

Usage: python_docx_report.py <paragraphs> <out.docx>

Body paragraphs in document order: a heading (levels 1 and 2) every 50 paragraphs, one in
twenty empty, the rest two to five runs of English, Chinese or both with bold, italic,
colour and size mixed in, and a small table after every 500 paragraphs (its cells are not
body paragraphs). Deterministic.
"""
import random
import sys

import docx
from docx.shared import Pt, RGBColor

ENGLISH = [
    "Shipping volumes from the southern warehouse fell in March.",
    "Field tests confirmed the new seal holds at higher pressure.",
    "The audit found no material weakness in the controls.",
    "Customer returns dropped after the packaging change.",
    "Line three ran at ninety-two percent of its rated capacity.",
    "Maintenance windows were moved to the weekend shift.",
]
CHINESE = [
    "本季度南方仓库的出货量有所下降。",
    "现场测试证实新密封件在更高压力下依然可靠。",
    "审计未发现内部控制存在重大缺陷。",
    "包装改进后客户退货明显减少。",
    "三号生产线的运行效率达到额定产能的百分之九十二。",
    "设备维护时间已调整到周末班次。",
]


def sentence(rng):
    kind = rng.randrange(3)
    if kind == 0:
        return rng.choice(ENGLISH) + " "
    if kind == 1:
        return rng.choice(CHINESE)
    return rng.choice(CHINESE) + rng.choice(ENGLISH) + " "


def main():
    count, target = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(20261218)
    document = docx.Document()
    for index in range(count):
        if index % 50 == 0:
            section = index // 50 + 1
            document.add_heading("Section %d 第%d节" % (section, section), level=1 + section % 2)
            continue
        if index % 20 == 7:
            document.add_paragraph()
            continue
        paragraph = document.add_paragraph()
        for k in range(rng.randint(2, 5)):
            run = paragraph.add_run(sentence(rng))
            run.bold = k % 3 == 1
            run.italic = k % 4 == 2
            if k % 5 == 3:
                run.font.color.rgb = RGBColor(0x1F, 0x4E, 0x79)
            if k % 6 == 4:
                run.font.size = Pt(11)
        if index % 500 == 499:
            table = document.add_table(rows=3, cols=3)
            for r, row in enumerate(table.rows):
                for c, cell in enumerate(row.cells):
                    cell.text = "%d.%d 单元格 cell" % (r + 1, c + 1)
    document.save(target)


if __name__ == "__main__":
    main()
