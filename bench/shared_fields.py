#!/usr/bin/env python3
"""A form whose fields share one subtree under many parents, for the bench of the signature walk.

  shared_fields.py OUT [FIELDS]
      a one-page document of FIELDS (default 4000) fields: half of them parents in the form's
      /Fields, each of a field type of its own (/T0, /T1, ...), all with the same kid, a field of no
      type whose kids are the other half, widgets on the page (its /Annots); no field holds a
      value, so a reader that looks for signatures walks it all.
"""
import sys

from duplicated_keys import pdf_of


def document(fields):
    parents = fields // 2
    leaves = fields - parents - 1  # the shared node is one of the fields
    first_parent, shared, first_leaf = 4, 4 + parents, 5 + parents
    parent_refs = b" ".join(b"%d 0 R" % (first_parent + i) for i in range(parents))
    leaf_refs = b" ".join(b"%d 0 R" % (first_leaf + i) for i in range(leaves))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + parent_refs + b"] >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Annots [" + leaf_refs + b"] >>",
    ]
    objects += [b"<< /FT /T%d /T (p%d) /Kids [%d 0 R] >>" % (i, i, shared) for i in range(parents)]
    objects.append(b"<< /T (shared) /Parent %d 0 R /Kids [" % first_parent + leaf_refs + b"] >>")
    objects += [
        b"<< /Type /Annot /Subtype /Widget /T (l%d) /Parent %d 0 R /Rect [0 0 1 1] /P 3 0 R >>" % (i, shared)
        for i in range(leaves)
    ]
    return pdf_of(objects)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(document(int(sys.argv[2]) if len(sys.argv) == 3 else 4000))


if __name__ == "__main__":
    main()
