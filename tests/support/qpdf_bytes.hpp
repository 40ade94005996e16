#pragma once
// A document made with qpdf's API, written to memory with a fixed /ID so that equal documents
// give equal bytes.
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace norvanta::test_support {

inline std::string QpdfBytes(QPDF& q) {
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setStaticID(true);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace norvanta::test_support
