#pragma once

// Whether this executable is the test build. Only the test build takes the
// updater's endpoint and key from the environment; the product takes them
// from its configuration alone. Defined once per executable.

namespace app_lib::build_kind {

bool accepts_test_overrides();

}  // namespace app_lib::build_kind
