#pragma once
// Command outputs. "-" or an empty path is standard output, which a command never closes. A
// file is written as files::ReplacedFile writes it: beside its target, unnamed where the file
// system allows, and put in place of the target only when the whole output was written and
// synced, so a failing or killed command never truncates an existing file, its own input
// included, and leaves nothing behind; a failed write, sync or close is the command's error and
// leaves the target as it was. A target that is no regular file (a device, a pipe, a terminal),
// and a path of an open descriptor (/dev/stdout, /dev/fd/N), is written where it leads.
#include <iosfwd>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::cli {

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual Status Write(std::string_view data) = 0;
  // Completes the output: flushes it and, for a file, puts it in place of the target. Only the
  // first call does anything.
  virtual Status Close() = 0;
};

// Opens the output at `path`. A new file gets the permission bits 0660 (less the process's
// umask), a replaced one keeps its own. `standard_output` is where "-" writes (std::cout when
// null). An output destroyed without a successful Close leaves nothing behind and the target as
// it was.
Result<std::unique_ptr<OutputFile>> OpenOutputFile(std::string_view path, std::ostream* standard_output = nullptr);

// Whether everything written to `out`, standard output, went out: its failure as "write standard
// output: <the system's reason>".
Status StandardOutputWritten(const std::ostream& out);
// Flushes `out`, standard output, and tells as StandardOutputWritten does.
Status FlushStandardOutput(std::ostream& out);

// Copies the rest of `content` to `output` (without closing it).
Status CopyToOutput(std::istream& content, OutputFile& output);

// One output of a command that writes several.
struct FileOutput {
  std::shared_ptr<std::istream> Content;
  std::string Filepath;  // "-" or empty: standard output
  // The output, when it was opened before its content was made (OpenOutputFile of Filepath).
  std::shared_ptr<OutputFile> Opened;
};

// Opens the output of each entry that is not open yet, in list order; the first that cannot be
// opened fails with "error opening output file %s err: ...", and those opened before it are
// abandoned with the entries.
Status OpenOutputFiles(std::vector<FileOutput>& outputs, std::ostream* standard_output = nullptr);

// Writes every output at the same time, one task each (opening those not open yet), and returns
// the first failure in list order ("error opening output file %s err: ...", "failed to copy
// output to file %s err: ...", "failed to write output file %s err: ...") after all have ended.
Status WriteOutputFiles(const Context& ctx, const std::vector<FileOutput>& outputs,
                        std::ostream* standard_output = nullptr);

}  // namespace norvanta::cli
