#include "cli/output_file.hpp"

#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "operations/register/bytes_stream.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/files/replaced_file.hpp"
#include "platform/files/standard_streams.hpp"
#include "platform/memory/account.hpp"

namespace norvanta::cli {

namespace {

// Outputs written at the same time may share standard output; their writes take turns.
std::mutex g_standard_output_mu;

// A command whose memory ran out writes nothing more: whatever it was about to write was made
// while an allocation failed (account.hpp).
Status MemoryHeld() {
  if (std::optional<Err> refused = memory::CurrentAccount().RefusalError()) return Fail(*refused);
  return {};
}

class StandardOutput final : public OutputFile {
 public:
  explicit StandardOutput(std::ostream& out) : out_(out) {}
  Status Write(std::string_view data) override {
    NV_TRY(MemoryHeld());
    std::lock_guard lock(g_standard_output_mu);
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    return StandardOutputWritten(out_);
  }
  Status Close() override {
    // Flushed, never closed: later output still goes there.
    std::lock_guard lock(g_standard_output_mu);
    return FlushStandardOutput(out_);
  }

 private:
  std::ostream& out_;
};

class FileWriter final : public OutputFile {
 public:
  explicit FileWriter(files::ReplacedFile file) : file_(std::move(file)) {}

  Status Write(std::string_view data) override {
    if (done_) return Fail("write: the output is closed");
    NV_TRY(MemoryHeld());
    return file_.Write(data);
  }

  Status Close() override {
    if (done_) return closed_;
    done_ = true;
    closed_ = MemoryHeld();
    if (closed_) closed_ = file_.Commit();
    return closed_;
  }

 private:
  files::ReplacedFile file_;
  bool done_ = false;
  Status closed_;
};

}  // namespace

Status StandardOutputWritten(const std::ostream& out) {
  if (out) return {};
  return Fail("write standard output: " + files::StreamFailure(out, "write error"));
}

Status FlushStandardOutput(std::ostream& out) {
  out.flush();
  return StandardOutputWritten(out);
}

Result<std::unique_ptr<OutputFile>> OpenOutputFile(std::string_view path, std::ostream* standard_output) {
  if (path.empty() || path == "-") {
    std::ostream& out = standard_output ? *standard_output : std::cout;
    // Standard output that cannot take the result (closed, and so held by its stand-in, or open
    // for reading only) fails now, as its first write would, before anything is done for it.
    if (const auto* descriptor = dynamic_cast<const files::DescriptorBuffer*>(out.rdbuf())) {
      if (const int problem = files::OutputDescriptorProblem(descriptor->Descriptor()); problem != 0) {
        return Fail(fmt::format("write standard output: {}", std::strerror(problem)));
      }
    }
    return std::unique_ptr<OutputFile>(std::make_unique<StandardOutput>(out));
  }
  files::ReplacementMode mode;
  mode.new_file = 0660;
  auto file = NV_TRY(files::ReplacedFile::Open(path, mode));
  return std::unique_ptr<OutputFile>(std::make_unique<FileWriter>(std::move(file)));
}

Status CopyToOutput(std::istream& content, OutputFile& output) {
  // A document held in memory is written from where it lies, without passing through a buffer.
  if (auto held = operations::HeldBytes(content); held && content) {
    const std::streamoff at = content.tellg();
    if (at < 0 || static_cast<std::size_t>(at) > held->size()) return Fail("read: input stream failed");
    NV_TRY(output.Write(held->substr(static_cast<std::size_t>(at))));
    content.seekg(0, std::ios::end);
    return {};
  }
  char buffer[1 << 16];
  while (content) {
    content.read(buffer, sizeof buffer);
    std::streamsize n = content.gcount();
    if (n > 0) NV_TRY(output.Write(std::string_view(buffer, static_cast<size_t>(n))));
  }
  if (content.bad()) return Fail("read: " + files::StreamFailure(content));
  return {};
}

namespace {

Err OpeningError(const std::string& path, const Err& cause) {
  return Err::Wrapped(fmt::format("error opening output file {} err: {}", path, cause.Text()), cause);
}

// One output of WriteOutputFiles, opened here unless OpenOutputFiles opened it.
Status WriteOutputFile(const Context& ctx, const FileOutput& o, std::ostream* standard_output) {
  if (auto e = ctx.Error()) return Fail(e);
  std::shared_ptr<OutputFile> out = o.Opened;
  if (!out) {
    auto opened = OpenOutputFile(o.Filepath, standard_output);
    if (!opened) return Fail(OpeningError(o.Filepath, opened.error()));
    out = std::move(*opened);
  }
  Status copied = o.Content ? CopyToOutput(*o.Content, *out) : Status{};
  if (!copied) {
    return Fail(Err::Wrapped(fmt::format("failed to copy output to file {} err: {}", o.Filepath, copied.error().Text()),
                             copied.error()));
  }
  if (auto closed = out->Close(); !closed) {
    return Fail(Err::Wrapped(fmt::format("failed to write output file {} err: {}", o.Filepath, closed.error().Text()),
                             closed.error()));
  }
  return {};
}

}  // namespace

Status OpenOutputFiles(std::vector<FileOutput>& outputs, std::ostream* standard_output) {
  for (FileOutput& o : outputs) {
    if (o.Opened) continue;
    auto out = OpenOutputFile(o.Filepath, standard_output);
    if (!out) return Fail(OpeningError(o.Filepath, out.error()));
    o.Opened = std::move(*out);
  }
  return {};
}

Status WriteOutputFiles(const Context& ctx, const std::vector<FileOutput>& outputs, std::ostream* standard_output) {
  std::vector<Status> results(outputs.size());
  {
    std::vector<std::jthread> tasks;
    for (size_t i = 0; i < outputs.size(); ++i) {
      tasks.emplace_back([&, i] {
        // Its allocations may fail when the command's memory ran out: the output fails, as an
        // unwritable one does.
        try {
          results[i] = WriteOutputFile(ctx, outputs[i], standard_output);
        } catch (const std::bad_alloc&) {
          results[i] = Fail(memory::FailedAllocation());
        }
      });
    }
  }
  for (auto& r : results) {
    if (!r) return r;
  }
  return {};
}

}  // namespace norvanta::cli
