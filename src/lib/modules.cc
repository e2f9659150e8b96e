#include "lib/modules.h"

namespace app_lib {

void register_module_commands(Router& router) {
  (void)router;  // modules add their registration calls here
}

}  // namespace app_lib
