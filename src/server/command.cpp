#include "server/command.hpp"
#include "server/stop_signal.hpp"

#include <memory>
#include <string>

#include "cli/command_tree.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/standard_error_queue.hpp"
#include "platform/process/exit_deadline.hpp"
#include "server/server.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

struct ServerFlags {
  std::string Port = kDefaultPort;
  std::uint64_t MaxBodyBytes = kDefaultMaxBodyBytes;
  std::uint64_t MaxConnections = kDefaultMaxConnections;
  std::uint64_t DocumentMemory = 0;
  std::uint64_t RequestDocumentBytes = kDefaultRequestDocumentBytes;
};

}  // namespace

Status AddCommands(cli::Command& root, operations::RunSettings& settings) {
  cli::Command* cmd = cli::FindPath(root, "server");
  if (cmd == nullptr) return Fail("command tree: no server command");
  auto flags = std::make_shared<ServerFlags>();
  cmd->Flags().String(&flags->Port, "port", 'p', kDefaultPort, "Port that will be used when starting the serve");
  // A value that would leave the server answering nothing, or refusing every body or document, is
  // refused at start.
  cli::FlagSet::NonZero(
      cmd->Flags().Bytes(
          &flags->MaxBodyBytes, "max-body-bytes", 0, kDefaultMaxBodyBytes,
          "Largest request body accepted, in bytes or with K, M or G; a longer body is refused with 413"),
      &flags->MaxBodyBytes, "0 would refuse every request body");
  cli::FlagSet::NonZero(
      cmd->Flags().Uint(&flags->MaxConnections, "max-connections", 0, kDefaultMaxConnections,
                        "Open connections served at most; a connection beyond is answered 503 and closed"),
      &flags->MaxConnections, "0 would leave the server answering no request");
  cmd->Flags().Bytes(&flags->DocumentMemory, "document-memory", 0, 0,
                     "Memory for everything the requests under way hold, in bytes or with K, M or G: each "
                     "document counted three times (as read and as the engine works on it), a service's answer "
                     "once with what its decoding holds, or all that the request allocates where that is more (a "
                     "one-page signing request takes about 3 MiB) (0: a quarter of the machine's memory, or of its "
                     "container's memory limit where that is smaller); a request beyond it is answered 503, one "
                     "that could never fit 413, each message naming the flag and its figure");
  cli::FlagSet::NonZero(
      cmd->Flags().Bytes(&flags->RequestDocumentBytes, "request-document-bytes", 0, kDefaultRequestDocumentBytes,
                         "Memory one request may hold in all, in bytes or with K, M or G, counted as for "
                         "--document-memory (a one-page signing request takes about 3 MiB); a request beyond it is "
                         "answered 413 with \"the request needs more memory than --request-document-bytes allows\" "
                         "and the figure"),
      &flags->RequestDocumentBytes, "0 would refuse every document");
  cmd->Run = [flags, &settings](const Context& ctx, cli::Command&, const cli::Args&) -> Status {
    auto services = NV_TRY(ServiceFactory::New(settings));
    ServerOptions options;
    options.Port = flags->Port;
    options.MaxBodyBytes = flags->MaxBodyBytes;
    options.MaxConnections = static_cast<std::size_t>(flags->MaxConnections);
    options.DocumentMemory = flags->DocumentMemory;
    options.RequestDocumentBytes = flags->RequestDocumentBytes;
    options.Verbosity = settings.Verbosity;
    options.ForwardClientIP = settings.ForwardClientIP;
    options.RealIPHeader = settings.RealIPHeader;
    options.TrustedProxies = settings.TrustedProxies;
    options.EPrescriptionEnabled = settings.EPrescriptionEnabled;
    options.Services = std::move(services);
    // The server never waits on its own records: a standard error that nobody drains holds no
    // request, no listener and no stop.
    logs::QueueStandardError();
    auto [run_ctx, cancel] = ctx.WithCancel();
    // From the signal on, the process ends within the stop's bound, whatever is left at its end
    // (the records still queued, the last remote log batch): their work ends by the exit deadline,
    // which keeps the rest of the bound for the process's own end.
    StopOnSignal stop([cancel](process::ExitClock::time_point signalled) {
      process::SetExitDeadline(signalled + kStopBound - kProcessEndTime);
      cancel();
    });
    return Run(run_ctx, options);
  };
  return {};
}

}  // namespace norvanta::server
