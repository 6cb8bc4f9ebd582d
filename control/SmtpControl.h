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
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tolvane/smtp/AttachmentReader.h>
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
#include "modules/Secret.h"
#include "session/Connection.h"
#include "session/SendState.h"
#include "session/Wire.h"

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
    bool AttachFiles(const TextArray& files);
    // Parts for the next request besides the files (control/AddParts.cpp).
    bool AttachData(const std::string& name, std::string bytes, const std::string& contentType = {});
    bool AttachReader(const std::string& name, AttachmentReader reader, std::int64_t size = -1,
                      const std::string& contentType = {});
    bool AddInline(const std::string& path, const std::string& contentId, const std::string& contentType = {});
    bool AddInlineData(const std::string& name, std::string bytes, const std::string& contentId,
                       const std::string& contentType = {});
    bool AddCalendar(const std::string& text);
    bool AddCalendarFile(const std::string& path);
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
    // A call from outside, inside one Entry, where the host runs such calls (Host::Enter):
    // `call` holds copies of what it needs, for it may go on after its caller has returned.
    template <class Call>
    void FromOutside(Call call) {
        host_.Enter(this, [this, call = std::move(call)] {
            const Entry entry(*this);
            call();
        });
    }

    // Socket events.
    void OnConnected() override;
    void OnDataArrival(std::int32_t bytesTotal) override;
    void OnClose() override;
    void OnError(std::int16_t number, const std::string& description) override;
    void OnSendProgress(std::int32_t bytesSent, std::int32_t bytesRemaining) override;
    void OnSendComplete() override;
    void OnTlsHandshake(bool established, const std::string& problem, const std::string& opening) override;
    void OnWritten(std::uint64_t written, std::uint64_t received) override;

    bool AddPart(AttachmentSource source, bool isInline);
    bool AddCalendar(const std::string& text, const std::string& name);
    bool EncodesParts() const;

    // Send requests.
    void StartSend(bool withFiles);
    void StartRequest(bool withFiles, bool busy);
    void StartOnConnection(bool withFiles);
    std::int32_t TakeServers();
    void ApplyPriorityMapping();
    void EmptyAttachmentList();
    void ResetPercentage();

    // The dialogue: the rule of each state (session/StateRules.cpp), the one writer of the
    // state, the reply dispatch, and the step each reply leads to.
    static StateRule RuleOf(DialogueState state);
    DialogueState Dialogue() const { return connection_.dialogue; }
    StateRule Rule() const { return RuleOf(connection_.dialogue); }
    void Enter(DialogueState state);
    void HandleReplies();
    void HandleReply(const Reply& reply);
    void Dispatch(const Reply& reply);
    void ReportReplyFailure(const RuntimeFailure& failure);
    void RaiseSendComplete(bool delivered);
    void AnswerGreeting(const Reply& reply);
    void AwaitGreeting();
    void SendHelo();
    void SendEhlo();
    void AnswerEhlo(const Reply& reply);
    void RefuseEhlo(const Reply& reply);
    void AnswerStartTls(const Reply& reply);
    void RefuseStartTls(const Reply& reply);
    void StartTls();
    void Authenticate();
    void AnswerLoginUser(const Reply& reply);
    void AnswerLoginPassword(const Reply& reply);
    void AnswerToken(const Reply& reply);
    void SendAuth(DialogueState awaiting, const std::string& shown, std::string_view command,
                  std::string_view credentials);
    void SendToken(const std::string& mechanism, const WipedText& response);
    void AnswerTokenError(const std::string& reply);
    void AfterSecuring();
    std::int32_t SecondsOf(Wait wait) const;
    void ArmReplyTimer();
    void StopReplyTimer();
    void OnReplyTimeout();
    void EndTimedOut(const std::string& text);
    // The wrong TLS mode (session/WrongTlsMode.cpp).
    std::string HandshakeFailure(const std::string& problem, const std::string& opening) const;
    bool SilentGreeting() const;
    void AfterSilentGreeting();
    void AnswerProbe(bool established, const std::string& opening);
    void AnswerWithMailFrom(const Reply& reply);
    void AnswerStartMailInput(const Reply& reply);
    std::string HeloName();
    void SendMailFrom();
    void AnswerMailFrom(const Reply& reply);
    void AnswerRecipient(const Reply& reply);
    void AnswerRecipientStep();
    void SendRecipient(std::int32_t statusNumber, DialogueState awaiting);
    // AllowPartialDelivery (session/PartialDelivery.cpp).
    bool PassOverRecipient(const Reply& reply);
    std::string PartlyAccepted() const;
    std::string RecipientCommand(const std::string& address);
    // DSN and REQUIRETLS (session/DeliveryStatus.cpp): what MAIL FROM and RCPT TO carry.
    bool CarriesRequireTls();
    std::string DeliveryParameters();
    std::string RecipientParameters(const std::string& envelopeAddress) const;
    // Addresses outside ASCII (session/International.cpp).
    std::string EnvelopeAddress(const std::string& address);
    std::optional<std::string> UnsendableAddress();
    bool PrepareAddresses();
    // KeepConnection (session/KeptConnection.cpp).
    bool Keeps() const;
    void FinishTransaction();
    void KeepIdle();
    bool TakeUpKeptConnection();
    bool ServesConnection() const;
    void QuitIdle();
    bool ReplaceDeadConnection();
    void Connect();
    void ConnectAgain();
    // A request made ahead, while another is on a kept connection (session/RequestAhead.cpp).
    bool TakeAhead(bool withFiles);
    void SendAheadBatch();
    bool StartNextRequest();
    void ReleasePrepared();
    void ForgetPrepared();
    bool AwaitsRelease() const { return prepared_ && Dialogue() == DialogueState::Idle; }
    // Failover to the further servers of ServerName (session/Failover.cpp).
    void RefuseGreeting(const Reply& reply);
    bool FailOver(const std::string& why, bool quitFirst = false);
    // Pipelining (session/Pipelining.cpp): commands sent together await their replies in turn.
    bool Pipelines() const;
    // Commands sent with the one answered still await replies (a prepared request's are its own).
    // Replies of a pipelined batch still awaited (a QUIT sent ahead is no part of it).
    bool InBatch() const { return connection_.marks.Awaited() > (connection_.quitSent ? 1 : 0) && !prepared_; }
    void SendBatch(const std::string& mailFrom);
    void AnswerUnwinding(const Reply& reply);
    // A command of the transaction: sent now, or already sent with the batch.
    void SendOrAwait(DialogueState awaiting, const std::string& line);
    void AnswerMessageReply(const Reply& reply);
    void AnswerClosing(const Reply& reply);
    void SendCommand(DialogueState awaiting, const std::string& line);

    // Failure replies and replies out of protocol. A transaction ends with QUIT, or by
    // closing the connection while the server still reads message data.
    void Refuse(const Reply& reply);
    void HandleFailureReply(const Reply& reply, Ending ending);
    void AnswerDuringData(const Reply& reply);
    void AnswerUnexpectedToMessage(const Reply& reply);
    void AnswerUnexpected(const Reply& reply, Ending ending);
    void ProtocolFailure(const Reply& reply);
    void RefuseRecipient(const Reply& reply);
    void RefuseNotLocal(const Reply& reply, Ending ending);
    void RefuseToken(const Reply& reply);
    void EndTransaction(std::int32_t number, const std::string& statusText, const std::string& errorText,
                        Ending ending);
    void EndConnection(Ending ending);
    // A failure that ends the connection (a close, a reply too long, a protocol failure): the
    // request hears it once, unless it has ended already, and the connection is closed.
    void FailConnection(std::int32_t number, const std::string& statusText, const std::string& errorText);
    bool RequestPending() const;

    // The end of a connection and the request's outcome.
    void CloseHere();
    void ForgetConnection();
    void Settle(std::int32_t kind, std::int32_t number, const std::string& text);
    RequestOutcome OutcomeSoFar() const;
    void RaiseOutcome(const RequestOutcome& outcome);  // when the outermost call ends
    void RaiseOutcomes();

    // The message data: the writer (message/MessageWriter.h) into the wire, after DATA's 354
    // or in BDAT chunks (session/MessageData.cpp).
    const MessageMoment& Moment();
    Composition ThisMessage();
    bool Chunks() const;
    void BeginMessage();
    bool SignMessage();
    void ComposeMessage();
    void SendInChunks();
    void AnswerChunk(const Reply& reply);
    void AbandonAttachments();

    void RaiseLastError(const RuntimeFailure& failure);
    void RaiseLastError(std::int32_t number);
    void RaiseLastError(std::int32_t number, const std::string& text);
    void RaiseSocketState();

    EventRelay events_;
    HostRelay host_;
    int depth_ = 0;           // calls from outside in progress
    bool destroyed_ = false;  // Destroy came while one was
    // Lists, not deques: an empty one allocates nothing, and thousands of controls may wait.
    std::list<RequestOutcome> outcomes_;  // requests ended during the calls in progress
    std::uint64_t messages_ = 0;          // composed so far, for their Message-IDs

    Settings settings_;
    AddedParts added_;  // for the next request
    // On a kept connection: the settings of the request on it (the setters may meanwhile be
    // writing the next one's), a request made ahead, and one whose MAIL FROM, RCPT TOs and
    // DATA already followed the message before it, with its events until it is taken up.
    struct AheadRequest {
        Settings settings;
        AddedParts parts;
    };
    struct PreparedRequest {
        AheadRequest ahead;  // as made, for a fresh start if the connection ends first
        Settings settings;
        RequestState request;
        EventRelay::Held events;
    };
    std::optional<Settings> requestSettings_;
    std::list<AheadRequest> ahead_;
    std::optional<PreparedRequest> prepared_;
    SendState send_;
    Connection connection_;  // replaced by a fresh one when a connection starts and when it ends
    std::unique_ptr<Socket> socket_;
    Wire wire_{socket_, connection_.marks};  // every byte sent, through the socket
    std::unique_ptr<Timer> replyTimer_;
    std::unique_ptr<Timer> idleTimer_;  // KeepConnection's idle time
};

}  // namespace tolvane
