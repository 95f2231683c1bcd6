// The exported C functions' one Module: over TxFrame and RxFrame, driven through the transport
// functions registered with OutSideRegister (a raw transport: send, fixed wait, receive).
#ifndef VARNOK_DRIVER_EXPORTED_MODULE_H
#define VARNOK_DRIVER_EXPORTED_MODULE_H

#include <cstdint>

#include "varnok_core.h"

namespace varnok {

// Constant-initialised and trivially destructible, so that loading and unloading the shared
// library runs no driver code. Not reentrant: one command at a time, as the C interface says.
extern constinit Module exported_module;

// The C functions' result: 0 for success, 1 for everything else.
inline std::uint8_t ResultCode(const Result& result) {
    return result.ok() ? 0 : 1;
}

}  // namespace varnok

#endif
