/*
 * Checks the table of named environments and the User-Agent text built from the edition, the
 * version and an optional override. GetConfig looks a name up and hands out a record of its own,
 * into which the replacements compiled into this build are already merged. The expectations are
 * therefore computed from BaseEnvironments and BuildReplacements wherever a build may differ.
 * ApplyReplacements and UserAgentFor are also called directly with made-up input, which covers
 * combinations that the current build does not have.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/config/build_info.hpp"
#include "platform/config/config.hpp"

using namespace norvanta;
using norvanta::config::Config;

namespace {

TEST(ConfigEnvironments, UnknownNamesFailWithTheirName) {
  // Names are matched exactly: another case, the empty string and a trailing blank all fail, and
  // the error repeats the name as it was given.
  for (std::string name : {"Prod", "", "staging", "local "}) {
    auto c = config::GetConfig(name);
    ASSERT_FALSE(c) << name;
    EXPECT_EQ(c.error().Text(), "environment " + name + " does not exists");
  }
}

TEST(ConfigEnvironments, EveryRecordHasTheIdentityDefaultsAndNoServiceFilledFields) {
  for (std::string name : {"dev", "prod", "testing", "local"}) {
    auto c = config::GetConfig(name);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(c->KeycloakClientID, "qes-ident");
    EXPECT_EQ(c->KeycloakCLIClientID, "norvanta-cli");
    EXPECT_EQ(c->KeycloakRealm, "qes-ident");
    EXPECT_EQ(c->DefaultTenant, "app");
    EXPECT_EQ(c->RootCAKey, "");
    EXPECT_EQ(c->EPrescriptionStorage, "");
    EXPECT_EQ(c->ForceShortenerURL, "");
    EXPECT_EQ(c->ForceDABaseURL, "");
    EXPECT_FALSE(c->ApiURL.empty());
    // Paths such as "/storage" are appended directly to the base, so a trailing slash would double
    // the separator.
    EXPECT_FALSE(c->ApiURL.ends_with("/")) << name;
    EXPECT_FALSE(c->KeycloakURL.empty());
    EXPECT_FALSE(c->DADefaulBaseURL.empty());
    // The local record is exempt because it speaks plain http and leaves the one-shot and signed
    // prescription addresses empty.
    if (name != "local") {
      EXPECT_TRUE(c->ApiURL.starts_with("https://")) << name;
      EXPECT_FALSE(c->OneshotApiURL.empty()) << name;
      EXPECT_FALSE(c->SignedERxBaseURL.empty()) << name;
    }
  }
}

TEST(ConfigEnvironments, LocalTalksToThisMachine) {
  auto local = config::GetConfig("local");
  auto dev = config::GetConfig("dev");
  ASSERT_TRUE(local && dev);
  EXPECT_EQ(local->ApiURL, "http://localhost:8081");
  EXPECT_EQ(local->JEVApiURL, local->ApiURL);
  EXPECT_EQ(local->OneshotApiURL, "");
  EXPECT_EQ(local->SignedERxBaseURL, "");
  EXPECT_EQ(local->ShortenerURL, local->ApiURL + "/shortener");
  EXPECT_EQ(local->KeycloakURL, dev->KeycloakURL);
  // The development archive, before any replacement of the dev record.
  EXPECT_EQ(local->DADefaulBaseURL, config::detail::BaseEnvironments().at("dev").DADefaulBaseURL);
}

TEST(ConfigEnvironments, GetConfigHandsOutCopies) {
  auto first = config::GetConfig("prod");
  ASSERT_TRUE(first);
  // Changing the first copy must not show in the second. Shared records would let one caller's
  // override leak into later lookups in the same process.
  first->ApiURL = "http://127.0.0.1:1";
  first->ForceDABaseURL = "http://127.0.0.1:2";
  auto second = config::GetConfig("prod");
  ASSERT_TRUE(second);
  EXPECT_NE(second->ApiURL, first->ApiURL);
  EXPECT_EQ(second->ForceDABaseURL, "");
}

TEST(ConfigEnvironments, TheBuildsReplacementsAreApplied) {
  auto base = config::detail::BaseEnvironments();
  auto replacements = config::detail::BuildReplacements();
  // In a build without replacements this loop has no rounds. An empty field in a replacement means
  // "keep the base value", hence the choice in each expectation.
  for (const auto& [name, rep] : replacements) {
    auto c = config::GetConfig(name);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(c->ApiURL, rep.ApiURL.empty() ? base.at(name).ApiURL : rep.ApiURL) << name;
    EXPECT_EQ(c->DADefaulBaseURL, rep.DADefaulBaseURL.empty() ? base.at(name).DADefaulBaseURL : rep.DADefaulBaseURL);
    EXPECT_EQ(c->ShortenerURL, rep.ShortenerURL.empty() ? base.at(name).ShortenerURL : rep.ShortenerURL);
    // The second API base is never replaced; the storage endpoint follows the API base.
    EXPECT_EQ(c->JEVApiURL, base.at(name).JEVApiURL) << name;
    EXPECT_EQ(c->StorageURL, c->ApiURL + "/storage") << name;
  }
  // Only this edition is expected to move its API base away from the second one, and its local
  // record still keeps both equal.
  if (config::EditionName == "uxm") {
    for (std::string name : {"dev", "testing", "prod"}) {
      auto c = config::GetConfig(name);
      EXPECT_NE(c->ApiURL, c->JEVApiURL) << name;
    }
    EXPECT_EQ(config::GetConfig("local")->ApiURL, config::GetConfig("local")->JEVApiURL);
  }
}

TEST(ConfigEnvironments, AReplacementChangesOnlyItsOwnField) {
  auto envs = config::detail::BaseEnvironments();
  // ApplyReplacements changes the map in place, so the untouched copy is what the result is
  // compared with.
  const auto before = envs;
  config::detail::ApplyReplacements(envs,
                                    {{"testing", {"", "", "https://s.example.test"}}, {"nowhere", {"x", "y", "z"}}});
  // The replacement for "nowhere" matches no record and must not add one, so the size stays the
  // same.
  EXPECT_EQ(envs.size(), before.size());
  for (const auto& [name, record] : before) {
    // Comparing whole records also catches a change to a field that the replacement left empty.
    Config expected = record;
    if (name == "testing") expected.ShortenerURL = "https://s.example.test";
    EXPECT_EQ(envs.at(name), expected) << name;
  }
}

TEST(ConfigUserAgent, NameAndVersion) {
  struct Case {
    std::string edition, version, env, want;
  } cases[] = {
      {"uxm", "1.13.25", "", "uxm-cli/1.13.25"},
      {"uxm", "1.13.25", "  integrator-x \t", "integrator-x/1.13.25"},
      {"uxm", "1.13.25", " \t\n ", "uxm-cli/1.13.25"},
      {"uxm", "1.13.25", "a/b", "a/b/1.13.25"},
      {"", "", "", "norvanta-cli/unknown"},
      {"", "2.0.0", "", "norvanta-cli/2.0.0"},
      {"uxm", "", "mine", "mine/unknown"},
  };
  // The override replaces only the name and loses its outer white space: "  integrator-x \t" gives
  // "integrator-x/1.13.25". An override of blanks alone counts as none, a slash inside it stays,
  // and an empty version becomes "unknown".
  for (const auto& c : cases) {
    EXPECT_EQ(config::detail::UserAgentFor(c.edition, c.version, c.env), c.want) << c.env;
  }
}

// The variable's value is handed in: the process environment plays no part.
TEST(ConfigUserAgent, TakesTheVariablesValueWithTheBuildSettings) {
  // The variable is set to a value that must not turn up in any result. A direct read of the
  // environment would make the comparisons below fail.
  setenv("ZV_USER_AGENT", "from-environment", 1);
  std::string expected = std::string(config::EditionName) + "-cli/" + std::string(config::BuildVersion);
  EXPECT_EQ(config::GetUserAgent(""), expected);
  if (config::EditionName == "uxm" && config::BuildVersion == "1.13.25") {
    EXPECT_EQ(config::GetUserAgent(""), "uxm-cli/1.13.25");
  }
  EXPECT_EQ(config::GetUserAgent(" partner "), "partner/" + std::string(config::BuildVersion));
  // Removes the variable so that later tests in the same process do not inherit it.
  unsetenv("ZV_USER_AGENT");
}

}  // namespace
