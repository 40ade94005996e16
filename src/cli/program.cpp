#include "cli/program.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "cli/command/parser.hpp"
#include "cli/command_tree.hpp"
#include "cli/run_settings.hpp"
#include "cli/startup.hpp"
#include "operations/erx/event_certificates.hpp"
#include "pdf/fetch/http_resource_fetcher.hpp"
#include "pdf/resources/external_resource.hpp"
#include "platform/errors/error.hpp"
#include "platform/files/pending_files.hpp"
#include "platform/json/encode.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::cli {

void PrintCommandError(const Err& error, std::ostream& out) {
  // Only an Error returned as such is written as JSON; a wrapped one shows the wrapper's text.
  if (const auto* structured = error.Get<errors::Error>()) {
    auto text = json::Encode(structured->Json(), json::EncodeOptions{.escape_html = true, .indent = 2});
    out << (text ? *text : text.error().Text()) << "\n";
  } else {
    out << logs::VisibleText(error.Text()) << "\n";
  }
  out.flush();
}

int Execute(const Args& args, const Environment& env, std::ostream& out, std::ostream& err,
            const TreeExtension& extend) {
  // The built-in partner intermediate certificate is parsed once, before any command runs; a
  // build whose certificate does not parse does not start.
  if (auto loaded = operations::erx::LoadPartnerIntermediate(); !loaded) {
    err << "built-in partner intermediate certificate: " << loaded.error().Text() << "\n";
    return 1;
  }
  // An interrupted run leaves no temporary output behind.
  files::RemovePendingFilesOnInterrupt();
  // Brand resources and signature images named by an address are fetched over http(s), from
  // the origins ALLOWED_EXTERNAL_RESOURCE_ORIGIN lists (from public addresses when it lists none).
  pdf::fetch::InstallHttpResources(env.Get(pdf::resources::kAllowedOriginVariable));
  RunSettings settings;
  std::unique_ptr<Command> root = NewRootCommand(settings);
  Status added = AddCommands(*root, settings, env);
  if (added && extend) added = extend(*root, settings);
  if (added) added = CheckCommandBodies(*root);
  if (!added) {
    err << added.error().Text() << "\n";
    return 1;
  }
  Parser parser(*root);
  parser.OnInitialize([&](const Context& ctx) { return initConfig(ctx, settings, env, err); });
  parser.OnInitialize([&](const Context&) -> Status {
    auto flush = NV_TRY(initLogger(settings, env, err, err));
    if (flush) parser.OnFinalize(flush);
    return {};
  });

  auto ctx = tracing::UpdateTraceContext(Context());
  if (!ctx) {
    logs::Error(Context(), "Unable to set tracecontext", {{"error", ctx.error()}});
    return kNoTraceContextStatus;
  }
  Status result = parser.Execute(*ctx, args, out, err);
  // The run's logger writes to `err`, which need not outlive this call.
  logs::ResetDefault();
  if (result) return 0;
  if (const auto* exit = errors::As<ExitRequest>(result.error())) return exit->status;
  PrintCommandError(result.error(), out);
  return 1;
}

}  // namespace norvanta::cli
