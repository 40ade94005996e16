#pragma once
// The program's standard streams, set up first thing at start.
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/files/background_writer.hpp"

namespace norvanta::files {

// Makes the standard streams safe to use, before anything opens a descriptor:
// - the descriptors the run was given are noted, each with the file it has (GivenDescriptor): those
//   open now, before the program or a library it loads opens any of its own;
// - a closed descriptor 0, 1 or 2 is opened on /dev/null in the mode that makes its use fail
//   (standard input for writing, the outputs for reading), so that a file or connection the
//   program opens later never takes its number: the next open takes the lowest free number, and
//   a result would otherwise go into the service connection, or that connection be read as the
//   document;
// - std::cout, std::cerr and std::clog write through DescriptorWriteBuffer (descriptor_stream.hpp),
//   which waits on a descriptor that came non-blocking and keeps the reason of a failed write.
// False, with errno set, when /dev/null cannot be opened.
bool TakeStandardStreams();

// Whether `fd` is one of the descriptors the run was given: open when TakeStandardStreams ran and
// still holding the same file. Not the stand-in of a closed standard stream, nor a descriptor the
// program opened later under a number the caller left free (a connection to the service, a
// library's internal pipe or socket pair, a file of its own). Until TakeStandardStreams has run
// (a test that never takes the streams), every open descriptor counts as given.
bool GivenDescriptor(int fd);

// 0 when the process's descriptor `fd` can take output: the run was given it (GivenDescriptor)
// and it is open for writing; otherwise the errno its use for output gives (EBADF), so that it
// fails before anything is done, as a write to a closed stream would.
int OutputDescriptorProblem(int fd);

// For a process that must never wait on its own standard error (the Local API): from now on what
// std::cerr and std::clog write goes to a BackgroundWriter of `room` bytes, which drops what does
// not fit and writes `note` in its place. Does nothing unless TakeStandardStreams ran, or once done.
void WriteStandardErrorInBackground(std::size_t room, BackgroundWriter::DroppedNote note);

// What every way out of the process does before it ends: writes the results gathered for standard
// output, and waits until standard error's background writer has written what it holds, by
// `standard_error_by` when given (the process's exit deadline, process/exit_deadline.hpp). False
// when standard output could not be written. Does nothing unless TakeStandardStreams ran.
bool WriteGatheredOutput(std::optional<std::chrono::steady_clock::time_point> standard_error_by);

// Drops the results gathered for standard output and not written yet: what a failed command made
// must not pass for its result. Does nothing unless TakeStandardStreams ran.
void DropGatheredOutput();

}  // namespace norvanta::files
