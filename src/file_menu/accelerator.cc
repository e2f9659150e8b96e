/*
 * Turns an accelerator such as "CmdOrCtrl+Shift+S" into GTK's form in three steps: split at the
 * plus signs, translate each part as a modifier or as the key, then join. Here the parts
 * CmdOrCtrl, Shift and S give "<Primary>", "<Shift>" and "s", so the result is
 * "<Primary><Shift>s". A part that is neither a known modifier nor a known key makes the whole
 * conversion fail.
 */
#include "file_menu/accelerator.h"

#include <cctype>
#include <map>
#include <vector>

namespace app_lib::file_menu {

namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so each byte goes through
  // unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<std::string> key_name(const std::string& key) {
  static const std::map<std::string, std::string> named = {
      {"=", "equal"},         {"equal", "equal"},      {"-", "minus"},          {"minus", "minus"},
      {"plus", "plus"},       {",", "comma"},          {"comma", "comma"},      {".", "period"},
      {"period", "period"},   {"/", "slash"},          {"slash", "slash"},      {";", "semicolon"},
      {"semicolon", "semicolon"}, {"'", "apostrophe"}, {"quote", "apostrophe"}, {"[", "bracketleft"},
      {"bracketleft", "bracketleft"}, {"]", "bracketright"}, {"bracketright", "bracketright"},
      {"\\", "backslash"},    {"backslash", "backslash"}, {"`", "grave"},       {"backquote", "grave"},
      {"tab", "Tab"},         {"enter", "Return"},     {"return", "Return"},    {"escape", "Escape"},
      {"esc", "Escape"},      {"space", "space"},      {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"del", "Delete"},      {"insert", "Insert"},    {"home", "Home"},        {"end", "End"},
      {"pageup", "Page_Up"},  {"pagedown", "Page_Down"}, {"up", "Up"},          {"down", "Down"},
      {"left", "Left"},       {"right", "Right"},      {"arrowup", "Up"},       {"arrowdown", "Down"},
      {"arrowleft", "Left"},  {"arrowright", "Right"},
  };
  std::string k = lower(key);
  // Single letters and digits are their own key names, in lower case: "S" gives "s". This also
  // settles a lone "f" before the function keys below.
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return k;
  if (auto it = named.find(k); it != named.end()) return it->second;
  // Reads the digits after the f: "f4" gives 4 and so "F4", while "f25" is out of range and "foo"
  // stops at its first o; both yield nothing.
  if (k.size() >= 2 && k[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < k.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(k[i]))) return std::nullopt;
      n = n * 10 + (k[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_accelerator(const std::string& accelerator) {
  static const std::map<std::string, std::string> modifiers = {
      {"cmdorctrl", "<Primary>"}, {"commandorcontrol", "<Primary>"}, {"ctrl", "<Control>"},
      {"control", "<Control>"},   {"shift", "<Shift>"},               {"alt", "<Alt>"},
      {"option", "<Alt>"},        {"super", "<Super>"},               {"cmd", "<Super>"},
      {"command", "<Super>"},     {"meta", "<Super>"},
  };
  std::vector<std::string> parts;
  size_t start = 0;
  // Running up to size() itself gives "Ctrl+A+" a last, empty part, which is refused below; with <
  // it would pass as "Ctrl+A".
  while (start <= accelerator.size()) {
    size_t plus = accelerator.find('+', start);
    // A trailing "+" is the key itself ("Ctrl++").
    if (plus == start && plus + 1 == accelerator.size()) {
      parts.push_back("plus");
      break;
    }
    parts.push_back(accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  std::string mods;
  std::optional<std::string> key;
  bool shift = false;
  for (const auto& raw : parts) {
    std::string p = raw;
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
    while (!p.empty() && p.back() == ' ') p.pop_back();
    if (p.empty()) return std::nullopt;
    if (auto m = modifiers.find(lower(p)); m != modifiers.end()) {
      if (key) return std::nullopt;  // modifiers come before the key
      // Two spellings of one modifier count once: "Ctrl+Control+A" gives "<Control>a".
      if (mods.find(m->second) == std::string::npos) mods += m->second;
      shift = shift || m->second == "<Shift>";
      continue;
    }
    if (key) return std::nullopt;
    key = key_name(p);
    if (!key) return std::nullopt;
  }
  if (!key) return std::nullopt;
  // GTK reports Shift+Tab as ISO_Left_Tab.
  if (*key == "Tab" && shift) key = "ISO_Left_Tab";
  return mods + *key;
}

}  // namespace app_lib::file_menu
