// Processes one PDF file the way documents are processed for registration (metadata, flattened
// form, full rewrite with RC4 encryption), reading the input file and writing the result to a
// file as the rewrite goes. Used by rewrite.sh,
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
  std::ofstream out(argv[2], std::ios::binary);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  auto keys = norvanta::pdf::writer::AddMetadataTo(norvanta::Context(), in, "", "", out);
  if (!keys) {
    std::fprintf(stderr, "%s\n", keys.error().Text().c_str());
    return 1;
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
