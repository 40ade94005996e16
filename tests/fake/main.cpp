// fake_norvanta: the fake Norvanta service as a process, for end-to-end tests.
//
//   fake_norvanta [SCRIPT.json] [JOURNAL.jsonl]
//
// Starts every base on an ephemeral loopback port, loads the routes of SCRIPT (format in
// fake/script.hpp), prints one line "NAME URL" per base (e.g. "api http://127.0.0.1:40123")
// and then an empty line, flushes, and serves until SIGTERM or SIGINT. With JOURNAL, every
// request is appended to that file as one JSON line as soon as it arrives.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>

#include "fake/fake_service.hpp"
#include "fake/script.hpp"

int main(int argc, char** argv) {
  using namespace norvanta::fake;
  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  FakeService service;
  if (argc > 1) {
    if (auto loaded = LoadScriptFile(service, argv[1]); !loaded) {
      std::cerr << "fake_norvanta: " << loaded.error().Text() << "\n";
      return 2;
    }
  }
  std::ofstream journal;
  if (argc > 2) {
    journal.open(argv[2], std::ios::binary | std::ios::app);
    if (!journal) {
      std::cerr << "fake_norvanta: cannot open journal " << argv[2] << "\n";
      return 2;
    }
    service.SetObserver([&journal](const Request& request) {
      journal << JournalLine(request) << '\n';
      journal.flush();
    });
  }
  for (Base base : service.Bases()) {
    std::cout << BaseName(base) << ' ' << service.Url(base) << '\n';
  }
  std::cout << std::endl;

  int signal = 0;
  sigwait(&stop_signals, &signal);
  service.Stop();
  return 0;
}
