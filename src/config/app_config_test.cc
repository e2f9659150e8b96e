/*
 * Checks the compiled-in configuration and the permission rules against literal expected values.
 * The configuration tests each build a fresh record, then look at the serialised policy text, the
 * window and updater settings and the version grammar. The permission tests compare the flattened
 * grant list with the lookup that uses it, then probe the opener's URL rule with accepted and
 * refused examples.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <set>

#include "config/permissions.h"

namespace app_lib::config {
namespace {

TEST(AppConfig, PolicyHasTwelveDirectivesAndHashesOnlyScripts) {
  AppConfig c = build_app_config();
  ASSERT_EQ(c.csp.size(), 12u);
  std::string header = csp_header(c.csp, {"'sha256-AAA='", "'sha256-BBB='"});
  // The separators on both sides pin the position too: the hashes follow 'self', and
  // script-src-attr right after receives none.
  EXPECT_NE(header.find("; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; script-src-attr 'none'; "),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("; style-src 'self' 'unsafe-inline'; worker-src 'self'"), std::string::npos);
  // With a start position of 0, rfind can match only at index 0, so this is a starts-with test.
  EXPECT_EQ(header.rfind("base-uri 'self'; connect-src ", 0), 0u);
  EXPECT_EQ(csp_header(c.csp, {}).find("sha256"), std::string::npos);
}

TEST(AppConfig, WindowAndUpdaterSettings) {
  AppConfig c = build_app_config();
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "Pellimar");
  EXPECT_EQ(c.main_window.width, 1280);
  EXPECT_EQ(c.main_window.min_height, 400);
  EXPECT_FALSE(c.main_window.visible);
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  // On this non-const JSON value a missing key yields null, so a lost setting shows as a mismatch,
  // not an exception.
  EXPECT_EQ(c.plugins["deep-link"]["desktop"]["schemes"][0], "pellimar");
  EXPECT_NE(c.updater.endpoints.at(0).find("https://"), std::string::npos);
}

TEST(AppConfig, SemverCheck) {
  for (const char* good : {"0.1.12", "1.0.0-beta.1", "2.3.4+build.5"}) EXPECT_TRUE(is_semver(good)) << good;
  // In turn: a missing patch number, a leading zero, an empty pre-release part, a prefix letter
  // and an empty string.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "v1.0.0", ""}) EXPECT_FALSE(is_semver(bad)) << bad;
}

TEST(Permissions, GrantsExactlyTheListedCommandsToMain) {
  const auto& all = allowed_plugin_commands();
  EXPECT_EQ(all.size(), 111u);
  // A repeated entry would leave the vector's size alone but shrink the set.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 111u);
  EXPECT_TRUE(plugin_command_permitted("plugin:clipboard-manager|write_text", "main", true));
  EXPECT_TRUE(plugin_command_permitted("plugin:webview|set_webview_zoom", "main", true));
  for (const char* refused : {"plugin:window|show", "plugin:window|set_size", "plugin:opener|open_path",
                              "plugin:clipboard-manager|read_text", "plugin:log|log"})
    EXPECT_FALSE(plugin_command_permitted(refused, "main", true)) << refused;
  // A granted address is refused on the label alone, then on the origin alone.
  EXPECT_FALSE(plugin_command_permitted("plugin:app|version", "other", true));
  EXPECT_FALSE(plugin_command_permitted("plugin:app|version", "main", false));
}

TEST(Permissions, OpenerScope) {
  for (const char* ok : {"https://a.b/x", "http://a.b", "mailto:x@y.z", "tel:+123"})
    EXPECT_TRUE(opener_url_permitted(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "app://localhost/", "https:nohost", "x"})
    EXPECT_FALSE(opener_url_permitted(no)) << no;
}

}  // namespace
}  // namespace app_lib::config
