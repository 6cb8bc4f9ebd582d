// The message data: after DATA's 354 the writer's lines go dot-stuffed to the wire and the
// end-of-data line follows; with CHUNKING (after EHLO, with PIPELINING) they go in BDAT
// chunks, without dot-stuffing or end-of-data line, sent without waiting, each chunk's 250
// taken in turn and the last one the message's. The events are the same either way. A signed
// message's DKIM-Signature field goes first.
#include "codec/WireData.h"
#include "control/SmtpControl.h"
#include "session/Capabilities.h"
#include "session/MessageTransport.h"

namespace tolvane {

using namespace catalogue;

// What the host gives a message (date, seeds) is taken once, so that counting it for SIZE
// and sending it give the same bytes.
const MessageMoment& SmtpControl::Moment() {
    if (!send_.moment) {
        MessageMoment moment;
        moment.now = host_.Now();
        moment.idSeed = std::uint64_t{host_.Seed()} << 32 | host_.Seed();
        moment.sequence = ++messages_;
        moment.boundarySeed = host_.Seed();
        send_.moment = moment;
    }
    return *send_.moment;
}

Composition SmtpControl::ThisMessage() {
    return Composition{
        settings_,  Moment(), send_.attachmentList, send_.filesAttached, connection_.eightBitMime, connection_.smtputf8,
        send_.parts};
}

// The encoders raise PercentageSent for a message with parts to encode.
bool SmtpControl::EncodesParts() const {
    return send_.filesAttached || !send_.parts.attachments.empty() || !send_.parts.inlines.empty();
}

bool SmtpControl::Chunks() const { return Pipelines() && OffersExtension(connection_.capabilities, "CHUNKING"); }

// The message's content settings keep the defaults it was composed with, for later
// requests too.
void SmtpControl::BeginMessage() {
    const ContentSettings content = ComposedContent(settings_, MixedMessage(ThisMessage()));
    settings_.textContentType = content.textContentType;
    settings_.styledTextContentType = content.styledTextContentType;
    settings_.textCharSet = content.textCharSet;
    settings_.styledTextCharSet = content.styledTextCharSet;
    send_.messageData = true;
    events_.Status(StatusSendingMessage, std::string(kSendingMessage));
}

void SmtpControl::ComposeMessage() {
    Enter(DialogueState::Message);
    BeginMessage();
    DataTransport wire(wire_);
    DotStuffing stuffed(wire);
    CanonicalLines lines(stuffed);
    lines.Write(send_.dkimSignature, MessageSink::Kind::Text);
    if (!WriteMessage(ThisMessage(), lines, events_, host_, send_.transfer)) return AbandonAttachments();
    send_.moment.reset();
    wire_.Send("\r\n.\r\n", 1);  // end of data: exempt from the transparency rule
    SendAheadBatch();
    // RFC 2920: QUIT may end the group the end of data leads; the replies come in order.
    if (!prepared_ && !Keeps() && Pipelines()) {
        wire_.Send(std::string(kQuit) + std::string(kCrLf), 1);
        connection_.quitSent = true;
    }
    Enter(DialogueState::EndOfData);
}

void SmtpControl::SendInChunks() {
    Enter(DialogueState::Chunks);
    BeginMessage();
    BdatTransport chunks(wire_, send_.transactionEnded);
    CanonicalLines lines(chunks);
    lines.Write(send_.dkimSignature, MessageSink::Kind::Text);
    if (!WriteMessage(ThisMessage(), lines, events_, host_, send_.transfer)) return AbandonAttachments();
    send_.moment.reset();
    Enter(DialogueState::LastChunk);
}

// Each chunk's 250; the last one's, once the LAST chunk has gone, accepts the message.
void SmtpControl::AnswerChunk(const Reply& reply) {
    if (Dialogue() == DialogueState::LastChunk && !InBatch()) AnswerMessageReply(reply);
}

// The attachment driver stopped: its failure is reported once. When the transaction ended
// meanwhile (a reply during the data), or the connection ended by a failure reported then
// (the server closed it, a socket error), it has been reported already; when the
// connection is gone there is no one to send QUIT to. After DATA the QUIT is read as message
// data, so nothing is stored; between BDAT chunks the server reads commands again, and the
// transaction ends as a failed one does, once the chunks sent have been answered.
void SmtpControl::AbandonAttachments() {
    const RuntimeFailure failure = send_.transfer.pendingFailure.value_or(RuntimeFailure(0, ""));
    send_.transfer.pendingFailure.reset();
    if (send_.transactionEnded || (Dialogue() == DialogueState::None && !send_.transfer.cancel)) return;
    RaiseLastError(failure);
    if (Dialogue() == DialogueState::Message) SendCommand(DialogueState::Quit, std::string(kQuit));
    if (Dialogue() == DialogueState::Chunks) EndConnection(Ending::Quit);
}

}  // namespace tolvane
