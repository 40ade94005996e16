// Processes one PDF file the way documents are processed for registration (metadata, flattened
// form, full rewrite with RC4 encryption) and writes the result to a file. Used by rewrite.sh,
// which measures its time and memory.
//
//   rewrite_driver INPUT OUTPUT
#include <cstdio>
#include <fstream>

#include "pdf/writer/processed_document.hpp"
#include "platform/context/context.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  auto processed = norvanta::pdf::writer::AddMetadata(norvanta::Context(), in, "", "");
  if (!processed) {
    std::fprintf(stderr, "%s\n", processed.error().Text().c_str());
    return 1;
  }
  in.close();
  std::ofstream out(argv[2], std::ios::binary);
  out << processed->Document.rdbuf();
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
