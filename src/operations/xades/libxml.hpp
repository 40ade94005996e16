#pragma once
// The XML sealing's one way into libxml2: parser set-up, the safe parse, and error capture.
// Only the sources under operations/xades include it.
#include <cstddef>
#include <string>
#include <string_view>

#include "operations/xades/document.hpp"
#include "platform/result/result.hpp"

struct _xmlError;

namespace norvanta::xades::detail {

inline constexpr std::string_view kNoRootElement = "xades: document has no root element";

// Parses XML text into a tree with network access, DTD loading and entity substitution off
// (see Read). Parse failures read "xades: line N: <libxml2's message>".
Result<XmlDocPtr> ParseXml(std::string_view text);

// Collects the messages libxml2 reports on this thread while it lives (instead of printing
// them to standard error) and restores the previous handler when it ends.
class XmlErrorCapture {
 public:
  XmlErrorCapture();
  ~XmlErrorCapture();
  XmlErrorCapture(const XmlErrorCapture&) = delete;
  XmlErrorCapture& operator=(const XmlErrorCapture&) = delete;

  // The first error of the highest level seen, "line N: message" when it has a line; empty
  // when none was reported.
  const std::string& Message() const { return message_; }

  void Record(int level, int line, std::string_view message);

 private:
  using Handler = void (*)(void*, _xmlError*);
  Handler previous_handler_;
  void* previous_context_;
  int level_ = 0;
  std::string message_;
};

}  // namespace norvanta::xades::detail
