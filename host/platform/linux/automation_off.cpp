/*
 * Stands in where automation is left out: enabling does nothing.
 */
#include "platform/linux/automation.h"

namespace moravel::platform {

bool automation_built() { return false; }

void enable_automation(WebKitWebContext*, AutomationHost) {}

}  // namespace moravel::platform
