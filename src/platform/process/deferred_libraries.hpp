#pragma once
// The shared libraries the program opens on the first call into them (cmake/DeferredLibraries.cmake
// links their entry points; deferred_resolver.c beside this file opens them).
#include <string_view>

namespace norvanta::process {

// Makes a library or function that cannot be found end the run as the program's own failure, in
// the form the loader uses at start: what the run gathered for standard output is written
// (standard_streams.hpp), its pending output files are removed (pending_files.hpp), "<program>:
// cannot load libcairo.so.2 (for cairo_create): <the loader's reason>" goes to standard error, and
// the status is 127. `program` (the edition's name) must
// live as long as the process. Called once at start, before the first call into any library.
// Does nothing in a build that links its libraries as usual.
void ReportLoadFailuresAs(std::string_view program);

// Opens every one of them now and binds all their functions, as a normally linked program does
// at start: a long-running process (the Local API) fails at its start, not in the middle of a
// request. A library or function that cannot be found ends the run with status 127, naming it.
// Does nothing in a build that links its libraries as usual.
void LoadDeferredLibraries();

}  // namespace norvanta::process
