#!/usr/bin/env python3
# A document bomb: a valid one-page PDF whose one form field has /Kids of KIDS small direct
# dictionaries (<</T(w)>>). Written plainly (--plain) it takes 9 bytes a kid; put into a
# compressed object stream by qpdf (--object-streams=generate --compress-streams=y), a million
# kids take about 26 KB, and a reader that builds its objects holds some 600 bytes for each. The
# end-to-end tests, the fuzz seeds and bench/document_bomb.sh make theirs with it.
#
#   form_bomb.py OUTPUT [KIDS] [--plain]      (KIDS: 1000000 when not given)
import subprocess, sys, tempfile

args = [a for a in sys.argv[1:] if a != "--plain"]
if not args:
    sys.exit("usage: form_bomb.py OUTPUT [KIDS] [--plain]")
out = args[0]
kids = int(args[1]) if len(args) > 1 else 1000000
objects = [
    b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
    b"<< /T (bomb) /Kids [" + b"<</T(w)>>" * kids + b"] >>",
]
pdf = bytearray(b"%PDF-1.7\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n%s\nendobj\n" % (number, body)
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
pdf += b"".join(b"%010d 00000 n \n" % at for at in offsets)
pdf += b"trailer << /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
if "--plain" in sys.argv[1:]:
    with open(out, "wb") as f:
        f.write(pdf)
    sys.exit(0)
with tempfile.NamedTemporaryFile(suffix=".pdf") as plain:
    plain.write(pdf)
    plain.flush()
    subprocess.run(["qpdf", "--object-streams=generate", "--compress-streams=y", plain.name, out], check=True)
