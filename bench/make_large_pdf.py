#!/usr/bin/env python3
# A large PDF for the benchmarks: PAGES pages, each showing one incompressible (random,
# unfiltered) 320x416 RGB image, about 0.4 MB a page; with --image-bytes, an image of about that
# many bytes a page instead (a row of 1,024 pixels, or fewer for a small image).
#
#   make_large_pdf.py [--image-bytes BYTES] OUTPUT PAGES [DOCUMENT_OPTIONS_JSON]
import os, sys
args = sys.argv[1:]
image_bytes = None
if args[:1] == ["--image-bytes"]:
    image_bytes, args = int(args[1]), args[2:]
path, pages = args[0], int(args[1])
# An optional third argument: a text stored as /NorvantaDocumentOptions in the /Info dictionary.
info = args[2].encode() if len(args) > 2 else None
width, height = 320, 416
if image_bytes is not None:
    width = min(1024, max(1, image_bytes // 3))
    height = max(1, image_bytes // (3 * width))
offsets = {}
with open(path, "wb") as f:
    def obj(num, body, stream=None):
        offsets[num] = f.tell()
        f.write(b"%d 0 obj\n" % num)
        if stream is None:
            f.write(body + b"\nendobj\n")
        else:
            f.write(body + b"\nstream\n" + stream + b"\nendstream\nendobj\n")
    f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    kids = b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(pages))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, kids))
    for i in range(pages):
        page, content, image = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
        obj(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 320 416]"
                  b" /Resources << /XObject << /Im %d 0 R >> >> /Contents %d 0 R >>"
            % (image, content))
        draw = b"q 320 0 0 416 0 0 cm /Im Do Q"
        obj(content, b"<< /Length %d >>" % len(draw), draw)
        data = os.urandom(width * height * 3)
        obj(image, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d"
                   b" /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length %d >>"
            % (width, height, len(data)), data)
    count = 3 + 3 * pages
    trailer = b"/Size %d /Root 1 0 R" % (count + (1 if info else 0))
    if info:
        literal = info.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
        obj(count, b"<< /NorvantaDocumentOptions (" + literal + b") >>")
        trailer += b" /Info %d 0 R" % count
        count += 1
    xref = f.tell()
    f.write(b"xref\n0 %d\n0000000000 65535 f \n" % count)
    for num in range(1, count):
        f.write(b"%010d 00000 n \n" % offsets[num])
    f.write(b"trailer\n<< " + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref)
