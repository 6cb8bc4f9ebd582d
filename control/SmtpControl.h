#pragma once
// SmtpControl: the implementation behind Smtp (control/Smtp.h): its state and every routine
// of a send, defined beside the rules they implement.
//
// The state has three homes, all owned here: the stored settings (control/Settings.h,
// written by the setters), the send request's state (session/SendState.h) and the
// connection's session (session/Connection.h), made afresh when a connection starts and
// again when it ends.
// The dialogue state changes in one routine, Enter (session/Dialogue.cpp); replies are
// dispatched by the state that awaits them.
//
// The host creates it with an event sink, a host adapter and a socket, fills it through
// write-only setters and asks it to send. Nothing is thrown to the host: every failure
// arrives as a LastError event (see control/Catalogue.h for every number and text).
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/Host.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include <tolvane/smtp/SmtpEvents.h>
#include <tolvane/smtp/Socket.h>
#include <tolvane/smtp/TextArray.h>
#include <tolvane/smtp/Variant.h>
#include "control/Relays.h"
#include "control/Settings.h"
#include "session/Connection.h"
#include "session/SendState.h"

namespace tolvane {

class SmtpControl : private SocketEvents {
public:
    // Creating the control raises ControlState(ControlOffline) on `events`.
    SmtpControl(SmtpEvents& events, Host& host, std::unique_ptr<Socket> socket);
    ~SmtpControl() override;
    SmtpControl(const SmtpControl&) = delete;
    SmtpControl& operator=(const SmtpControl&) = delete;
    // Destroys the control; when this happens inside one of its own calls (the host deletes
    // it from an event handler or during a yield), the send is cancelled, the connection
    // closed, the host and its sink are never called again, and the memory goes once the
    // outermost call has returned.
    static void Destroy(std::unique_ptr<SmtpControl> control);

    // Setters, in the order of the control's interface (control/SettingList.cmake). None fails
    // or raises an event.
#include "control/SmtpControlSetters.message.inc"
    // Replaces the attachment list with the readable files among elements 1..upper bound.
    bool AttachFiles(const TextArray& StrFiles);
#include "control/SmtpControlSetters.delivery.inc"
    // Sets the cancel flag, closes an open attachment file and the connection.
    void CancelSend();
    void CloseConnection();
    // Validate the settings and start connecting; the session then runs on socket events.
    void SendMessage();
    void SendMessageWithFiles();
    std::int16_t WinsockState() const;

private:
    friend struct SmtpTestAccess;

    // Every call from outside (methods that raise events, socket events, the timer) runs
    // inside one Entry. When the outermost one ends, the outcomes of requests that ended
    // meanwhile are raised, after every other event of the call; a control destroyed
    // meanwhile is freed then.
    class Entry {
    public:
        explicit Entry(SmtpControl& control) : control_(control) { ++control.depth_; }
        ~Entry() {
            if (control_.depth_ == 1 && !control_.destroyed_) control_.RaiseOutcomes();
            if (--control_.depth_ == 0 && control_.destroyed_) delete &control_;
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        SmtpControl& control_;
    };
    void Abandon();

    // Socket events.
    void OnConnected() override;
    void OnDataArrival(std::int32_t bytesTotal) override;
    void OnClose() override;
    void OnError(std::int16_t number, const std::string& description) override;
    void OnSendProgress(std::int32_t bytesSent, std::int32_t bytesRemaining) override;
    void OnSendComplete() override;
    void OnTlsHandshake(bool established, const std::string& problem) override;
    void OnWritten(std::uint64_t written, std::uint64_t received) override;

    // Send requests.
    void StartSend(bool withFiles);
    void ApplyPriorityMapping();
    void EmptyAttachmentList();
    void ResetPercentage();

    // The dialogue: the one writer of its state, the reply dispatch, the steps.
    DialogueState Dialogue() const { return connection_.dialogue; }
    void Enter(DialogueState state);
    void HandleReply(const Reply& reply);
    void Dispatch(const Reply& reply);
    void AnswerInState(const Reply& reply, std::int16_t code);
    void ReportReplyFailure(const RuntimeFailure& failure);
    void RaiseSendComplete(bool delivered);
    void AnswerGreeting();
    void SendHelo();
    void SendEhlo();
    void AnswerEhlo(const std::string& reply);
    void AnswerStartTls(const std::string& reply, std::int16_t code);
    void StartTls();
    void Authenticate();
    void SendLogin(DialogueState awaiting, const std::string& what, const std::string& value);
    void SendAuth(DialogueState awaiting, const std::string& shown, const std::string& line);
    void SendToken(const std::string& mechanism, const std::string& response);
    void AnswerTokenError(const std::string& reply);
    void AfterSecuring();
    void ArmReplyTimer();
    void StopReplyTimer();
    void OnReplyTimeout();
    void AnswerStartMailInput();
    std::string HeloName();
    void SendMailFrom();
    void AnswerRecipient(std::int16_t code);
    void AnswerRecipientStep();
    void SendRecipient(std::int32_t statusNumber, DialogueState awaiting);
    // Addresses outside ASCII (session/International.cpp).
    std::optional<std::string> WireAddress(const std::string& address);
    std::string EnvelopeAddress(const std::string& address);
    std::optional<std::string> UnsendableAddress();
    bool PrepareAddresses();
    // KeepConnection (session/KeptConnection.cpp).
    bool Keeps() const;
    void FinishTransaction();
    void KeepIdle();
    bool TakeUpKeptConnection();
    void QuitIdle();
    bool ReplaceDeadConnection();
    void Connect();
    // Pipelining (session/Pipelining.cpp).
    bool Pipelines() const;
    bool InBatch() const { return connection_.batchReplies > 0; }
    void SendBatch(const std::string& mailFrom);
    void CountBatchReply();
    void AnswerUnwinding(std::int16_t code);
    // A command of the transaction: sent now, or already sent with the batch.
    void SendOrAwait(DialogueState awaiting, const std::string& line);
    void AnswerMessageReply(const std::string& reply, std::int16_t code);
    void AnswerClosing(const std::string& reply);
    void SendCommand(DialogueState awaiting, const std::string& line);
    // The one routine that hands bytes to the socket.
    void Transmit(std::string_view bytes);

    // Failure replies. A transaction ends with QUIT, or by closing the connection while the
    // server still reads message data.
    enum class Ending { Quit, Close };
    void HandleFailureReply(const std::string& reply, std::int16_t code, Ending ending);
    void AnswerUnexpected(const std::string& reply, std::int16_t code, Ending ending);
    void FollowForwardPath(const std::string& reply, Ending ending);
    void RefuseToken(const std::string& reply, std::int16_t code, Ending ending);
    void EndTransaction(std::int32_t number, const std::string& statusText, const std::string& errorText,
                        Ending ending);
    void EndConnection(Ending ending);

    // The end of a connection and the request's outcome.
    void CloseHere();
    void ForgetConnection();
    void Settle(std::int32_t kind, std::int32_t number, const std::string& text);
    RequestOutcome OutcomeSoFar() const;
    void RaiseOutcome(const RequestOutcome& outcome);  // when the outermost call ends
    void RaiseOutcomes();

    // Composition.
    void BuildRecipientList();
    void SplitRecipients(const std::string& property, std::int32_t& counter);
    void SendHeaderBlock();
    std::string MessageIdDomain();
    void ComposeMessage();
    bool WriteMessage();
    std::optional<std::uint64_t> MessageSize();
    const MessageMoment& Moment();
    // An encoded attachment line (base64, a full x-uuencode line) holds no line break but
    // its CR LF and cannot begin with "."; it needs no transparency check.
    enum class Data { Text, EncodedLine };
    void SendMessageData(std::string_view text, Data kind = Data::Text);
    void AbandonAttachments();

    // Attachments.
    std::int16_t SendAttachments(const std::string& delimiter);
    void MeasureAttachments(const std::string& delimiter);
    std::int16_t SendFileBase64(const std::string& path);
    std::int16_t SendFileUuencoded(const std::string& path);
    std::int16_t FinishTransfer();
    std::int16_t CancelTransfer();
    std::int16_t FailTransfer(const RuntimeFailure& failure);
    void ReportPercentage(std::int32_t percent);
    static std::int32_t CheckFilePath(const std::string& path);

    void RaiseLastError(const RuntimeFailure& failure);
    void RaiseLastError(std::int32_t number);
    void RaiseLastError(std::int32_t number, const std::string& text);
    void RaiseSocketState();

    EventRelay events_;
    HostRelay host_;
    int depth_ = 0;           // calls from outside in progress
    bool destroyed_ = false;  // Destroy came while one was
    std::deque<RequestOutcome> outcomes_;  // requests ended during the calls in progress

    Settings settings_;
    SendState send_;
    Connection connection_;  // replaced by a fresh one when a connection starts and when it ends
    std::unique_ptr<Socket> wstcp_;
    std::unique_ptr<Timer> replyTimer_;
    std::unique_ptr<Timer> idleTimer_;  // KeepConnection's idle time
};

}  // namespace tolvane
