#pragma once

// Content-security-policy violations reported by the page, reduced to a form
// that never carries a path, a query, credentials or a file name, and written
// to the release log: "[csp] blocked {directive} from {source}" at warning
// level, target app_lib::csp_log.

#include <string>

namespace app_lib::csp_log {

// Unchanged when 1 to 40 bytes of a-z and "-", else "<unknown-directive>".
std::string sanitize_directive(const std::string& directive);

// Keywords (1 to 32 bytes of a-z and "-") unchanged; an absolute URL with a
// host as "{scheme}://{host}" plus ":{port}" for a port that is not the
// scheme's default; one without a host as "{scheme}:"; anything else
// "<unparsable>".
std::string sanitize_blocked(const std::string& blocked);

std::string csp_violation_log_line(const std::string& directive, const std::string& blocked);

// Writes the line when warning records are enabled. Any thread.
void record_csp_violation(const std::string& directive, const std::string& blocked);

}  // namespace app_lib::csp_log
