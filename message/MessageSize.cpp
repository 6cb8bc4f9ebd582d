#include "message/MessageSize.h"

#include "codec/WireData.h"

namespace tolvane {
namespace {

class OctetCount final : public MessageSink {
public:
    void Write(std::string_view text, Kind) override { octets += text.size(); }
    bool CountsOnly() const override { return true; }
    void Count(std::uint64_t more) override { octets += more; }
    std::uint64_t octets = 0;
};

}  // namespace

std::optional<std::uint64_t> MessageSize(const Composition& message, Host& host) {
    OctetCount count;
    CanonicalLines lines(count);
    SmtpEvents silent;
    Transfer transfer;  // of this count alone: the request's own is not touched
    if (!WriteMessage(message, lines, silent, host, transfer)) return std::nullopt;
    // The line end before the end-of-data dot is the message's last; the dot line is not.
    return count.octets + 2;
}

}  // namespace tolvane
