// SendMessage, SendMessageWithFiles and CancelSend: validate and complete the settings,
// then ask the socket to connect. The rest of a session runs on socket events.
#include <utility>

#include "control/ListBounds.h"
#include "control/SocketFailures.h"
#include "control/SmtpControl.h"
#include "dkim/SigningSettings.h"
#include "message/Addresses.h"
#include "message/ExtraHeaders.h"
#include "message/RecipientList.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

// The first address of the sender's side that cannot be sent: MessageFrom, ReturnAddress
// (unless blank: the sender fills it) and the entries of ReplyTo.
std::optional<std::string> InvalidSenderAddress(const Settings& s) {
    if (auto invalid = InvalidEntry(s.messageFrom, AddressUse::Sender)) return invalid;
    if (!IsBlank(s.returnAddress))
        if (auto invalid = InvalidEntry(s.returnAddress, AddressUse::Sender)) return invalid;
    return InvalidEntry(s.replyTo, AddressUse::Listed);
}

// The first entry of the To, Cc and Bcc lists that cannot be sent.
std::optional<std::string> InvalidRecipient(const Settings& s) {
    for (const std::string* list : {&s.envelopeTo, &s.headerTo, &s.carbonCopies, &s.blindCarbonCopies})
        if (auto invalid = InvalidEntry(*list, AddressUse::Recipient)) return invalid;
    return std::nullopt;
}

}  // namespace

void SmtpControl::SendMessage() {
    FromOutside([this] { StartSend(false); });
}

void SmtpControl::SendMessageWithFiles() {
    FromOutside([this] { StartSend(true); });
}

void SmtpControl::EmptyAttachmentList() { send_.attachmentList.assign(1, std::string()); }

// Progress starts again from 0, and the host hears of it.
void SmtpControl::ResetPercentage() {
    send_.transfer.currentPercentage = send_.transfer.previousPercentage = 0;
    events_.PercentageSent(0);
}

void SmtpControl::ApplyPriorityMapping() {
    std::string& text = settings_.priorityText;
    if (text == "1")
        text = "1 (Highest)";
    else if (text == "2")
        text = "2 (High)";
    else if (text == "3")
        text = "4 (Low)";
    else if (text == "4")
        text = "5 (Lowest)";
    else
        text.clear();
}

// The request's servers from ServerName, each with its port (ServerPort where the entry
// names none); else the number of the request's refusal.
std::int32_t SmtpControl::TakeServers() {
    auto servers = ParseServerList(settings_.serverName);
    if (!servers) return SmServerInvalid;
    for (ServerEntry& server : *servers) {
        if (server.port != 0) continue;
        if (settings_.serverPort == 0) return SmServerPortInvalid;
        server.port = settings_.serverPort;
    }
    send_.servers = std::move(*servers);
    send_.server = 0;
    return 0;
}

// A request made while another is on the connection is made ahead on a kept connection
// (session/RequestAhead.cpp); else it is checked as any other, but on a state of its own,
// and refused where it would connect (LastError 40020): the one under way keeps its
// recipients, its transfer and its outcome.
void SmtpControl::StartSend(bool withFiles) {
    if ((Dialogue() == DialogueState::None || Dialogue() == DialogueState::Idle) && !prepared_ && ahead_.empty())
        return StartOnConnection(withFiles);
    if (TakeAhead(withFiles)) return;
    RequestState& request = send_;
    RequestState running = std::exchange(request, RequestState());
    const std::int32_t current = send_.transfer.currentPercentage, previous = send_.transfer.previousPercentage;
    send_.attachmentList = running.attachmentList;
    send_.filesAttached = running.filesAttached;
    StartRequest(withFiles, true);
    request = std::move(running);
    send_.transfer.currentPercentage = current;
    send_.transfer.previousPercentage = previous;
}

// A request that goes on a kept connection keeps its settings aside, for the setters may
// write the next request's while it runs (session/RequestAhead.cpp).
void SmtpControl::StartOnConnection(bool withFiles) {
    StartRequest(withFiles, false);
    requestSettings_.reset();
    if (Dialogue() != DialogueState::None && settings_.keepConnection > 0) requestSettings_ = settings_;
}

// A request that does not connect ends here, with its outcome; one that connects ends with
// its connection (session/SocketEvents.cpp).
void SmtpControl::StartRequest(bool withFiles, bool busy) {
    Settings& s = settings_;
    if (!withFiles) EmptyAttachmentList();
    try {
        // A refused request stops after its one LastError; with files it also drops the list.
        const auto refuseWith = [&](std::int32_t number, const std::string& text) {
            RaiseLastError(number, text);
            if (withFiles) EmptyAttachmentList();
            RaiseOutcome({number == SendCanceled ? OutcomeCancelled : OutcomeFailed, number, text});
        };
        const auto refuse = [&](std::int32_t number) { refuseWith(number, std::string(catalogue::ErrorText(number))); };
        // An address that cannot be sent is named after the error's text.
        const auto refuseAddress = [&](std::int32_t number, const std::string& address) {
            refuseWith(number, std::string(catalogue::ErrorText(number)) + ": " + address);
        };
        const auto cancelled = [&] {
            ResetPercentage();
            refuse(SendCanceled);
        };

        send_.parts = std::exchange(added_, AddedParts());
        send_.recipientList.assign(1, std::string());
        if (!withFiles) send_.filesAttached = false;
        send_.recipientList = BuildRecipientList(s.envelopeTo, s.carbonCopies, s.blindCarbonCopies, host_);
        send_.messageData = false;
        send_.moment.reset();
        send_.transfer.cancel = false;
        send_.transactionEnded = false;
        send_.outcome.reset();
        send_.accepted = send_.refused = 0;
        ResetPercentage();
        events_.ControlState(ControlOffline);
        ApplyPriorityMapping();
        if (withFiles && UpperBound(send_.attachmentList) == 0) return refuse(NoFilesAttached);
        if (const auto refusal = send_.parts.refusal) return refuseWith(refusal->Number(), refusal->Description());

        // Every address must be an RFC 5321 mailbox: one holding a line break, "<" or ">" would
        // let its text add SMTP commands or command parameters.
        if (IsBlank(s.messageFrom) && !IsBlank(s.returnAddress)) s.messageFrom = Trim(s.returnAddress);
        if (IsBlank(s.messageFrom)) return refuse(SmSenderAddressInvalid);
        if (const auto invalid = InvalidSenderAddress(s)) return refuseAddress(SmSenderAddressInvalid, *invalid);
        if (IsBlank(s.returnAddress)) s.returnAddress = Trim(s.messageFrom);
        if (ListEntries(s.envelopeTo).empty()) return refuse(SmReceiverAddressInvalid);
        if (const auto invalid = InvalidRecipient(s)) return refuseAddress(SmReceiverAddressInvalid, *invalid);
        if (IsBlank(s.messageSubject)) s.messageSubject = "No Subject";
        if (const std::int32_t problem = TakeServers()) return refuse(problem);
        if (!ExtraHeaderFields(s.extraHeaders, s.textCharSet)) return refuse(catalogue::kHeaderTooLongNumber);
        send_.dkim.reset();
        if (s.Signs()) {
            auto signing = SigningFromSettings(s);
            if (const auto* number = std::get_if<std::int32_t>(&signing)) return refuse(*number);
            send_.dkim.emplace(std::get<DkimSigning>(std::move(signing)));
            for (const AttachmentSource& part : send_.parts.attachments)
                if (part.reader)
                    return refuseWith(catalogue::kDkimReaderNumber,
                                      std::string(catalogue::kDkimReader) + ": " + part.name);
        }
        if (send_.transfer.cancel) return cancelled();
        if (busy) FailInvalidOperation();

        // A cancel during the yields ends the request: connecting after it would leave a
        // connection that nothing reads.
        if (withFiles) host_.Yield();
        if (send_.transfer.cancel) return cancelled();
        send_.recipientIndex = 1;
        if (TakeUpKeptConnection()) return;
        const std::string first = send_.servers.front().label;
        Connect();
        if (withFiles) host_.Yield();
        if (send_.transfer.cancel) return;  // CancelSend closed the connection and raised the outcome
        events_.Status(catalogue::StatusConnecting, std::string(catalogue::kAttemptingToConnect) + first);
        if (!withFiles) EmptyAttachmentList();
    } catch (...) {
        const RuntimeFailure failure = CurrentFailure();
        if (withFiles) events_.ControlState(ControlOffline);
        RaiseLastError(failure);
        if (!withFiles) events_.ControlState(ControlOffline);
        RaiseOutcome({OutcomeFailed, failure.Number(), failure.Description()});
    }
}

void SmtpControl::CancelSend() {
    FromOutside([this] {
        try {
            send_.messageData = false;
            send_.transfer.cancel = true;
            send_.transfer.content.Close();
            if (WinsockState() != sckClosed) {
                Settle(OutcomeCancelled, SendCanceled, std::string(catalogue::ErrorText(SendCanceled)));
                ForgetConnection();
                events_.Status(catalogue::StatusClosed, std::string(catalogue::kSessionClosed));
            } else {
                events_.Status(catalogue::StatusClosed, std::string(catalogue::kNotConnected));
            }
            EmptyAttachmentList();
        } catch (...) {
            RaiseLastError(CurrentFailure());
        }
    });
}

}  // namespace tolvane
