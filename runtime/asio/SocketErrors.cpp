#include "runtime/asio/SocketErrors.h"

#include <asio/error.hpp>

#include <tolvane/smtp/Constants.h>

namespace tolvane {

std::int16_t SocketErrorNumber(const std::error_code& error) {
    namespace e = asio::error;
    const auto number = [&]() -> std::int32_t {
        if (error == e::connection_refused) return sckConnectionRefused;
        if (error == e::host_not_found) return sckHostNotFound;
        if (error == e::host_not_found_try_again) return sckHostNotFoundTryAgain;
        if (error == e::no_recovery) return sckNonRecoverableError;
        if (error == e::no_data) return sckNoData;
        if (error == e::connection_reset) return sckConnectionReset;
        if (error == e::timed_out) return sckTimedout;
        if (error == e::network_unreachable || error == e::host_unreachable) return sckNetworkUnreachable;
        if (error == e::network_reset) return sckNetReset;
        if (error == e::connection_aborted) return sckConnectAborted;
        if (error == e::broken_pipe || error == e::shut_down) return sckSocketShutdown;
        if (error == e::not_connected) return sckNotConnected;
        if (error == e::already_connected) return sckAlreadyConnected;
        if (error == e::address_in_use) return sckAddressInUse;
        if (error == e::address_family_not_supported) return sckAddressNotAvailable;
        if (error == e::no_buffer_space) return sckNoBufferSpace;
        if (error == e::no_memory) return sckOutOfMemory;
        if (error == e::operation_aborted) return sckOpCanceled;
        if (error == e::invalid_argument) return sckInvalidArgument;
        if (error == e::message_size) return sckMsgTooBig;
        if (error == e::service_not_found) return sckPortNotSupported;
        if (error == std::errc::address_not_available) return sckAddressNotAvailable;
        return sckNetworkSubsystemFailed;
    }();
    return static_cast<std::int16_t>(number);
}

}  // namespace tolvane
