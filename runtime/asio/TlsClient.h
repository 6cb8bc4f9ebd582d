#pragma once
// The client side of TLS on a connected socket, as StartTls asks for it: a context with the
// certificates to check against, and a stream with SNI and the check of the server's name
// or address.
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <system_error>

#include <tolvane/smtp/Socket.h>
#include "runtime/asio/TlsStream.h"

namespace tolvane {

struct TlsClient {
    std::unique_ptr<asio::ssl::context> context;
    std::unique_ptr<TlsStream> stream;
    std::string trust;        // the certificates checked against, for the failure texts
    std::error_code loading;  // why they could not be loaded, if they could not
};

TlsClient MakeTlsClient(asio::ip::tcp::socket& socket, const TlsOptions& options);

// What the handshake's failure means: which check failed (an untrusted issuer, a name that
// does not match, an expired certificate), and against which certificates.
std::string VerifyProblem(TlsStream& stream, const std::error_code& failure, const std::string& trust);

}  // namespace tolvane
