/*
 * Hands out one process-wide gate, made on first use.
 */
#include "platform/write_gate.h"

namespace netup {

WriteGate& FileWriteGate() {
  static auto* gate = new WriteGate;
  return *gate;
}

}  // namespace netup
