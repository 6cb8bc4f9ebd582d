// PIPELINING (RFC 2920), when the server offered it after EHLO: MAIL FROM, every RCPT TO
// and DATA leave in one write, and their replies are taken in order, each in the state that
// lock-step would be in when it came, so the events are those of lock-step. A failure
// inside the batch is reported at once, but the connection waits for the batch's other
// replies: a 354 to DATA is then answered by closing the connection (no message data, no
// end-of-data line, so nothing is stored), anything else by QUIT. A 551 inside a batch is a
// refusal: its forward path would have to be tried after DATA had already been sent.
#include "control/SmtpControl.h"
#include "modules/Text.h"
#include "session/Capabilities.h"

namespace tolvane {

using namespace catalogue;

bool SmtpControl::Pipelines() const {
    return settings_.Extended() && OffersExtension(connection_.capabilities, "PIPELINING");
}

void SmtpControl::SendBatch(const std::string& mailFrom) {
    std::string batch = SingleLine(mailFrom) + std::string(kCrLf);
    const auto rcpt = [&](const std::string& address) {
        batch += SingleLine(RecipientCommand(address)) + std::string(kCrLf);
    };
    rcpt(settings_.envelopeTo);
    for (const auto& address : send_.Recipients()) rcpt(address);
    // MAIL FROM, the RCPT TO for MessageTo and one for each entry of the list, then DATA,
    // unless the message goes in BDAT chunks once the recipients are known.
    const bool data = !Chunks();
    if (data) batch += std::string(kData) + std::string(kCrLf);
    wire_.Send(batch, static_cast<int>(send_.Recipients().size()) + 2 + (data ? 1 : 0));
    Enter(DialogueState::MailFrom);
}

void SmtpControl::SendOrAwait(DialogueState awaiting, const std::string& line) {
    if (InBatch()) return Enter(awaiting);
    SendCommand(awaiting, line);
}

// The replies of the batch after a failure inside it; the last decides.
void SmtpControl::AnswerUnwinding(const Reply& reply) {
    if (InBatch()) return;
    if (reply.code != 354) return FinishTransaction();
    events_.ControlState(ControlClosing);
    CloseHere();
}

}  // namespace tolvane
