// The transaction the board's SMBus records for a byte or word transfer that completed.
#pragma once

#include "board/events.h"

inline vboard::Event SmbusTransaction(unsigned address, const char* protocol, unsigned command,
                                      unsigned value) {
  return vboard::Event{"smbus",
                       "transaction",
                       {{"address", address},
                        {"protocol", protocol},
                        {"command", command},
                        {"value", value},
                        {"outcome", "ok"}}};
}
