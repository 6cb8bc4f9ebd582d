#include "dkim/SigningSettings.h"

#include <algorithm>

#include <tolvane/smtp/Catalogue.h>
#include "modules/HostName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

void AddOnce(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

Canonicalization Mode(std::string_view tag) {
    return tag == "simple" ? Canonicalization::Simple : Canonicalization::Relaxed;
}

}  // namespace

bool IsSigningDomain(std::string_view domain) {
    return IsValidHostName(domain) && domain.find('.') != std::string_view::npos;
}

bool IsSelector(std::string_view selector, std::string_view domain) {
    constexpr std::string_view kKeyLabel = "._domainkey.";  // the record's name: S._domainkey.D
    return IsValidHostName(selector) && selector.size() + kKeyLabel.size() + domain.size() <= 253;
}

std::string_view KeyProblemText(KeyProblem problem) {
    using namespace catalogue;
    switch (problem) {
        case KeyProblem::NotLoaded: return kDkimKeyNotLoaded;
        case KeyProblem::RsaTooShort: return kDkimKeyTooShort;
        case KeyProblem::WrongType: return kDkimKeyWrongType;
    }
    return kDkimKeyNotLoaded;
}

std::vector<std::string> DefaultSignedHeaders() {
    return {"from", "to", "cc", "subject", "date", "message-id", "mime-version", "content-type", "reply-to"};
}

std::variant<DkimSigning, std::int32_t> SigningFromSettings(const Settings& settings) {
    using namespace catalogue;
    const std::string domain = Trim(settings.dkimDomain), selector = Trim(settings.dkimSelector);
    if (!IsSigningDomain(domain)) return kDkimDomainInvalidNumber;
    if (!IsSelector(selector, domain)) return kDkimSelectorInvalidNumber;
    const DkimAlgorithm algorithm =
        settings.dkimAlgorithm == "ed25519-sha256" ? DkimAlgorithm::Ed25519Sha256 : DkimAlgorithm::RsaSha256;
    auto key = SigningKey::Load(settings.dkimKey.Text(), algorithm);
    if (const KeyProblem* problem = std::get_if<KeyProblem>(&key)) {
        switch (*problem) {
            case KeyProblem::NotLoaded: return kDkimKeyNotLoadedNumber;
            case KeyProblem::RsaTooShort: return kDkimKeyTooShortNumber;
            case KeyProblem::WrongType: return kDkimKeyWrongTypeNumber;
        }
    }
    std::vector<std::string> headers =
        settings.dkimHeaders.empty() ? DefaultSignedHeaders() : SplitEntries(settings.dkimHeaders, ":");
    headers.insert(headers.begin(), "from");
    std::vector<std::string> once;
    for (const std::string& name : headers) AddOnce(once, name);
    AddOnce(once, "list-unsubscribe");
    AddOnce(once, "list-unsubscribe-post");
    const std::string& tag = settings.dkimCanonicalization;
    const std::size_t slash = tag.find('/');
    return DkimSigning{domain,
                       selector,
                       Mode(tag.substr(0, slash)),
                       Mode(tag.substr(slash + 1)),
                       std::move(once),
                       std::get<SigningKey>(std::move(key))};
}

}  // namespace tolvane
