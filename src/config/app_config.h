#pragma once

// The compiled-in application configuration: identity, the one main window,
// the content security policy and the plug-in settings. Built once on the
// context-creation thread, immutable afterwards.

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace app_lib::config {

struct Identity {
  std::string product_name = "Pellimar";
  std::string version = PELLIMAR_VERSION;
  std::string identifier = "com.pellimar.desktop";
  std::string description = "Pellimar desktop app \u2014 a local-first markdown editor";
  std::string authors = "Pellimar";
  std::string package_name = "app";
};

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Pellimar";
  int width = 1280, height = 800;
  int min_width = 480, min_height = 400;
  bool visible = false;
  // The page receives dropped files as HTML drag events; the shell adds no
  // native drop handling of its own.
  bool drag_drop_enabled = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, decorations = true;
  bool fullscreen = false, maximized = false, transparent = false;
  // Interface zoom belongs to the page; the web view's own zoom keys stay off.
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

// Directive name and its one source list, in serialisation order.
using Csp = std::vector<std::pair<std::string, std::string>>;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // Base64 of a two-line minisign public key (comment line, Ed25519 key line).
  std::string pubkey;
  std::string windows_install_mode = "passive";
};

struct AppConfig {
  Identity identity;
  WindowConfig main_window;
  Csp csp;
  // The directive that is never given hashes or nonces.
  std::string csp_exempt_directive = "style-src";
  std::string dev_url = "http://localhost:5173/";
  std::string frontend_dist = "../build-desktop";
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  nlohmann::json plugins;  // plug-in name -> its JSON settings
};

// Builds the record. Throws std::runtime_error when a compiled-in value does
// not parse (the version as a semantic version, the development URL).
AppConfig build_app_config();

// The policy header text: directives joined by "; ", with `script_hashes`
// appended to script-src after its configured sources.
std::string csp_header(const Csp& csp, const std::vector<std::string>& script_hashes);

// "MAJOR.MINOR.PATCH" with optional "-pre" and "+build" parts.
bool is_semver(const std::string& version);

}  // namespace app_lib::config
