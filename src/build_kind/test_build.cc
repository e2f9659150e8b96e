/*
 * Answers true, so the executable linking it accepts test overrides.
 */
#include "build_kind/build_kind.h"

namespace app_lib::build_kind {

bool accepts_test_overrides() { return true; }

}  // namespace app_lib::build_kind
