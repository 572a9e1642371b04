#!/usr/bin/env python3
"""One pass of the document work done with python-docx, as the reference for bench_documents.

Usage: python_docx_reference.py <in.docx> <bilingual|single> <out.docx>

Does what bench_documents --run does: open; check that the target's folder is writable;
count the paragraphs with text in a walk that reads each one; walk the body paragraphs
again, reading each one's text and batching the cleaned texts under 4900 UTF-8 bytes, and write "[en] " + text back
(bilingual: a line break and a new run; single: replace the text) as each batch is full;
save. The walk holds nothing but the batch being filled, as the job does; its three stages
are summed over it. Prints one line of key=value pairs, times in milliseconds, and the
process's peak resident memory.
"""
import os
import sys
import time

import docx

BATCH_BYTES = 4900
# Unicode White_Space, the characters QString::trimmed() strips.
WHITE_SPACE = ("\u0009\u000a\u000b\u000c\u000d\u0020\u0085\u00a0\u1680"
               "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
               "\u2028\u2029\u202f\u205f\u3000")


def clean(text):
    return text.replace("\n", "").strip(WHITE_SPACE)


class Batcher:
    """Batches cleaned texts under BATCH_BYTES; add() returns the batch a text closed."""

    def __init__(self):
        self.current, self.size = [], 0

    def add(self, item, cleaned):
        n = len(cleaned.encode("utf-8"))
        if self.size + n < BATCH_BYTES:
            self.current.append((item, cleaned))
            self.size += n
            return None
        full = self.current
        self.current, self.size = [(item, cleaned)], n
        return full


def peak_resident_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    source, mode, target = sys.argv[1:4]
    bilingual = mode == "bilingual"
    ms = {}
    start = stage = time.perf_counter()

    def lap(name):
        nonlocal stage
        now = time.perf_counter()
        ms[name] = (now - stage) * 1000
        stage = now

    document = docx.Document(source)
    lap("open")

    if not os.access(os.path.dirname(os.path.abspath(target)), os.W_OK):
        sys.exit("target refused")
    lap("check")
    with_text = sum(1 for paragraph in document.paragraphs if clean(paragraph.text))
    lap("count")

    ms["read"] = ms["batch"] = ms["write"] = 0.0
    batches = 0

    def write_back(group):
        nonlocal batches
        begin = time.perf_counter()
        for paragraph, text in group:
            translation = "[en] " + text
            if bilingual:
                paragraph.add_run().add_break()
                paragraph.add_run(translation)
            else:
                paragraph.text = translation
        batches += 1
        ms["write"] += (time.perf_counter() - begin) * 1000

    batcher = Batcher()
    paragraphs = 0
    for paragraph in document.paragraphs:
        begin = time.perf_counter()
        text = paragraph.text
        read = time.perf_counter()
        cleaned = clean(text)
        full = batcher.add(paragraph, cleaned) if cleaned else None
        paragraphs += 1
        ms["read"] += (read - begin) * 1000
        ms["batch"] += (time.perf_counter() - read) * 1000
        if full is not None:
            write_back(full)
    if batcher.current:
        write_back(batcher.current)
    stage = time.perf_counter()
    document.save(target)
    lap("save")
    ms["total"] = (time.perf_counter() - start) * 1000

    fields = ["paragraphs=%d" % paragraphs, "with_text=%d" % with_text, "batches=%d" % batches]
    stages = ("open", "check", "count", "read", "batch", "write", "save", "total")
    fields += ["%s=%.3f" % (k, ms[k]) for k in stages]
    fields.append("peak_kb=%d" % peak_resident_kb())
    print(" ".join(fields))


if __name__ == "__main__":
    main()
