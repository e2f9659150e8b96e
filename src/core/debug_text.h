#pragma once

#include <string>
#include <string_view>

namespace app_lib {

// A string as a quoted, escaped literal ("a\"b\n"), the form error messages
// use to show a value exactly.
std::string debug_quoted(std::string_view s);

}  // namespace app_lib
