#pragma once

// The text forms in which tracked-folder paths are compared: Unicode NFC and
// full lower-casing (the same the page applies with normalize("NFC") and
// toLowerCase()), so that "Café" typed on one system matches "café"
// decomposed by another. Pure functions; thread-safe; never fail.

#include <string>
#include <string_view>

namespace app_lib::watch_filter {

// The NFC form of UTF-8 text. Invalid UTF-8 comes back unchanged.
std::string nfc_string(std::string_view text);

// Full Unicode lower case: the one-to-one mappings, "İ" to "i̇", and the
// final-sigma rule for "Σ" at the end of a word.
std::string lower_case(std::string_view text);

// Every "\" becomes "/" when asked, then NFC, then lower case.
std::string fold_path(std::string_view text, bool convert_backslashes);

}  // namespace app_lib::watch_filter
