#!/usr/bin/env python3
"""Signed and certified one-page documents whose reading is the question, signed with openssl
over the whole file but the signature's value, for bench/reading_verdicts.sh:

  reading_verdicts.py CERT_PEM KEY_PEM OUT_DIR

writes into OUT_DIR:
  field-in-broken-stream.pdf   the signature field kept in an object stream without /N, read
                               after an object nothing refers to (qpdf's note names that object)
  field-in-sound-stream.pdf    the same with /N
  catalog-listed-twice.pdf     an object stream listing the catalog twice: first certified
                               (/P 1, where the cross-reference index points), then plain
  two-trailers.pdf             a damaged file whose first trailer names a plain catalog and the
                               last a certified one
  two-trailers-passed-over.pdf the same, with bytes after the certified catalog's value
  catalog-defined-twice.pdf    a damaged file defining the catalog twice, certified then plain
  page-only.pdf                a /P 1 certification whose widget only the page's /Annots names
  page-only-empty.pdf          the same, the catalog's /AcroForm and /Perms empty objects
  page-only-null.pdf           the same, /AcroForm null and /Perms << /DocMDP null >>
"""
import os
import struct
import subprocess
import sys
import tempfile

RESERVED = 8192
ZEROS = b"0" * (2 * RESERVED)
RANGE = b"[0 0000000000 0000000000 0000000000]"
PAGES = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"


def page(annots=b""):
    return b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << >>" + annots + b" >>"


def field(value):
    return b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature) /V %d 0 R /Rect [0 0 0 0] /F 132 /P 3 0 R >>" % value


def signed_catalog(field_number, certification=0):
    perms = b" /Perms << /DocMDP %d 0 R >>" % certification if certification else b""
    return b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [%d 0 R] /SigFlags 3 >>%s >>" % (field_number, perms)


PLAIN_CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"


def signature(certified):
    reference = (b" /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams "
                 b"<< /Type /TransformParams /P 1 /V /1.2 >> >>]") if certified else b""
    return (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:20240101000000Z)" + reference +
            b" /ByteRange " + RANGE + b" /Contents <" + ZEROS + b"> >>")


def obj(number, value):
    return b"%d 0 obj\n%s\nendobj\n" % (number, value)


def classic(values):
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for number, value in enumerate(values, 1):
        offsets.append(len(out))
        out += obj(number, value)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(values) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    return out + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(values) + 1, xref)


def rebuilt(texts, trailers):
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n" + b"".join(texts)
    out += b"".join(b"trailer\n" + t + b"\n" for t in trailers)
    return out + b"startxref\n999999\n%%EOF\n"


def xref_stream(objects):
    """objects: (number, value) written whole, or (number, [(number, value)...], counted) an object
    stream; in their order, then a cross-reference stream."""
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    rows = {}
    for item in objects:
        number = item[0]
        rows[number] = (1, len(out), 0)
        if isinstance(item[1], bytes):
            out += obj(number, item[1])
            continue
        listed, counted = item[1], item[2]
        heads, body = b"", b""
        for i, (member, value) in enumerate(listed):
            heads += b"%d %d " % (member, len(body))
            rows.setdefault(member, (2, number, i))
            body += value + b"\n"
        count = b"/N %d " % len(listed) if counted else b""
        out += b"%d 0 obj\n<< /Type /ObjStm %s/First %d /Length %d >>\nstream\n%s%s\nendstream\nendobj\n" % (
            number, count, len(heads), len(heads) + len(body), heads, body)
    last = max(rows) + 1
    rows[last] = (1, len(out), 0)
    table = b"\x00\x00\x00\x00\x00\xff\xff" + b"".join(
        struct.pack(">BIH", *rows.get(n, (0, 0, 0))) for n in range(1, last + 1))
    out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n" % (
        last, last + 1, len(table))
    return out + table + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % rows[last][1]


def signed(pdf, cert, key):
    start = pdf.index(b"/Contents <" + ZEROS) + 10
    end = start + len(ZEROS) + 2
    pdf = pdf.replace(RANGE, b"[0 %010d %010d %010d]" % (start, end, len(pdf) - end), 1)
    with tempfile.NamedTemporaryFile() as covered:
        covered.write(pdf[:start] + pdf[end:])
        covered.flush()
        der = subprocess.run(["openssl", "cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256", "-signer", cert,
                              "-inkey", key, "-in", covered.name], capture_output=True, check=True).stdout
    value = der.hex().encode()
    return pdf[:start + 1] + value + pdf[start + 1 + len(value):]


def documents():
    certified_catalog = signed_catalog(4, 5)
    yield "field-in-broken-stream", xref_stream([
        (1, signed_catalog(7)), (2, PAGES), (3, page(b" /Annots [7 0 R]")), (4, signature(False)),
        (5, [(7, field(4))], False), (6, b"<< /Unused true >>")])
    yield "field-in-sound-stream", xref_stream([
        (1, signed_catalog(7)), (2, PAGES), (3, page(b" /Annots [7 0 R]")), (4, signature(False)),
        (5, [(7, field(4))], True), (6, b"<< /Unused true >>")])
    yield "catalog-listed-twice", xref_stream([
        (2, PAGES), (3, page()), (4, field(5)), (5, signature(True)),
        (6, [(1, certified_catalog), (1, PLAIN_CATALOG)], True)])
    for name, extra in (("two-trailers", b""), ("two-trailers-passed-over", b" /Rotate 90")):
        yield name, rebuilt([obj(1, PLAIN_CATALOG), obj(2, PAGES), obj(3, page()), obj(4, field(5)),
                             obj(5, signature(True)), obj(6, certified_catalog + extra)],
                            [b"<< /Size 7 /Root 1 0 R >>", b"<< /Size 7 /Root 6 0 R >>"])
    yield "catalog-defined-twice", rebuilt([obj(1, certified_catalog), obj(2, PAGES), obj(3, page()), obj(4, field(5)),
                                            obj(5, signature(True)), obj(1, PLAIN_CATALOG)],
                                           [b"<< /Size 6 /Root 1 0 R >>"])
    for name, catalog_extra, more in (("page-only", b"", []),
                                      ("page-only-empty", b" /AcroForm 6 0 R /Perms 7 0 R", [b"", b""]),
                                      ("page-only-null", b" /AcroForm null /Perms << /DocMDP null >>", [])):
        yield name, classic([b"<< /Type /Catalog /Pages 2 0 R" + catalog_extra + b" >>", PAGES,
                             page(b" /Annots [4 0 R]"), field(5), signature(True)] + more)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    cert, key, out = sys.argv[1:]
    for name, pdf in documents():
        with open(os.path.join(out, name + ".pdf"), "wb") as f:
            f.write(signed(pdf, cert, key))


if __name__ == "__main__":
    main()
