#pragma once
// The text handler: one line of key=value pairs per record, written whole (one write per line,
// serialised between tasks):
//   time=2024-05-01T10:00:00.000+02:00 level=INFO msg="hello world" k=v group.k=v
// Keys and values that hold a blank, "=", '"', control characters or are empty are written in
// double quotes with escapes; a missing value is written "<nil>".
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/logs/handler.hpp"

namespace norvanta::logs {

class TextHandler final : public Handler {
 public:
  // `out` must outlive the handler and every handler derived from it (std::cout, a test stream).
  explicit TextHandler(std::ostream& out, HandlerOptions options = {});

  bool Enabled(const Context& ctx, Level level) const override;
  Status Handle(const Context& ctx, const Record& record) override;
  HandlerPtr WithAttrs(const std::vector<Attr>& attrs) const override;
  HandlerPtr WithGroup(const std::string& name) const override;

  // The line (without line break) the handler writes for a record.
  std::string Format(const Record& record) const;
  // Only the attribute pairs (those of WithAttrs, then the given ones), blank-separated.
  std::string FormatAttrs(const std::vector<Attr>& attrs) const;

 private:
  struct Sink {
    std::ostream* out;
    std::mutex mu;
  };
  void AppendAttr(std::string& line, const std::string& prefix, const std::vector<std::string>& groups,
                  const Attr& attr) const;

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<const HandlerOptions> options_;
  std::string preformatted_;  // " k=v" pairs from WithAttrs
  std::string prefix_;        // "g1.g2." from WithGroup
  std::vector<std::string> groups_;
};

std::shared_ptr<TextHandler> NewTextHandler(std::ostream& out, HandlerOptions options = {});

}  // namespace norvanta::logs
