// A program of its own that reports a library that cannot be loaded as uxm does
// (process::ReportLoadFailuresAs): it gathers a result for standard output first, as a command does
// when its output is a pipe or a file, then makes its first call into a library whose own
// dependency is broken.
#include <iostream>

#include "platform/files/standard_streams.hpp"
#include "platform/process/deferred_libraries.hpp"

extern "C" int needs_dependency_answer();

int main() {
  if (!norvanta::files::TakeStandardStreams()) return 1;
  norvanta::process::ReportLoadFailuresAs("report_probe");
  std::cout << "the result gathered before the call\n";
  std::cout << needs_dependency_answer() << "\n";
  return 0;
}
