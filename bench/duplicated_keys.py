#!/usr/bin/env python3
"""Documents whose dictionaries hold a key twice, for the bench of the duplicated-key check.

  duplicated_keys.py streams OUT [COUNT] [MIB]
      a one-page document whose catalog refers to COUNT (default 16) objects, each alone in a
      compressed object stream: a small dictionary holding one key twice, then MIB (default 64)
      MiB of blanks in the stream's data (about 64 KB compressed each);
  duplicated_keys.py keys OUT [COUNT] [SIZE]
      a one-page document whose catalog refers to COUNT (default 100000) objects of about SIZE
      (default 480) bytes each, every one a dictionary holding one key twice with the same value:
      a sound document qpdf notes COUNT times;
  duplicated_keys.py packed OUT [COUNT]
      a one-page document whose catalog refers to COUNT (default 16000) objects, all in one
      compressed object stream, every one "<< /A 1 /A 1 >>": a sound document qpdf notes COUNT
      times in the one step that reads the stream.
"""
import sys
import zlib


def pdf_of(objects, trailer_extra=b""):
    """Objects 1..n (their values) with a classic cross-reference table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, value in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + value + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, trailer_extra, xref)
    return bytes(out)


def page_objects(refs):
    """The catalog (naming `refs` under /Extra), the page tree and one page."""
    return [
        b"<< /Type /Catalog /Pages 2 0 R /Extra [" + b" ".join(b"%d 0 R" % r for r in refs) + b"] >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> >>",
    ]


def with_xref_stream(out, offsets, size, packed_in):
    """`out` closed by a cross-reference stream listing objects 1..size-1: those of `offsets` at
    their offsets, every other one in the object stream `packed_in(number)` gives (with its index
    there)."""
    rows = bytearray(b"\x00\x00\x00\x00\x00\xff\xff")
    for number in range(1, size):
        if number in offsets:
            rows += b"\x01" + offsets[number].to_bytes(4, "big") + b"\x00\x00"
        else:
            stream, index = packed_in(number)
            rows += b"\x02" + stream.to_bytes(4, "big") + index.to_bytes(2, "big")
    xref = len(out)
    rows += b"\x01" + xref.to_bytes(4, "big") + b"\x00\x00"
    out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n" % (
        size, size + 1, len(rows))
    out += rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def streams(count, mib):
    # Objects 4.. are the packed dictionaries, each followed by its object stream; a stream's
    # objects are listed in a cross-reference stream.
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    packed = [4 + 2 * i for i in range(count)]
    offsets = {}
    for number, value in enumerate(page_objects(packed), 1):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + value + b"\nendobj\n"
    blanks = b" " * (1 << 20)
    for member in packed:
        stream = member + 1
        header = b"%d 0 " % member
        body = header + b"<< /Key (same) /Key (same) >>"
        compressor = zlib.compressobj(9)
        data = compressor.compress(body)
        for _ in range(mib):
            data += compressor.compress(blanks)
        data += compressor.flush()
        offsets[stream] = len(out)
        out += b"%d 0 obj\n<< /Type /ObjStm /N 1 /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (
            stream, len(header), len(data))
        out += data + b"\nendstream\nendobj\n"
    # A packed dictionary is the first object of the stream that follows it.
    return with_xref_stream(out, offsets, 4 + 2 * count, lambda number: (number + 1, 0))


def packed(count):
    # Objects 4..3+count are the dictionaries, all in object stream 4+count.
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    members = list(range(4, 4 + count))
    offsets = {}
    for number, value in enumerate(page_objects(members), 1):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + value + b"\nendobj\n"
    body = b"<< /A 1 /A 1 >>\n"
    header = b" ".join(b"%d %d" % (member, i * len(body)) for i, member in enumerate(members)) + b"\n"
    data = zlib.compress(header + body * count, 9)
    stream = 4 + count
    offsets[stream] = len(out)
    out += b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (
        stream, count, len(header), len(data))
    out += data + b"\nendstream\nendobj\n"
    return with_xref_stream(out, offsets, stream + 1, lambda number: (stream, number - 4))


def keys(count, size):
    refs = list(range(4, 4 + count))
    filler = b"x" * max(0, size - 60)
    objects = page_objects(refs)
    for i in range(count):
        objects.append(b"<< /Pad (%s) /Key (%d) /Key (%d) >>" % (filler, i, i))
    return pdf_of(objects)


def main():
    kind, out = sys.argv[1], sys.argv[2]
    rest = [int(a) for a in sys.argv[3:]]
    if kind == "streams":
        data = streams(*(rest or [16, 64]))
    elif kind == "keys":
        data = keys(*(rest or [100000, 480]))
    elif kind == "packed":
        data = packed(*(rest or [16000]))
    else:
        sys.exit(__doc__)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
