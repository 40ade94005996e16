/*
 * Checks the logging layer from the text of a single line up to the process-wide default logger. A
 * Logger asks its handler whether a level is enabled and then hands it a record; the handlers here
 * write text, add attributes from the context, fan out to several others or just keep the record
 * for inspection. Most tests log into a string stream and compare the exact output, with the time
 * removed or matched by a pattern. The default logger and the line sink are shared by the whole
 * process, so tests that change them put them back before their local streams go away.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/errors/error.hpp"
#include "platform/logs/context_printing_handler.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/fanout_handler.hpp"
#include "platform/logs/legacy_logger.hpp"
#include "platform/logs/line_sink.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/logs/text_handler.hpp"
#include "platform/logs/trace_keys.hpp"
#include "platform/tracing/trace_context.hpp"

using namespace norvanta;
using namespace std::chrono_literals;

namespace {

// Returning no attribute removes it from the line. Dropping the time leaves output that can be
// compared as fixed text. The check for empty groups limits this to the top level: an attribute
// named "time" inside a group is kept.
logs::HandlerOptions NoTime(logs::Level level = logs::Level::Debug) {
  logs::HandlerOptions opts;
  opts.level = level;
  opts.replace_attr = [](const std::vector<std::string>& groups, const logs::Attr& a) -> std::optional<logs::Attr> {
    if (groups.empty() && a.key == "time") return std::nullopt;
    return a;
  };
  return opts;
}

// In the lines expected below, the second field appears as trace_id and the third as span_id.
const tracing::TraceContext kTrace{"00", "4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", "01"};

// The order of the keys given here is the order in which they are printed: span first, then trace.
std::shared_ptr<logs::ContextPrintingHandler> Console(std::ostream& out, logs::Level level = logs::Level::Debug) {
  return logs::NewContextPrintingHandler(logs::NewTextHandler(out, NoTime(level)),
                                         {logs::kSpanIDLogKey, logs::kTraceIDLogKey});
}

// A handler that records what reaches it.
class RecordingHandler final : public logs::Handler {
 public:
  explicit RecordingHandler(logs::Level level) : level_(level) {}
  // Levels are compared as numbers, so values between the named ones, such as LevelOf(2), are
  // ordered too.
  bool Enabled(const Context&, logs::Level l) const override { return static_cast<int>(l) >= static_cast<int>(level_); }
  // Stores whatever it is given without looking at the level, so a record below the level shows up
  // here if the caller failed to ask Enabled first. There is no lock: use it from one thread at a
  // time.
  Status Handle(const Context&, const logs::Record& r) override {
    records.push_back(r);
    return {};
  }
  // Deriving is not supported: a logger built on this handler must not be used with With or
  // WithGroup, because the result would have a null handler.
  logs::HandlerPtr WithAttrs(const std::vector<logs::Attr>&) const override { return nullptr; }
  logs::HandlerPtr WithGroup(const std::string&) const override { return nullptr; }
  std::vector<logs::Record> records;

 private:
  logs::Level level_;
};

TEST(LogsTextHandler, LineFormat) {
  std::ostringstream out;
  // With no replace function the time stays in the line, which is why this test matches a pattern
  // and not a fixed text.
  auto h = logs::NewTextHandler(out, logs::HandlerOptions{logs::Level::Info, nullptr});
  logs::Logger logger(h);
  logger.Info(Context(), "hello world",
              {{"n", 3},
               {"s", "a b"},
               {"ok", true},
               {"empty", ""},
               {"d", 1500ms},
               {"f", 0.5},
               {"q", "say \"hi\"\n"},
               {"eq", "a=b"},
               {"none", nullptr}});
  std::string line = out.str();
  // Text is quoted when it is empty or contains a space, a quote, a newline or an equals sign;
  // otherwise it stands bare. A null value is written as <nil>, without quotes.
  std::regex re(
      R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=INFO msg="hello world" n=3 s="a b" ok=true )"
      R"(empty="" d=1\.5s f=0\.5 q="say \\"hi\\"\\n" eq="a=b" none=<nil>\n)");
  EXPECT_TRUE(std::regex_match(line, re)) << line;
  // Empties the stream, so the next check sees just what is logged after this point.
  out.str("");
  logger.Debug(Context(), "hidden");
  EXPECT_EQ(out.str(), "");
}

TEST(LogsTextHandler, GroupsAndWithAttrs) {
  std::ostringstream out;
  logs::Logger logger(logs::NewTextHandler(out, NoTime()));
  // An attribute is prefixed with the groups open at the time it is added: a comes before the
  // group and stays bare, b and c become g.b and g.c, and d inside the nested group becomes g.h.d.
  logger.With({{"a", 1}})
      .WithGroup("g")
      .With({{"b", 2}})
      .Warn(Context(), "m", {{"c", 3}, logs::Group("h", {{"d", 4}})});
  EXPECT_EQ(out.str(), "level=WARN msg=m a=1 g.b=2 g.c=3 g.h.d=4\n");
  out.str("");
  // A group without a name passes its members up, giving a bare x=y, and a group without members
  // leaves no trace in the line.
  logger.Log(Context(), logs::LevelOf(2), "between", {logs::Group("", {{"x", "y"}}), logs::Group("empty", {})});
  EXPECT_EQ(out.str(), "level=INFO+2 msg=between x=y\n");
}

TEST(LogsLevel, Names) {
  EXPECT_EQ(logs::LevelString(logs::Level::Debug), "DEBUG");
  EXPECT_EQ(logs::LevelString(logs::Level::Warn), "WARN");
  EXPECT_EQ(logs::LevelString(logs::Level::Error), "ERROR");
  // Levels off the named ones are written as a distance from one of them. Debug is -4, so -8 gives
  // DEBUG-4; Error is 8, so 10 gives ERROR+2.
  EXPECT_EQ(logs::LevelString(logs::LevelOf(-8)), "DEBUG-4");
  EXPECT_EQ(logs::LevelString(logs::LevelOf(10)), "ERROR+2");
}

TEST(LogsTextFormat, FloatsAndDurations) {
  // One million already takes the exponent form while 123456 does not; at the small end 0.0001
  // stays plain and 0.00001 switches.
  EXPECT_EQ(logs::FormatFloat(1000000), "1e+06");
  EXPECT_EQ(logs::FormatFloat(123456), "123456");
  EXPECT_EQ(logs::FormatFloat(0.0001), "0.0001");
  EXPECT_EQ(logs::FormatFloat(0.00001), "1e-05");
  EXPECT_EQ(logs::FormatFloat(-2.5), "-2.5");
  EXPECT_EQ(logs::FormatFloat(0), "0");
  EXPECT_EQ(logs::FormatDuration(0ns), "0s");
  EXPECT_EQ(logs::FormatDuration(1500us), "1.5ms");
  // 3723.5 seconds are 3600 + 120 + 3.5, hence 1h2m3.5s. Below a second a smaller unit is chosen,
  // so 1500us reads 1.5ms.
  EXPECT_EQ(logs::FormatDuration(3723s + 500ms), "1h2m3.5s");
  EXPECT_EQ(logs::FormatDuration(-2s), "-2s");
  EXPECT_EQ(logs::FormatDuration(999ns), "999ns");
}

// Text that may go to a terminal keeps its lines, tabs and characters, and shows every control
// character else in an escaped form, so a service's text cannot move the cursor or retitle the
// window.
TEST(LogsTextFormat, VisibleTextEscapesControlCharactersButNewlineAndTab) {
  // The fields are std::string because one input contains a zero byte, which would end a C string;
  // its explicit length of 5 keeps the bytes after it. Some literals are split in two because a
  // hex escape would otherwise swallow the digits "31" that follow.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"line one\n\tline two \\ \"quoted\" ü €", "line one\n\tline two \\ \"quoted\" ü €"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {std::string("a\0b\r\x7f", 5), "a\\x00b\\x0d\\x7f"},
      {"\xc2\x9b"
       "31m \xc2\x85",
       "\\u009b31m \\u0085"},  // C1 controls written as UTF-8
      {"\x9b"
       "31m \xff \xe2\x82",
       "\\x9b31m \\xff \\xe2\\x82"},  // bytes that start no character
  };
  for (const auto& c : cases) EXPECT_EQ(logs::VisibleText(c.in), c.want) << c.in;
}

TEST(LogsContextPrinting, AddsSpanThenTraceAfterOwnAttributes) {
  std::ostringstream out;
  logs::Logger logger(Console(out));
  Context ctx = tracing::WithTraceContext(Context(), kTrace);
  logger.Info(ctx, "call", {{"k", "v"}});
  EXPECT_EQ(out.str(), "level=INFO msg=call k=v span_id=00f067aa0ba902b7 trace_id=4bf92f3577b34da6a3ce929d0e0e4736\n");
  out.str("");
  // Without a trace in the context both keys are still printed, with <nil> as their value, so
  // lines keep the same set of fields.
  logger.Info(Context(), "no trace");
  EXPECT_EQ(out.str(), "level=INFO msg=\"no trace\" span_id=<nil> trace_id=<nil>\n");
}

TEST(LogsContextPrinting, PlainTextKeyDoesNotMatch) {
  std::ostringstream out;
  logs::Logger logger(Console(out));
  // The key has the right text but a null first part, so it is a different key from the one the
  // trace is stored under, and its value is not printed.
  Context ctx = Context().WithValue(ContextKey{nullptr, "trace_id"}, std::string("plain"));
  logger.Info(ctx, "m");
  EXPECT_EQ(out.str(), "level=INFO msg=m span_id=<nil> trace_id=<nil>\n");
}

TEST(LogsContextPrinting, EnabledFollowsWrappedAndProvidersNotCalledBelowLevel) {
  // Counts how often the provider runs; the lambda holds it by reference.
  int calls = 0;
  auto rec = std::make_shared<RecordingHandler>(logs::Level::Warn);
  auto providers = std::make_shared<const std::vector<logs::AttributeProvider>>(
      std::vector<logs::AttributeProvider>{[&](const Context&) {
        ++calls;
        return std::vector<logs::Attr>{{"p", 1}};
      }});
  auto h = std::make_shared<logs::ContextPrintingHandler>(rec, providers);
  EXPECT_FALSE(h->Enabled(Context(), logs::Level::Info));
  EXPECT_TRUE(h->Enabled(Context(), logs::Level::Warn));
  logs::Logger logger(h);
  // The logger asks Enabled first, and the wrapped handler's Warn level refuses Info, so the cost
  // of the provider is not paid for a dropped record.
  logger.Info(Context(), "dropped");
  EXPECT_EQ(calls, 0);
  logs::Record r{{}, logs::Level::Error, "kept", {{"own", 1}}};
  // Handle is called directly here, so that the caller's own record can be examined afterwards.
  ASSERT_TRUE(h->Handle(Context(), r));
  EXPECT_EQ(r.attrs.size(), 1u);  // the caller's record is unchanged
  ASSERT_EQ(rec->records.size(), 1u);
  // The wrapped handler receives the caller's attribute first and the provided one after it.
  ASSERT_EQ(rec->records[0].attrs.size(), 2u);
  EXPECT_EQ(rec->records[0].attrs[1].key, "p");
}

TEST(LogsContextPrinting, DerivedHandlersKeepProviders) {
  std::ostringstream out;
  logs::Logger logger(Console(out));
  Context ctx = tracing::WithTraceContext(Context(), kTrace);
  // With and WithGroup have to wrap the derived handler again, or the IDs would be missing from
  // the line. They are added to the record itself, so they fall inside the open group and print as
  // g.span_id and g.trace_id.
  logger.With({{"a", 1}}).WithGroup("g").Info(ctx, "m", {{"b", 2}});
  EXPECT_EQ(out.str(),
            "level=INFO msg=m a=1 g.b=2 g.span_id=00f067aa0ba902b7 g.trace_id=4bf92f3577b34da6a3ce929d0e0e4736\n");
}

TEST(LogsFanout, EachEnabledHandlerGetsTheRecord) {
  auto debug = std::make_shared<RecordingHandler>(logs::Level::Debug);
  auto error = std::make_shared<RecordingHandler>(logs::Level::Error);
  logs::Logger logger(logs::NewFanoutHandler({debug, error}));
  logger.Info(Context(), "one");
  logger.Error(Context(), "two", {{"e", Err::New("boom")}});
  // The Info record reaches the debug handler alone and the Error record reaches both, which makes
  // two records here and one in the other.
  EXPECT_EQ(debug->records.size(), 2u);
  ASSERT_EQ(error->records.size(), 1u);
  EXPECT_EQ(error->records[0].message, "two");
  // An error has two forms: its message in text, and in JSON an object that stays empty when the
  // error has no fields of its own.
  EXPECT_EQ(error->records[0].attrs[0].value.Text(), "boom");
  EXPECT_EQ(error->records[0].attrs[0].value.Json(), nlohmann::ordered_json::object());
  // Level -8 is below Debug at -4, so neither handler wants it and the fanout reports itself
  // disabled.
  EXPECT_FALSE(logger.Enabled(Context(), logs::LevelOf(-8)));
}

TEST(LogsValue, JsonForms) {
  Err structured = errors::Error{"unknown_error", "m", {}, nullptr};
  logs::Attr a("err", structured);
  EXPECT_EQ(a.value.Json()["error_code"], "unknown_error");
  // Durations become a count of nanoseconds: 2 seconds are 2000000000.
  EXPECT_EQ(logs::Attr("d", 2s).value.Json(), 2000000000);
  EXPECT_EQ(logs::Attr("n", 5u).value.kind(), logs::Value::Kind::Uint64);
  // An empty Err counts as no value, like a null pointer, and not as an error with empty text.
  EXPECT_TRUE(logs::Attr("nil", Err()).value.IsNil());
}

TEST(LogsDefault, InitialDefaultWritesInfoAndAboveToStderrWithDate) {
  std::ostringstream sink;
  // An earlier test may have replaced the default logger, so the initial one is put back before
  // its output is checked.
  logs::ResetDefault();
  logs::SetLineSinkOutput(&sink);
  logs::Debug(Context(), "dropped");
  logs::Info(Context(), "Loaded config", {{"env", "prod"}});
  // The sink is a pointer to a local stream and has to be taken away before that stream is
  // destroyed.
  logs::SetLineSinkOutput(nullptr);
  std::regex re(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO Loaded config env=prod\n)");
  EXPECT_TRUE(std::regex_match(sink.str(), re)) << sink.str();
}

// A failure that came of a cancellation (the context ended, or the cancellation is among the
// error's causes) is an info record; every other failure, a deadline passed included, an error.
// Through a logger of the caller's own the record goes to that logger alone, at the same level.
TEST(LogsFailure, ACancelledFailureIsAnInfoRecord) {
  // The context is cancelled before the table is built, so the case that uses it sees a context
  // that has already ended.
  auto [cancelled, cancel] = Context().WithCancel();
  cancel();
  const Err plain = Err::New("the service answered 500");
  struct Case {
    const char* name;
    Context ctx;
    Err err;
    logs::Level level;
  };
  const Case cases[] = {
      {"a live request's failure", Context(), plain, logs::Level::Error},
      {"a cancelled request's failure", cancelled, plain, logs::Level::Info},
      {"a cancellation among the causes", Context(), Err::Wrap("fetch the configuration", context::Canceled),
       logs::Level::Info},
      {"a deadline passed", Context(), Err::Wrap("fetch the configuration", context::DeadlineExceeded),
       logs::Level::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New recorders for each case let the checks below expect exactly one record in each.
    auto recording = std::make_shared<RecordingHandler>(logs::Level::Debug);
    logs::SetDefault(logs::Logger(recording));
    logs::Failure(c.ctx, c.err, "Unable to init getCmdService", {{"error", c.err}});
    auto own = std::make_shared<RecordingHandler>(logs::Level::Debug);
    // The first recorder is still the default during this call, so a record that also went there
    // would make its count two.
    logs::Failure(logs::Logger(own), c.ctx, c.err, "Retrieval of timestamp", {{"error", c.err}});
    // Restored ahead of the assertions: a failing ASSERT leaves the test at once, and the default
    // would otherwise stay replaced for later tests.
    logs::ResetDefault();
    ASSERT_EQ(recording->records.size(), 1u);
    EXPECT_EQ(recording->records[0].level, c.level);
    EXPECT_EQ(recording->records[0].message, "Unable to init getCmdService");
    ASSERT_EQ(own->records.size(), 1u);
    EXPECT_EQ(own->records[0].level, c.level);
    EXPECT_EQ(own->records[0].message, "Retrieval of timestamp");
  }
}

TEST(LogsLegacy, LineFormatsAndLevels) {
  std::ostringstream sink;
  // These lines go to the sink only while no default logger has been set; after SetDefault they
  // become records instead.
  logs::ResetDefault();
  logs::SetLineSinkOutput(&sink);
  // Verbosity 3 lets all four levels through, while the 0 used further down leaves errors alone.
  auto all = logs::legacy::NewConsoleLogger(3);
  all->Info(logs::legacy::Values("a", 1));
  all->Debug({});
  // Without values the text is not treated as a format, so the percent sign is printed as it
  // stands.
  all->Debugf("100% done");
  all->Debugf("lock %s renewed after %d s", logs::legacy::Values("L1", 5));
  all->Warn({"w"});
  all->Error({"e"});
  all->Errorf("renewal failed: %s", logs::legacy::Values("lock gone\x1b[2J"));
  auto quiet = logs::legacy::NewConsoleLogger(0);
  quiet->Debug({"no"});
  quiet->Info({"no"});
  quiet->Warn({"no"});
  quiet->Error({"yes"});
  logs::SetLineSinkOutput(nullptr);
  std::string text = sink.str();
  // The pattern includes the space after the time, so what remains of a line starts at its level.
  std::regex date(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  std::string stripped = std::regex_replace(text, date, "");
  // Arguments are joined by spaces inside brackets, so "a" and 1 become [a 1], and no arguments
  // give []. The escape character in the last message arrives as visible text.
  EXPECT_EQ(stripped,
            "[INFO] [a 1]\n[DEBUG] []\n[DEBUG] [100% done]\n[DEBUG] [lock L1 renewed after 5 s]\n"
            "[WARN] [w]\n[ERROR] [e]\n[ERROR] [renewal failed: lock gone\\x1b[2J]\n[ERROR] [yes]\n");
}

TEST(LogsLegacy, FatalWritesNothingAndGivesTheFailure) {
  std::ostringstream sink;
  logs::SetLineSinkOutput(&sink);
  auto l = logs::legacy::NewConsoleLogger(3);
  // The failure comes back as a value for the caller to return, never as an exception.
  Err fatal = l->Fatal("bad");
  // The lookup gives null when the error holds no FatalError, so the next line tests the pointer
  // before reading the value.
  const auto* e = errors::As<logs::legacy::FatalError>(fatal);
  EXPECT_EQ(e ? e->value() : "(no fatal error)", "bad");
  Err fatalf = l->Fatalf("bad %s", {"x"});
  EXPECT_NE(errors::As<logs::legacy::FatalError>(fatalf), nullptr);
  EXPECT_EQ(fatalf.Text(), "bad x");
  logs::SetLineSinkOutput(nullptr);
  EXPECT_EQ(sink.str(), "");
}

TEST(LogsLegacy, AfterSetDefaultLinesBecomeInfoRecords) {
  std::ostringstream sink;
  std::ostringstream console;
  logs::SetLineSinkOutput(&sink);
  logs::SetDefault(logs::Logger(Console(console, logs::Level::Info)));
  // The old level survives just as a tag in the message: a warning becomes an Info record whose
  // text starts with [WARN].
  logs::legacy::Log().Warn({"lock", "lapsed"});
  // Since legacy lines arrive as Info records, a console at Warn drops even a legacy error.
  logs::SetDefault(logs::Logger(Console(console, logs::Level::Warn)));
  logs::legacy::Log().Error({"not shown at warn level"});
  // The default logger writes to the local console stream, so it must be replaced before this test
  // returns.
  logs::ResetDefault();
  logs::SetLineSinkOutput(nullptr);
  EXPECT_EQ(sink.str(), "");
  EXPECT_EQ(console.str(), "level=INFO msg=\"[WARN] [lock lapsed]\" span_id=<nil> trace_id=<nil>\n");
}

TEST(LogsTextHandler, ConcurrentLinesStayWhole) {
  std::ostringstream out;
  logs::Logger logger(logs::NewTextHandler(out, NoTime()));
  {
    // The threads join when the vector leaves this inner block, so writing has ended before the
    // stream is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value because the loop variable changes while the threads
      // run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 100; ++i) logger.Info(Context(), "line", {{"t", t}, {"i", i}});
      });
    }
  }
  std::istringstream in(out.str());
  std::string line;
  int n = 0;
  std::regex re(R"(level=INFO msg=line t=\d i=\d+)");
  while (std::getline(in, line)) {
    ++n;
    EXPECT_TRUE(std::regex_match(line, re)) << line;
  }
  // 8 threads with 100 lines each make 800. The count catches lost or merged lines, and the
  // pattern catches lines whose parts were mixed.
  EXPECT_EQ(n, 800);
}

}  // namespace
