/*
 * Prepares a client TLS stream on a socket and puts a failed handshake into words. MakeTlsClient
 * starts no handshake: it fills the context, creates the stream from it, then sets the expected
 * server identity on that stream's SSL. VerifyProblem takes such a stream and the trust text built
 * with it.
 */
#include "runtime/asio/TlsClient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <filesystem>

namespace tolvane {

TlsClient MakeTlsClient(asio::ip::tcp::socket& socket, const TlsOptions& options) {
    TlsClient client;
    client.context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    asio::ssl::context& context = *client.context;
    // Certificates to check against are read only for a check: parsing the system's store
    // alone takes tens of milliseconds.
    if (options.verify) {
        // A failed load is recorded in client.loading instead of thrown, and the stream is still
        // built.
        if (options.caPath.empty())
            context.set_default_verify_paths(client.loading);
        else if (std::filesystem::is_directory(options.caPath))
            context.add_verify_path(options.caPath, client.loading);
        else
            context.load_verify_file(options.caPath, client.loading);
    }
    context.set_verify_mode(options.verify ? asio::ssl::verify_peer : asio::ssl::verify_none);
    // SSL_new copies the verify mode from the context, so a mode set after this would not reach
    // the stream.
    client.stream = std::make_unique<TlsStream>(socket, context.native_handle());
    SSL* ssl = client.stream->native_handle();
    std::error_code notNumeric;
    asio::ip::make_address(options.hostName, notNumeric);
    if (notNumeric) SSL_set_tlsext_host_name(ssl, options.hostName.c_str());
    if (options.verify) {
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
        // Names are checked against subjectAltName only, never a subject CN (RFC 6125).
        X509_VERIFY_PARAM_set_hostflags(check,
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        if (notNumeric)
            X509_VERIFY_PARAM_set1_host(check, options.hostName.c_str(), options.hostName.size());
        else
            X509_VERIFY_PARAM_set1_ip_asc(check, options.hostName.c_str());
    }
    client.trust = options.caPath.empty() ? "the system's trust store" : "CA " + options.caPath;
    return client;
}

std::string VerifyProblem(TlsStream& stream, const std::error_code& failure, const std::string& trust) {
    const long result = SSL_get_verify_result(stream.native_handle());
    // A connection reset leaves the result at X509_V_OK, so it keeps its own message.
    if (!failure || result == X509_V_OK) return failure.message();
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(result) + " (" + trust + ")";
}

}  // namespace tolvane
