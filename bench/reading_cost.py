#!/usr/bin/env python3
"""Documents whose reading again (to find where readers could read them two ways) could cost far
more than qpdf's own reading of them: each a one-page document.

  reading_cost.py trailers OUT   a damaged file (its table must be rebuilt) of some 256 KB of lines
                                 "trailer" each beginning a dictionary whose string never ends
  reading_cost.py listed OUT     an object stream listing 16,000 objects the catalog refers to,
                                 each twice alike (some 700 KB)
"""
import sys

PAGE = [
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
]


def trailers(out):
    parts = [b"%PDF-1.7\n"]
    for number, text in enumerate([b"<< /Type /Catalog /Pages 2 0 R >>"] + PAGE, start=1):
        parts.append(b"%d 0 obj\n%s\nendobj\n" % (number, text))
    line = b"trailer\n<< /A (\n"
    parts.append(line * ((256 << 10) // len(line)))
    parts.append(b"trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n999999999\n%%EOF\n")
    with open(out, "wb") as f:
        f.write(b"".join(parts))


def listed(out, count=16000):
    first, numbers = 4, range(4, 4 + count)
    stream_number, xref_number = 4 + count, 5 + count
    catalog = b"<< /Type /Catalog /Pages 2 0 R /Extra [%s] >>" % b" ".join(b"%d 0 R" % n for n in numbers)
    values = b""
    heads = []
    for n in numbers:
        for _ in range(2):
            heads.append(b"%d %d" % (n, len(values)))
            values += b"(same) "
    head = b" ".join(heads) + b"\n"
    data = head + values
    pdf = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for number, text in enumerate([catalog] + PAGE, start=1):
        offsets[number] = len(pdf)
        pdf += b"%d 0 obj\n%s\nendobj\n" % (number, text)
    offsets[stream_number] = len(pdf)
    pdf += b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d >>\nstream\n" % (
        stream_number, 2 * count, len(head), len(data))
    pdf += data + b"\nendstream\nendobj\n"
    offsets[xref_number] = len(pdf)
    table = bytearray(b"\x00\x00\x00\x00\x00\xff\xff")
    for number in range(1, xref_number + 1):
        if number in offsets:
            table += b"\x01" + offsets[number].to_bytes(4, "big") + b"\x00\x00"
        else:
            table += b"\x02" + stream_number.to_bytes(4, "big") + (2 * (number - first)).to_bytes(2, "big")
    pdf += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n" % (
        xref_number, xref_number + 1, len(table))
    pdf += table + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % offsets[xref_number]
    with open(out, "wb") as f:
        f.write(pdf)


if __name__ == "__main__":
    {"trailers": trailers, "listed": listed}[sys.argv[1]](sys.argv[2])
