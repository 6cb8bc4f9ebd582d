// BuildRecipientList: the envelope recipients after MessageTo, taken from CarbonCopies and
// then BlindCarbonCopies, split at ";". Element 0 of the list stays empty.
#include "control/SmtpControl.h"
#include "modules/Text.h"

namespace tolvane {

void SmtpControl::BuildRecipientList() {
    send_.recipientIndex = 0;
    SplitRecipients(settings_.carbonCopies, send_.recipientIndex);
    send_.recipientCount = send_.recipientIndex;
    SplitRecipients(settings_.blindCarbonCopies, send_.recipientCount);
}

// Entries between separators keep their blanks; the trimmed text only decides whether an
// entry is kept. A property without any ";" gives its trimmed text as the one entry.
void SmtpControl::SplitRecipients(const std::string& property, std::int32_t& counter) {
    const auto append = [&](const std::string& entry) {
        ++counter;
        send_.recipientList.resize(static_cast<std::size_t>(counter) + 1);
        send_.recipientList[static_cast<std::size_t>(counter)] = entry;
    };

    if (IsBlank(property)) return;
    std::string rest = Trim(property);
    if (rest.find(';') == std::string::npos) return append(rest);
    for (;;) {
        host_.Yield();
        const auto separator = rest.find(';');
        if (separator == 0 && rest.size() == 1) return;
        if (separator == std::string::npos) {
            if (!IsBlank(rest)) append(rest);
            return;
        }
        std::string entry = rest.substr(0, separator);
        rest.erase(0, separator + 1);
        if (!IsBlank(entry)) append(entry);
    }
}

}  // namespace tolvane
