// BuildRecipientList: the envelope recipients after the first of MessageTo, taken from
// MessageTo, CarbonCopies and then BlindCarbonCopies, split at ";". Element 0 of the list
// stays empty.
#include "message/RecipientList.h"

#include "message/Addresses.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

// The address between the angle brackets of "Name <address>"; an entry without them as it
// stands (the envelope trims it).
std::string EnvelopeEntry(const std::string& entry) {
    if (entry.find('<') == std::string::npos) return entry;
    const auto named = ParseEntry(entry);
    return named ? named->address : entry;
}

// Entries between separators keep their blanks; the trimmed text only decides whether an
// entry is kept. A property without any ";" gives its trimmed text as the one entry.
void SplitRecipients(const std::string& property, std::vector<std::string>& list, Host& host) {
    if (IsBlank(property)) return;
    std::string rest = Trim(property);
    if (rest.find(';') == std::string::npos) return list.push_back(EnvelopeEntry(rest));
    for (;;) {
        host.Yield();
        const auto separator = rest.find(';');
        if (separator == 0 && rest.size() == 1) return;
        if (separator == std::string::npos) {
            if (!IsBlank(rest)) list.push_back(EnvelopeEntry(rest));
            return;
        }
        std::string entry = rest.substr(0, separator);
        rest.erase(0, separator + 1);
        if (!IsBlank(entry)) list.push_back(EnvelopeEntry(entry));
    }
}

}  // namespace

std::vector<std::string> BuildRecipientList(const std::string& messageTo, const std::string& carbonCopies,
                                            const std::string& blindCarbonCopies, Host& host) {
    std::vector<std::string> list(1);
    SplitRecipients(messageTo, list, host);
    if (list.size() > 1) list.erase(list.begin() + 1);
    SplitRecipients(carbonCopies, list, host);
    SplitRecipients(blindCarbonCopies, list, host);
    return list;
}

}  // namespace tolvane
