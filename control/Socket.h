#pragma once
// The asynchronous TCP client socket the control owns for its whole life.
// Calls return at once; outcomes arrive later as events on the host's thread.
// A call that cannot be carried out throws RuntimeFailure with a socket error number.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tolvane/smtp/Export.h>

namespace tolvane {

class TOLVANE_SMTP_API SocketEvents {
public:
    virtual ~SocketEvents() = default;
    virtual void OnConnected() = 0;
    virtual void OnDataArrival(std::int32_t bytesTotal) = 0;
    virtual void OnClose() = 0;
    virtual void OnError(std::int16_t number, const std::string& description) = 0;
    virtual void OnSendProgress(std::int32_t bytesSent, std::int32_t bytesRemaining) = 0;
    virtual void OnSendComplete() = 0;
    // A write completed: the first `written` bytes of the stream have left the socket, and
    // by then `received` bytes had arrived. Both count from the connection's start (from
    // StartTls once TLS begins), so a reply can be told to have begun after a command's
    // last byte went out: only such a reply answers it.
    virtual void OnWritten(std::uint64_t written, std::uint64_t received) = 0;
    // The TLS handshake that StartTls began ended: established, or failed for `problem`.
    // `opening` is what the peer sent first that the session did not take (the plaintext
    // StartTls discarded, then what reached TLS), up to kTlsOpeningBytes as they came: a TLS
    // record's header, or the plaintext of a peer that does not speak TLS.
    virtual void OnTlsHandshake(bool established, const std::string& problem, const std::string& opening) = 0;
};

inline constexpr std::size_t kTlsOpeningBytes = 4;

// How StartTls checks the server: the certificate against the system's trust store (or
// the given CA file or folder) and the host name it was issued for.
struct TlsOptions {
    std::string hostName;
    std::string caPath;  // a file or a folder of certificates; empty: the system's store
    bool verify = true;  // false only for tests against servers without a valid certificate
};

class TOLVANE_SMTP_API Socket {
public:
    virtual ~Socket() = default;
    virtual void SetEvents(SocketEvents* events) = 0;
    virtual void RemoteHost(const std::string& host) = 0;
    virtual void RemotePort(std::int32_t port) = 0;
    virtual void Connect() = 0;
    // Queues one text; texts go out in call order, one byte per character.
    virtual void SendData(std::string_view text) = 0;
    // Lends room for the next text of at most `bytes` bytes (up to 64 KiB), so that a sender
    // can write it in place rather than have SendData copy it: a SendData whose text begins
    // where the room does and fits in it takes the bytes where they are. The room is valid
    // until the next call on this socket or the next turn of the host's loop; it never
    // fails (SendData does, when sending is not possible). A socket that lends nothing of
    // its own lends this buffer, whose texts SendData copies as any other.
    virtual std::span<char> SendSpace(std::size_t bytes) {
        if (space_.size() < bytes) space_.resize(bytes);
        return {space_.data(), bytes};
    }
    // Takes every byte that has arrived and not yet been taken.
    virtual void GetData(std::string& text) = 0;
    // Ends the connection at once; no event follows.
    virtual void Close() = 0;
    virtual std::int16_t State() const = 0;
    // Starts TLS on the open connection (nothing else may be in flight); the outcome comes
    // as OnTlsHandshake, and later data goes through TLS. Bytes received and not yet taken
    // came in plaintext after the server's go-ahead and are discarded (RFC 3207, 4.2); the
    // counts of OnWritten start again from 0.
    virtual void StartTls(const TlsOptions& options) = 0;
    // The IP address of this end of an open connection; empty when not connected.
    virtual std::string LocalAddress() const = 0;

private:
    std::string space_;  // what SendSpace lends unless a socket lends its own
};

}  // namespace tolvane
