#include "dkim/SigningPass.h"

#include "codec/Sha256.h"
#include "codec/WireData.h"
#include "message/BodyDigest.h"

namespace tolvane {
namespace {

// Keeps the header section and passes everything on.
class HeaderSection final : public ForwardingSink {
public:
    using ForwardingSink::ForwardingSink;
    void Write(std::string_view text, Kind kind) override {
        if (!body_) section += text;
        next_.Write(text, kind);
    }
    void BodyBegins() override {
        body_ = true;
        next_.BodyBegins();
    }
    std::string section;

private:
    bool body_ = false;
};

// The host as the message sees it, without its yields: nothing of the host runs in the middle
// of the dialogue's step that signs.
class HostWithoutYields final : public Host {
public:
    explicit HostWithoutYields(Host& host) : host_(host) {}
    void Yield() override {}
    void YieldBetweenLines() override {}
    std::optional<std::string> ComputerName(std::size_t bufferSize) override { return host_.ComputerName(bufferSize); }
    std::optional<std::string> FullyQualifiedName() override { return host_.FullyQualifiedName(); }
    std::optional<std::string> AsciiDomain(const std::string& domain) override { return host_.AsciiDomain(domain); }
    LocalDateTime Now() override { return host_.Now(); }
    std::uint32_t Seed() override { return host_.Seed(); }

private:
    Host& host_;
};

}  // namespace

std::optional<std::string> DkimSignatureFor(const Composition& message, Host& host, const DkimSigning& signing,
                                            Transfer& transfer) {
    Sha256 hash;
    CanonicalBody body(signing.body, hash);
    BodyDigest digest(body);
    HeaderSection header(digest);
    CanonicalLines lines(header);
    SmtpEvents silent;
    HostWithoutYields quiet(host);
    if (!WriteMessage(message, lines, silent, quiet, transfer)) return std::nullopt;
    body.Finish();
    return SignatureField(signing, header.section, hash.Final());
}

}  // namespace tolvane
