#pragma once
// A document bomb made at test time with form_bomb.py (see there): a one-page PDF whose form
// field holds `kids` small dictionaries in a compressed object stream, a few kilobytes that hold
// some 600 bytes a kid once read.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/external_tool.hpp"

namespace norvanta::test_support {

inline void MakeFormBomb(const std::filesystem::path& at, int kids) {
  const std::string script = std::string(NORVANTA_TEST_FIXTURES) + "/../support/form_bomb.py";
  const auto made = RunTool({"python3", script, at.string(), std::to_string(kids)});
  ASSERT_EQ(made.status, 0) << made.output << made.errors;
}

}  // namespace norvanta::test_support
