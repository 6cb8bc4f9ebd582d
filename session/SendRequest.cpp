// SendMessage, SendMessageWithFiles and CancelSend: validate and complete the settings,
// then ask the socket to connect. The rest of a session runs on socket events.
#include "control/ListBounds.h"
#include "control/SmtpControl.h"
#include "modules/Text.h"

namespace tolvane {

void SmtpControl::SendMessage() {
    const Entry entry(*this);
    StartSend(false);
}

void SmtpControl::SendMessageWithFiles() {
    const Entry entry(*this);
    StartSend(true);
}

void SmtpControl::EmptyAttachmentList() { attachmentList_.assign(1, std::string()); }

void SmtpControl::ApplyPriorityMapping() {
    if (priorityText_ == "1")
        priorityText_ = "1 (Highest)";
    else if (priorityText_ == "2")
        priorityText_ = "2 (High)";
    else if (priorityText_ == "3")
        priorityText_ = "4 (Low)";
    else if (priorityText_ == "4")
        priorityText_ = "5 (Lowest)";
    else
        priorityText_.clear();
}

void SmtpControl::StartSend(bool withFiles) {
    if (!withFiles) EmptyAttachmentList();
    try {
        // A refused request stops after its one LastError; with files it also drops the list.
        const auto refuse = [&](std::int32_t number) {
            RaiseLastError(number);
            if (withFiles) EmptyAttachmentList();
        };

        recipientList_.assign(1, std::string());
        if (!withFiles) filesAttached_ = false;
        BuildRecipientList();
        messageData_ = false;
        cancel_ = false;
        currentPercentage_ = previousPercentage_ = 0;
        events_.PercentageSent(0);
        events_.ControlState(ControlOffline);
        ApplyPriorityMapping();
        if (withFiles && UpperBound(attachmentList_) == 0) {
            RaiseLastError(NoFilesAttached);
            return;
        }

        // An address holding a line break, "<" or ">" would let its text add SMTP commands
        // or command parameters.
        if (IsBlank(messageFrom_) && !IsBlank(returnAddress_)) messageFrom_ = Trim(returnAddress_);
        if (IsBlank(messageFrom_) || !IsSafeAddress(messageFrom_) || !IsSafeAddress(returnAddress_))
            return refuse(SmSenderAddressInvalid);
        if (IsBlank(returnAddress_)) returnAddress_ = Trim(messageFrom_);
        if (IsBlank(envelopeTo_) || !IsSafeAddress(envelopeTo_) || !IsSafeAddressList(carbonCopies_) ||
            !IsSafeAddressList(blindCarbonCopies_))
            return refuse(SmReceiverAddressInvalid);
        if (IsBlank(messageSubject_)) messageSubject_ = "No Subject";
        if (IsBlank(serverName_)) return refuse(SmServerInvalid);
        if (serverPort_ == 0) return refuse(SmServerPortInvalid);
        if (cancel_) {
            currentPercentage_ = previousPercentage_ = 0;
            events_.PercentageSent(0);
            return refuse(SendCanceled);
        }

        if (withFiles) host_.Yield();
        recipientIndex_ = 1;
        recipientCount_ = 1;
        wstcp_->RemotePort(serverPort_);
        wstcp_->RemoteHost(serverName_);
        wstcp_->Connect();
        dialogue_ = DialogueState::Greeting;
        replies_.Clear();
        sent_ = SentMark();
        forwarded_ = false;
        outcomeReported_ = false;
        secured_ = false;
        events_.ControlState(ControlConnecting);
        if (withFiles) host_.Yield();
        events_.Status(catalogue::StatusConnecting, std::string(catalogue::kAttemptingToConnect) + serverName_);
        if (!withFiles) EmptyAttachmentList();
    } catch (...) {
        const RuntimeFailure failure = CurrentFailure();
        if (withFiles) events_.ControlState(ControlOffline);
        RaiseLastError(failure);
        if (!withFiles) events_.ControlState(ControlOffline);
    }
}

void SmtpControl::CancelSend() {
    const Entry entry(*this);
    try {
        messageData_ = false;
        cancel_ = true;
        attachmentFile_.Close();
        if (WinsockState() != sckClosed) {
            ForgetConnection();
            events_.Status(catalogue::StatusClosed, std::string(catalogue::kSessionClosed));
        } else {
            events_.Status(catalogue::StatusClosed, std::string(catalogue::kNotConnected));
        }
        EmptyAttachmentList();
    } catch (...) {
        RaiseLastError(CurrentFailure());
    }
}

}  // namespace tolvane
