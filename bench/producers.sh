#!/usr/bin/env bash
# Documents of other producers are read as before: makes documents with what Debian's packages
# produce and runs every command that judges signatures or writes a document on each, through
# the built program against the service stand-in (bench/register_driver serve):
#   has-pades-signatures, prepare, prepare --scope sign, sign, seal.
# Every output is checked with qpdf --check (no warning the input did not already have) and
# pdfsig (every signature valid). Producers whose tool is not installed are skipped and named;
# the script installs nothing (see the list below for the Debian packages).
#
#   bench/producers.sh BUILD_DIR          (UXM=path: another build; BEFORE=path: a build to
#                                          compare with, run on the same documents)
#
# BUILD_DIR holds bench/register_driver (configure with -DNORVANTA_BENCH=ON -DNORVANTA_TESTS=ON).
# Prints one line per document and command ("ok", or the refusal) and, with BEFORE, the lines
# where the two builds answer differently; ends with the counts.
#
# Besides them, every PDF the installed packages ship under /usr/share/doc and matplotlib's icons.
# Producers and their Debian packages: Ghostscript at four compatibility levels and PDF/A-2b
# (ghostscript), cairo (python3-cairo) and pdftocairo (poppler-utils), qpdf's object streams,
# linearized, QDF, AES-256, AES-128 and RC4 forms (qpdf), img2pdf (img2pdf), LibreOffice with
# PDF/A and tagged output (libreoffice-writer-nogui), wkhtmltopdf, WeasyPrint (weasyprint),
# ReportLab (python3-reportlab), matplotlib (python3-matplotlib), mutool (mupdf-tools), pdftk
# (pdftk-java), podofo (libpodofo-utils), gropdf (groff).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/measure.sh"
before=${BEFORE:-}
require_driver "$uxm"
require_tools qpdf pdfsig openssl python3 gs
start_stand_in "$build"
docs=$work/docs
mkdir -p "$docs" "$work/src"
py=/usr/bin/python3  # Debian's, for the python3-* packages
skipped=()
have() { command -v "$1" >/dev/null 2>&1; }
pymod() { "$py" -c "import $1" 2>/dev/null; }

# ---- Sources ----
cat >"$work/src/page.ps" <<'PS'
%!PS
/Helvetica findfont 18 scalefont setfont
72 720 moveto (A page of text, a shape and an image) show
/Times-Roman findfont 11 scalefont setfont
72 700 moveto (Lorem ipsum dolor sit amet, consectetur adipiscing elit.) show
0.2 0.4 0.8 setrgbcolor 72 500 moveto 300 500 lineto 300 650 lineto closepath fill
gsave 72 300 translate 144 144 scale 8 8 8 [8 0 0 -8 0 8]
{<00ff00ff00ff00ffff00ff00ff00ff00>} image grestore
showpage
/Helvetica findfont 14 scalefont setfont
72 720 moveto (Second page) show showpage
PS
cat >"$work/src/page.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>Producer</title>
<style>body{font-family:sans-serif} td{border:1px solid #333;padding:4px}</style></head>
<body><h1>Invoice</h1><p>Grüße aus Zürich — a paragraph with <a href="https://example.org">a link</a>.</p>
<table><tr><td>Item</td><td>Amount</td></tr><tr><td>Work</td><td>100.00</td></tr></table></body></html>
HTML
printf 'A letter\n\nDear reader,\n\nthis text was written as plain text and converted.\n' >"$work/src/letter.txt"
"$py" - "$work/src/image.png" <<'PY'
import sys, zlib, struct
w, h = 64, 48
rows = b"".join(b"\x00" + bytes(v for x in range(w) for v in (x * 4 % 256, y * 5 % 256, 128)) for y in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

# ---- Documents ----
for level in 1.3 1.4 1.5 1.7; do
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=$level -o "$docs/gs-$level.pdf" "$work/src/page.ps"
done
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dPDFA=2 -dPDFACompatibilityPolicy=1 -sColorConversionStrategy=RGB \
  -o "$docs/gs-pdfa2b.pdf" "$work/src/page.ps" 2>/dev/null || skipped+=("gs PDF/A")
base=$docs/gs-1.7.pdf
qpdf --object-streams=generate "$base" "$docs/qpdf-objstm.pdf"
qpdf --linearize "$base" "$docs/qpdf-linearized.pdf"
qpdf --qdf "$base" "$docs/qpdf-qdf.pdf"
qpdf --encrypt "" owner 256 -- "$base" "$docs/qpdf-aes256.pdf"
qpdf --encrypt "" owner 128 --use-aes=y -- "$base" "$docs/qpdf-aes128.pdf"
qpdf --allow-weak-crypto --encrypt "" owner 128 --use-aes=n -- "$base" "$docs/qpdf-rc4.pdf"
qpdf --object-streams=generate --linearize "$base" "$docs/qpdf-objstm-linearized.pdf"
if have pdftocairo; then pdftocairo -pdf "$base" "$docs/pdftocairo.pdf"; else skipped+=(pdftocairo); fi
if pymod cairo; then
  "$py" - "$docs/pycairo.pdf" <<'PY'
import sys, cairo
s = cairo.PDFSurface(sys.argv[1], 595, 842); c = cairo.Context(s)
c.select_font_face("Sans"); c.set_font_size(18); c.move_to(72, 72); c.show_text("Drawn with cairo: Grüße")
c.rectangle(72, 120, 200, 100); c.set_source_rgb(0.8, 0.2, 0.2); c.fill(); c.show_page()
c.move_to(72, 72); c.show_text("Page two"); s.finish()
PY
else skipped+=("cairo (python3-cairo)"); fi
if have img2pdf; then img2pdf "$work/src/image.png" -o "$docs/img2pdf.pdf"; else skipped+=(img2pdf); fi
if have soffice; then
  soffice --headless --convert-to pdf --outdir "$work/lo" "$work/src/page.html" >/dev/null 2>&1 &&
    mv "$work/lo/page.pdf" "$docs/libreoffice.pdf" || skipped+=("libreoffice")
  soffice --headless --convert-to 'pdf:writer_pdf_Export:{"SelectPdfVersion":{"type":"long","value":"2"},"UseTaggedPDF":{"type":"boolean","value":"true"}}' \
    --outdir "$work/lo" "$work/src/letter.txt" >/dev/null 2>&1 &&
    mv "$work/lo/letter.pdf" "$docs/libreoffice-pdfa-tagged.pdf" || skipped+=("libreoffice PDF/A")
else skipped+=("LibreOffice (libreoffice-writer-nogui)"); fi
if have wkhtmltopdf; then wkhtmltopdf -q "$work/src/page.html" "$docs/wkhtmltopdf.pdf" 2>/dev/null || skipped+=(wkhtmltopdf); else skipped+=(wkhtmltopdf); fi
if have weasyprint; then weasyprint -q "$work/src/page.html" "$docs/weasyprint.pdf" 2>/dev/null || skipped+=(weasyprint); else skipped+=(weasyprint); fi
if pymod reportlab; then
  "$py" - "$docs/reportlab.pdf" <<'PY'
import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1]); c.setFont("Helvetica", 14); c.drawString(72, 750, "ReportLab page")
c.rect(72, 600, 200, 100, fill=1); c.showPage(); c.drawString(72, 750, "Page two"); c.save()
PY
else skipped+=("ReportLab (python3-reportlab)"); fi
if pymod matplotlib; then
  MPLBACKEND=pdf "$py" - "$docs/matplotlib.pdf" <<'PY'
import sys
import matplotlib.pyplot as plt
plt.plot([1, 2, 3], [2, 1, 3]); plt.title("A chart"); plt.savefig(sys.argv[1])
PY
else skipped+=("matplotlib (python3-matplotlib)"); fi
if have mutool; then
  mutool clean -gggg "$base" "$docs/mutool-clean.pdf" >/dev/null
  printf '%%%%MediaBox 0 0 300 300\n%%%%Font Tm Times-Roman\nBT /Tm 14 Tf 20 250 Td (mutool) Tj ET\n0 0 1 rg 20 20 100 100 re f\n' >"$work/src/page.txt"
  mutool create -o "$docs/mutool-create.pdf" "$work/src/page.txt" >/dev/null
else skipped+=("mutool (mupdf-tools)"); fi
if have pdftk; then
  pdftk "$base" cat output "$docs/pdftk-cat.pdf" >/dev/null
  pdftk "$base" output "$docs/pdftk-uncompress.pdf" uncompress >/dev/null
else skipped+=("pdftk (pdftk-java)"); fi
if have podofouncompress; then podofouncompress "$base" "$docs/podofo-uncompress.pdf" >/dev/null 2>&1; else skipped+=("podofo (libpodofo-utils)"); fi
if have groff && groff -Tpdf -v >/dev/null 2>&1; then
  printf '.TH SAMPLE 1\n.SH NAME\nsample \\- a page made by gropdf\n.SH DESCRIPTION\nSome text.\n' | groff -man -Tpdf >"$docs/gropdf.pdf"
else skipped+=("gropdf (groff)"); fi
# The documents Debian's packages ship, as installed (manuals, examples, icons), made by the
# producers of their authors.
while IFS= read -r -d '' shipped; do
  name=shipped-$(basename "${shipped%.gz}" .pdf)
  [[ -e $docs/$name.pdf ]] && name=$name-$(dirname "$shipped" | tr / - | tail -c 20)
  case $shipped in *.gz) gzip -dc "$shipped" >"$docs/$name.pdf" ;; *) cp "$shipped" "$docs/$name.pdf" ;; esac
done < <(find /usr/share/doc /usr/share/matplotlib \( -name '*.pdf' -o -name '*.pdf.gz' \) -print0 2>/dev/null)
count=$(ls "$docs" | wc -l)
echo "documents: $count from $(ls "$docs" | sed 's/-.*//;s/\.pdf//' | sort -u | wc -l) producers; skipped: ${skipped[*]:-none}"

# ---- Commands ----
# qpdf's warnings about a file, without its name.
notes() { qpdf --check "$1" 2>&1 | grep '^WARNING' | sed "s|$1||" | sort -u || true; }
# run PROGRAM DOC WORDS...: prints "ok" (with the output's checks), or the first line of the
# refusal.
run() {
  local program=$1 doc=$2
  shift 2
  local out=$work/out.pdf
  rm -f "$out"
  local answer status=0
  if [[ $1 == has-pades-signatures ]]; then
    answer=$("$program" "$@" "$doc" --api "$api" --api-key bench 2>/dev/null) || status=$?
    ((status == 0)) && echo "$answer" || echo "refused: $(head -n 1 <<<"$answer")"
    return
  fi
  answer=$("$program" "$@" "$doc" -o "$out" --api "$api" --api-key bench 2>/dev/null) || status=$?
  if ((status != 0)); then
    echo "refused: $(head -n 1 <<<"$answer")"
    return
  fi
  local new checked signatures valid
  new=$(comm -13 <(notes "$doc") <(notes "$out") | wc -l)
  checked=$(qpdf --check "$out" >/dev/null 2>&1 && echo clean || echo "qpdf status $?")
  signatures=$(pdfsig "$out" 2>/dev/null | grep -c '^Signature #' || true)
  valid=$(pdfsig "$out" 2>/dev/null | grep -c 'Signature is Valid' || true)
  echo "ok (qpdf: $checked, $new new notes; signatures valid: $valid of $signatures)"
}
commands=("has-pades-signatures" "prepare" "prepare --scope sign" "sign" "seal")
bad=0 differ=0 runs=0
for doc in "$docs"/*.pdf; do
  name=$(basename "$doc" .pdf)
  for command in "${commands[@]}"; do
    # shellcheck disable=SC2086
    after=$(run "$uxm" "$doc" $command)
    runs=$((runs + 1))
    printf '%-28s %-22s %s\n' "$name" "$command" "$after"
    case $after in
      true | false) ;;
      "ok (qpdf: clean, 0 new notes; signatures valid: "*) [[ $after =~ valid:\ ([0-9]+)\ of\ ([0-9]+) ]] &&
        [[ ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]] || bad=$((bad + 1)) ;;
      *) bad=$((bad + 1)) ;;
    esac
    if [[ -n $before ]]; then
      # shellcheck disable=SC2086
      was=$(run "$before" "$doc" $command)
      if [[ $was != "$after" ]]; then
        differ=$((differ + 1))
        printf '%-28s %-22s before: %s\n' "" "" "$was"
      fi
    fi
  done
done
echo "$runs runs on $count documents: $bad not read and written soundly${before:+; $differ answered otherwise by $before}"
