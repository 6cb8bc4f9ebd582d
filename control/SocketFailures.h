#pragma once
// The failures every socket of the project throws for a call it cannot carry out, with the
// socket error numbers a host sees.
#include <cstdint>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/RuntimeFailure.h>

namespace tolvane {

[[noreturn]] inline void FailInvalidOperation() {
    throw RuntimeFailure(sckInvalidOp, "Invalid operation at current state");
}

[[noreturn]] inline void FailBadState() {
    throw RuntimeFailure(sckBadState, "Wrong protocol or connection state for the requested transaction or request");
}

inline void CheckPort(std::int32_t port) {
    if (port < 1 || port > 65535) throw RuntimeFailure(sckInvalidPropertyValue, "Invalid property value");
}

}  // namespace tolvane
