#pragma once
// The shared libraries the program opens on the first call into them (cmake/DeferredLibraries.cmake
// links their entry points; deferred_resolver.c beside this file opens them).
namespace norvanta::util {

// Opens every one of them now and binds all their functions, as a normally linked program does
// at start: a long-running process (the Local API) fails at its start, not in the middle of a
// request. A library or function that cannot be found ends the run with status 127, naming it.
// Does nothing in a build that links its libraries as usual.
void LoadDeferredLibraries();

}  // namespace norvanta::util
