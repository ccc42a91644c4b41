// The composition root: the platform's ports for a real run.
#pragma once

#include "update/ports.h"

namespace netup {

Ports MakeSystemPorts(INotifier* notifier);

}  // namespace netup
