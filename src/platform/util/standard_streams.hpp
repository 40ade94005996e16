#pragma once
// The program's standard streams, set up first thing at start.
namespace norvanta::util {

// Makes the standard streams safe to use, before anything opens a descriptor:
// - a closed descriptor 0, 1 or 2 is opened on /dev/null in the mode that makes its use fail
//   (standard input for writing, the outputs for reading), so that a file or connection the
//   program opens later never takes its number: the next open takes the lowest free number, and
//   a result would otherwise go into the service connection, or that connection be read as the
//   document;
// - std::cout, std::cerr and std::clog write through DescriptorWriteBuffer (descriptor_stream.hpp),
//   which waits on a descriptor that came non-blocking and keeps the reason of a failed write.
// False, with errno set, when /dev/null cannot be opened.
bool TakeStandardStreams();

}  // namespace norvanta::util
