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

}  // namespace

std::optional<std::string> DkimSignatureFor(const Composition& message, Host& host, const DkimSigning& signing,
                                            Transfer& transfer) {
    Sha256 hash;
    CanonicalBody body(signing.body, hash);
    BodyDigest digest(body);
    HeaderSection header(digest);
    CanonicalLines lines(header);
    SmtpEvents silent;
    if (!WriteMessage(message, lines, silent, host, transfer)) return std::nullopt;
    body.Finish();
    return SignatureField(signing, header.section, hash.Final());
}

}  // namespace tolvane
