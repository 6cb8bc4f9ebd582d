#pragma once
// A run-time failure: a number and a description. Thrown by the socket component and the
// file routines, caught where a failure path turns it into an event; never reaches the host.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <tolvane/smtp/Export.h>

namespace tolvane {

class TOLVANE_SMTP_API RuntimeFailure : public std::runtime_error {
public:
    RuntimeFailure(std::int32_t number, const std::string& description)
        : std::runtime_error(description), number_(number) {}
    std::int32_t Number() const noexcept { return number_; }
    std::string Description() const { return what(); }

private:
    std::int32_t number_;
};

// The failure currently being handled, as a RuntimeFailure; call only inside a catch block.
// Memory exhaustion and any other exception become failures with numbers of their own.
TOLVANE_SMTP_API RuntimeFailure CurrentFailure() noexcept;

}  // namespace tolvane
