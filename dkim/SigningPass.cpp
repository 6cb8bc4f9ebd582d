#include "dkim/SigningPass.h"

#include "codec/Sha256.h"
#include "codec/WireData.h"
#include "message/BodyDigest.h"

namespace tolvane {

std::optional<std::string> DkimSignatureFor(const Composition& message, Host& host, const DkimSigning& signing,
                                            Transfer& transfer) {
    Sha256 hash;
    CanonicalBody body(signing.body, hash);
    BodyDigest digest(body);
    CanonicalLines lines(digest);
    SmtpEvents silent;
    if (!WriteMessage(message, lines, silent, host, transfer)) return std::nullopt;
    body.Finish();
    return SignatureField(signing, digest.HeaderSection(), hash.Final());
}

}  // namespace tolvane
