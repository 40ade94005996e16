#pragma once
// Running an external program without a shell: its standard input is fed from memory while its
// standard output and error are collected, all three at once, so that neither side can stall on
// a full pipe.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::pdfa {

struct ChildOutput {
  std::string Out;
  std::string Err;
};

// Runs `argv[0]` (looked up on the search path when it has no "/") with the arguments, in
// `working_dir`, with `input` as its standard input, in the process's environment with the
// "NAME=value" entries of `environment` in place of those of the same names. Fails when the
// program cannot be started, ends with a non-zero status or by a signal, or the context ends
// (the program is then killed); `output` holds what it wrote in every case.
Status RunChild(const Context& ctx, const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                std::string_view input, ChildOutput& output, const std::vector<std::string>& environment = {});

}  // namespace norvanta::pdf::pdfa
