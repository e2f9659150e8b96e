// The shared table of filter cases (tests/shared/filter-cases.json): the page's
// matcher reads the same file, so the host and the page answer every case alike.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "watch_filter/watch_filter.h"

namespace app_lib::watch_filter {
namespace {

nlohmann::json shared_cases() {
  std::ifstream in(std::string(PELLIMAR_SOURCE_DIR) + "/tests/shared/filter-cases.json");
  // EXPECT does not stop the function: with the file missing, the parse below throws and fails the
  // test as well.
  EXPECT_TRUE(in.good()) << "the shared filter table is missing";
  return nlohmann::json::parse(in);
}

// Builds the filter for one case: the lists are fixed, while "rules" and "home" vary with the
// case.
WatchFilterConfig filter_for(const nlohmann::json& c) {
  WatchFilterConfig f;
  f.ignored_dirs = {".git", "node_modules", ".next", ".nuxt", "dist", "build", "coverage", ".svelte-kit",
                    ".venv", "venv", "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".idea",
                    ".vscode", ".DS_Store", "target", ".cargo", ".gradle"};
  f.ignored_dir_paths = {".claude/worktrees"};
  f.tracked_extensions = {".md", ".yaml", ".yml", ".json", ".html", ".htm"};
  f.excluded_suffixes = {"-lock.json", ".tsbuildinfo"};
  f.dotted_excluded_extensions = {".json"};
  if (c.contains("rules")) f.excluded_paths = c.at("rules").get<std::vector<std::string>>();
  // Without "home" the optional stays unset, which turns the home scope off; an empty list would
  // instead refuse folders altogether.
  if (c.value("home", false)) f.home_directories = std::vector<std::string>{".claude", ".cursor", ".gemini", ".copilot", ".aider"};
  return f;
}

TEST(SharedFilterCases, ExclusionRulesAndHomeScope) {
  for (const auto& c : shared_cases().at("excluded")) {
    const auto filter = filter_for(c);
    const auto path = c.at("path").get<std::string>();
    const bool directory = c.value("directory", false);
    // The paths in the table are already relative, so the root is empty. Either test is enough to
    // exclude a path, and "directory" matters only to the home scope, which lets a file directly
    // in the home folder through.
    const bool excluded = outside_home_directories(path, "", filter, directory) || matches_excluded_path(path, "", filter);
    EXPECT_EQ(excluded, c.at("excluded").get<bool>()) << c.dump();
  }
}

TEST(SharedFilterCases, TrackedNames) {
  const auto filter = filter_for(nlohmann::json::object());
  for (const auto& c : shared_cases().at("tracked")) {
    EXPECT_EQ(matches_tracked_extension(c.at("name").get<std::string>(), filter), c.at("tracked").get<bool>()) << c.dump();
  }
}

TEST(SharedFilterCases, IgnoredDirectoriesAboveAFile) {
  const auto filter = filter_for(nlohmann::json::object());
  for (const auto& c : shared_cases().at("ignored")) {
    const auto path = c.at("path").get<std::string>();
    // "a/b.md" gives "a". A name without a slash gives an empty parent, which has no segments and
    // so is not ignored.
    const auto parent = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    EXPECT_EQ(is_ignored_dir_path(parent, filter), c.at("ignored").get<bool>()) << c.dump();
  }
}

}  // namespace
}  // namespace app_lib::watch_filter
