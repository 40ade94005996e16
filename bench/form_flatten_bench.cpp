// Flattening large forms before signing (both appearance passes: the filter's check and the
// drawing), on documents opened from their bytes:
//  - a multi-line text field holding 320 KB of words, in a fitted font on a page-sized field
//    and in a 0.25 pt font on a 14400 pt wide field (lines of about 100,000 characters);
//  - a text field with 80,000 widget kids held directly in its /Kids.
// Opening the document is not timed.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/form/form_flattening.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "platform/context/context.hpp"

namespace {

using norvanta::Context;
namespace syntax = norvanta::pdf::syntax;

QPDFObjectHandle Rect(double llx, double lly, double urx, double ury) {
  return QPDFObjectHandle::newArray({QPDFObjectHandle::newReal(llx, 2), QPDFObjectHandle::newReal(lly, 2),
                                     QPDFObjectHandle::newReal(urx, 2), QPDFObjectHandle::newReal(ury, 2)});
}

// A one-page document whose form holds `field` (a new indirect object, listed in /Fields and,
// when it is a widget itself, in the page's /Annots).
std::string FormDocument(QPDFObjectHandle field) {
  QPDF q;
  q.emptyPDF();
  QPDFObjectHandle page = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> /Annots [] >>"));
  QPDFPageDocumentHelper(q).addPage(page, false);
  field = q.makeIndirectObject(field);
  if (field.hasKey("/Rect")) {
    field.replaceKey("/P", page);
    page.getKey("/Annots").appendItem(field);
  }
  QPDFObjectHandle acroform = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Fields [] /DA (/Helv 0 Tf 0 g) >>"));
  acroform.getKey("/Fields").appendItem(field);
  q.getRoot().replaceKey("/AcroForm", acroform);
  QPDFWriter w(q);
  w.setOutputMemory();
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string LongTextField(QPDFObjectHandle rect, const std::string& da) {
  std::string value;
  while (value.size() < 320 * 1024) value += "Lorem ipsum dolor sit amet, consectetur ";
  QPDFObjectHandle field =
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /F 4 /FT /Tx /T (long) /Ff 4096 >>");
  field.replaceKey("/Rect", rect);
  field.replaceKey("/DA", QPDFObjectHandle::newString(da));
  field.replaceKey("/V", QPDFObjectHandle::newString(value));
  return FormDocument(field);
}

std::string ManyDirectKids() {
  QPDFObjectHandle field = QPDFObjectHandle::parse("<< /FT /Tx /T (many) /V (value) /Kids [] >>");
  QPDFObjectHandle kids = field.getKey("/Kids");
  for (int i = 0; i < 80000; ++i) {
    QPDFObjectHandle widget = QPDFObjectHandle::newDictionary();
    widget.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    widget.replaceKey("/Rect", Rect(0, 0, 100, 20));
    kids.appendItem(widget);
  }
  return FormDocument(field);
}

void FlattenForSigning(benchmark::State& state, const std::string& pdf) {
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = syntax::Document::Open(Context(), pdf);
    if (!doc) {
      state.SkipWithError(doc.error().Text().c_str());
      break;
    }
    syntax::IncrementalUpdate update(*doc);
    state.ResumeTiming();
    auto flattened = norvanta::pdf::form::flattenFormFieldsForSigning(Context(), *doc, update);
    state.PauseTiming();
    if (!flattened) {
      state.SkipWithError(flattened.error().Text().c_str());
      break;
    }
    state.ResumeTiming();
  }
}

void BM_MultilineFieldFittedFont(benchmark::State& state) {
  static const std::string pdf = LongTextField(Rect(36, 36, 576, 756), "/Helv 0 Tf 0 g");
  FlattenForSigning(state, pdf);
}

void BM_MultilineFieldWideAndTiny(benchmark::State& state) {
  static const std::string pdf = LongTextField(Rect(0, 0, 14400, 700), "/Helv 0.25 Tf 0 g");
  FlattenForSigning(state, pdf);
}

void BM_DirectWidgetKids(benchmark::State& state) {
  static const std::string pdf = ManyDirectKids();
  FlattenForSigning(state, pdf);
}

BENCHMARK(BM_MultilineFieldFittedFont)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MultilineFieldWideAndTiny)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectWidgetKids)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
