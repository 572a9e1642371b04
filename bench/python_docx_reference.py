#!/usr/bin/env python3
"""One pass of the document work done with python-docx, as the reference for bench_documents.

Usage: python_docx_reference.py <in.docx> <bilingual|single> <out.docx>

Does what bench_documents --run does, stage by stage: open, read every body paragraph's
text, batch the cleaned texts under 4900 UTF-8 bytes, write "[en] " + text back (bilingual:
a line break and a new run; single: replace the text), save. Prints one line of key=value
pairs, times in milliseconds, and the process's peak resident memory.
"""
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


def batch(texts):
    batches, current, size = [], [], 0
    for index, text in enumerate(texts):
        cleaned = clean(text)
        if not cleaned:
            continue
        n = len(cleaned.encode("utf-8"))
        if size + n < BATCH_BYTES:
            current.append((index, cleaned))
            size += n
        else:
            batches.append(current)
            current, size = [(index, cleaned)], n
    if current:
        batches.append(current)
    return batches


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
    paragraphs = document.paragraphs
    texts = [p.text for p in paragraphs]
    lap("read")
    batches = batch(texts)
    lap("batch")
    for group in batches:
        for index, text in group:
            paragraph = paragraphs[index]
            translation = "[en] " + text
            if bilingual:
                paragraph.add_run().add_break()
                paragraph.add_run(translation)
            else:
                paragraph.text = translation
    lap("write")
    document.save(target)
    lap("save")
    ms["total"] = (time.perf_counter() - start) * 1000

    fields = ["paragraphs=%d" % len(paragraphs), "batches=%d" % len(batches)]
    fields += ["%s=%.3f" % (k, ms[k]) for k in ("open", "read", "batch", "write", "save", "total")]
    fields.append("peak_kb=%d" % peak_resident_kb())
    print(" ".join(fields))


if __name__ == "__main__":
    main()
