// A program of its own that reports a library that cannot be loaded as uxm does
// (util::ReportLoadFailuresAs): it gathers a result for standard output first, as a command does
// when its output is a pipe or a file, then makes its first call into a library whose own
// dependency is broken.
#include <iostream>

#include "platform/util/deferred_libraries.hpp"
#include "platform/util/standard_streams.hpp"

extern "C" int needs_dependency_answer();

int main() {
  if (!norvanta::util::TakeStandardStreams()) return 1;
  norvanta::util::ReportLoadFailuresAs("report_probe");
  std::cout << "the result gathered before the call\n";
  std::cout << needs_dependency_answer() << "\n";
  return 0;
}
