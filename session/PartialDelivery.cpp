// AllowPartialDelivery: a recipient the server refuses (any code from 400 up but 421, which
// closes the channel) is reported with RecipientRefused and passed over, and the message goes
// to the recipients accepted, lock-step or pipelined alike. When the last recipient is
// answered and none was accepted, its refusal ends the send as it would without the setting.
// The message's 250 then gives OutcomeAcceptedPartly, its text saying for how many.
#include "control/SmtpControl.h"

namespace tolvane {

bool SmtpControl::PassOverRecipient(const Reply& reply) {
    if (!settings_.allowPartialDelivery || Dialogue() == DialogueState::MailFrom || reply.code == 421) return false;
    ++send_.refused;
    events_.RecipientRefused(EnvelopeAddress(settings_.envelopeTo), reply.text);
    return Dialogue() == DialogueState::Recipient || send_.accepted > 0;
}

std::string SmtpControl::PartlyAccepted() const {
    return "Accepted for " + std::to_string(send_.accepted) + " of " + std::to_string(send_.accepted + send_.refused) +
           " recipients";
}

}  // namespace tolvane
