#pragma once
// The one way the program writes a file in place of a target: the outputs of commands (`-o`,
// `--output-dir`, downloads), the claims export and the saved login.
//
// The path is opened as any open would open it: the kernel follows its links, with its rules for
// links in shared folders (fs.protected_symlinks) and the permissions of what they lead to, and an
// existing file must be writable. What it found decides how the output is written:
//  - A regular file, or none yet: the new content is made beside it, as an unnamed file where the
//    file system allows it (O_TMPFILE), so that a run killed while it writes (SIGKILL, the OOM
//    killer, a power loss) leaves nothing behind; elsewhere under a temporary name of the
//    program's own (".<name>.<hex>.tmp"), removed when the run fails or an interrupting signal
//    ends it. Only when it was written whole and synced does it get its name: linked under the
//    target's name when there is no target yet, otherwise under a temporary name that is then
//    renamed over the target, so the target is replaced in one step and keeps its owner, group and
//    permission bits where the process may give them. A failed run leaves the old file as it was,
//    and a hard link to the old file keeps the old content. A symbolic link is never replaced: the
//    file it leads to is, or made where it leads when it leads nowhere yet.
//  - A path that names one of the process's own descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
//    /proc/self/fd/N, /proc/<its pid>/fd/N, or a link that leads to one) is told from the path
//    before anything is opened, and written through that descriptor whatever it is (a socket
//    included, which the kernel does not open through those links), as standard output is for
//    `-o -`, so that what shares it goes on after the output. One that cannot take output (open
//    for reading only, or the stand-in of a closed standard stream) fails as `-o -` would.
//    Only a descriptor the run was given may be named (GivenDescriptor, standard_streams.hpp): any
//    other number, one the program may have opened itself since, fails as a closed stream does.
//  - Anything else (a device, a pipe, a terminal), and a file reached through another process's
//    descriptor link (/proc/PID/fd/N): written where it is, that file truncated first.
//  With ReplacementMode::whole, an output written where it is gets nothing before the commit.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/files/pending_files.hpp"
#include "platform/files/unique_fd.hpp"
#include "platform/result/result.hpp"

namespace norvanta::files {

struct ReplacementMode {
  // The permission bits of a new file, less the process's umask; a replaced file keeps its own.
  mode_t new_file = 0666;
  // When set, the file gets exactly these bits, whatever the umask and the old file's (a secret's
  // 0600).
  std::optional<mode_t> exactly;
  // The folder is synced after the file got its name, so that the name too survives a power loss.
  bool sync_folder = false;
  // When set, an existing target is replaced whatever its mode: for the program's own files (the
  // saved login), which the program replaces as a whole and whose old bits it does not keep.
  // Otherwise an existing target must be writable, as it would have to be to write it in place.
  bool whatever_mode = false;
  // When set, a target written where it is (a device, a pipe, a descriptor) gets nothing before
  // the commit either: the output is held in an unlinked file of the temporary folder
  // (unlinked_file.hpp) and copied to it whole, so that a failure on the way leaves it as it was.
  // For an output made while it is written, which a failure part-way must not leave in part.
  bool whole = false;
};

class ReplacedFile {
 public:
  // Prepares the output for `path`. Errors: "open <path>: <reason>", "open <path>: no temporary
  // file can be made beside it: <reason>" (for an existing target), "chmod <path>: <reason>".
  static Result<ReplacedFile> Open(std::string_view path, const ReplacementMode& mode = {});
  ReplacedFile(ReplacedFile&& other) noexcept;
  ReplacedFile& operator=(ReplacedFile&&) = delete;
  // Abandons an output that was not committed: the target stays as it was.
  ~ReplacedFile();

  // Errors: "write <target>: <reason>".
  Status Write(std::string_view data);
  // Syncs the file and puts it in place of the target; for a target written directly, closes it.
  // Once only. On failure ("sync", "link", "close" or "rename" with the target and the reason)
  // the target is as it was.
  Status Commit();

 private:
  enum class Kind { kUnnamed, kNamed, kDirect, kHeld };
  // Where a file beside the target is made and named: the target's folder, open, with its path
  // (for the names an interrupting signal removes), and the target's name in it.
  struct Folder {
    UniqueFd fd;
    std::string path;
    std::string name;
  };
  ReplacedFile(Kind kind, int fd, std::string target, Folder folder, std::string temporary,
               const ReplacementMode& mode);
  // An output written where the open found it, that file truncated first when `truncate` (held
  // until the commit with ReplacementMode::whole).
  static Result<ReplacedFile> Direct(UniqueFd file, std::string target, bool truncate, const ReplacementMode& mode);
  // Copies a held output to its target and closes both.
  Status Deliver();
  // An output made beside the target in `folder`; `old` is the target replaced, if any.
  static Result<ReplacedFile> Beside(std::string target, Folder folder, const struct stat* old,
                                     const ReplacementMode& mode);
  // Abandons the file and fails with "<op> <target>: <reason>".
  Status Abandoned(std::string_view op, int error);
  // Gives the unnamed file a name: the target's when there is none yet (`as_target`), else a
  // temporary one to be renamed over it.
  Status Name(bool& as_target);
  void Abandon();

  Kind kind_;
  int fd_;                 // what is written: the target itself, the file beside it, or the file holding the output
  UniqueFd direct_;        // the target of a held output
  bool truncate_ = false;  // whether a held output's target is truncated before it gets the output
  std::string target_;     // the path as given, for messages
  Folder folder_;
  std::string temporary_;  // the name in the folder the file has before it is renamed over the target
  bool sync_folder_;
  PendingFile pending_;  // the temporary name, removed by an interrupting signal until renamed
};

}  // namespace norvanta::files
