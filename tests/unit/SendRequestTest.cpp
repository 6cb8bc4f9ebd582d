// SendMessage, SendMessageWithFiles and CancelSend: checks, completions and event orders.
#include <algorithm>
#include <fstream>

#include "ControlFixture.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

const Lines kStart{"PercentageSent 0", "ControlState 0"};

Lines Then(Lines first, const Lines& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// A refused request ends with its outcome: failed, with the LastError's number and text.
Lines Refused(const std::string& lastError) { return {lastError, "Outcome 2 " + lastError.substr(10)}; }

class SendRequest : public ControlFixture {
protected:
    SendRequest() { Take(); }
};

struct ValidationCase {
    const char* name;
    std::function<void(SmtpControl&)> spoil;
    std::string error;
};

class Validation : public SendRequest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(Validation, RefusesWithOneLastErrorAndDoesNotConnect) {
    ValidSettings();
    GetParam().spoil(*smtp);
    smtp->SendMessage();
    EXPECT_EQ(Take(), Then(kStart, Refused(GetParam().error)));
    EXPECT_EQ(socket->Connects(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Validation,
    ::testing::Values(
        ValidationCase{"NoSender", [](SmtpControl& s) { s.MessageFrom("  "); },
                       "LastError 1 \"Sender Address Invalid\""},
        ValidationCase{"NoReceiver", [](SmtpControl& s) { s.MessageTo(" "); },
                       "LastError 2 \"Receiver Address Invalid\""},
        ValidationCase{"OnlyCopies",
                       [](SmtpControl& s) {
                           s.MessageTo("");
                           s.CarbonCopies("c@d");
                       },
                       "LastError 2 \"Receiver Address Invalid\""},
        ValidationCase{"NoServer", [](SmtpControl& s) { s.ServerName("   "); }, "LastError 5 \"Servername Invalid\""},
        ValidationCase{"PortZero", [](SmtpControl& s) { s.ServerPort(0); }, "LastError 6 \"Serverport Invalid\""},
        ValidationCase{"SenderFirst",
                       [](SmtpControl& s) {
                           s.MessageFrom("");
                           s.MessageTo("");
                           s.ServerName("");
                       },
                       "LastError 1 \"Sender Address Invalid\""},
        ValidationCase{"ReceiverBeforeServer",
                       [](SmtpControl& s) {
                           s.MessageTo("");
                           s.ServerName("");
                           s.ServerPort(0);
                       },
                       "LastError 2 \"Receiver Address Invalid\""},
        ValidationCase{"ServerBeforePort",
                       [](SmtpControl& s) {
                           s.ServerName("");
                           s.ServerPort(0);
                       },
                       "LastError 5 \"Servername Invalid\""},
        // Line breaks in addresses would add SMTP commands: refused like blanks.
        ValidationCase{"SenderWithLf", [](SmtpControl& s) { s.MessageFrom("a@b\nRCPT TO:<x@y>"); },
                       "LastError 1 \"Sender Address Invalid: a@b\\nRCPT TO:<x@y>\""},
        ValidationCase{"ReturnAddressWithCr", [](SmtpControl& s) { s.ReturnAddress("a@b\rDATA"); },
                       "LastError 1 \"Sender Address Invalid: a@b\\rDATA\""},
        ValidationCase{"ReceiverWithCrLf", [](SmtpControl& s) { s.MessageTo("b@c\r\nRSET"); },
                       "LastError 2 \"Receiver Address Invalid: b@c\\r\\nRSET\""},
        ValidationCase{"CopyWithLf", [](SmtpControl& s) { s.CarbonCopies("c@d\n"); },
                       "LastError 2 \"Receiver Address Invalid: c@d\\n\""},
        ValidationCase{"BlindCopyWithCr", [](SmtpControl& s) { s.BlindCarbonCopies("c@d;\re@f"); },
                       "LastError 2 \"Receiver Address Invalid: \\re@f\""},
        // "<" and ">" would close the path and add ESMTP parameters; RFC 5321 paths are at most
        // 256 characters.
        ValidationCase{"SenderWithParameters",
                       [](SmtpControl& s) { s.MessageFrom("x@example.org> SIZE=1 NOTIFY=NEVER <y"); },
                       "LastError 1 \"Sender Address Invalid: x@example.org> SIZE=1 NOTIFY=NEVER <y\""},
        ValidationCase{"ReturnAddressWithBracket", [](SmtpControl& s) { s.ReturnAddress("<a@b"); },
                       "LastError 1 \"Sender Address Invalid: <a@b\""},
        ValidationCase{"SenderTooLong", [](SmtpControl& s) { s.MessageFrom(std::string(251, 'a') + "@b.org"); },
                       "LastError 1 \"Sender Address Invalid: " + std::string(251, 'a') + "@b.org\""},
        ValidationCase{"ReceiverWithBracket", [](SmtpControl& s) { s.MessageTo("b@c> NOTIFY=NEVER"); },
                       "LastError 2 \"Receiver Address Invalid: b@c> NOTIFY=NEVER\""},
        ValidationCase{"CopyWithBracket", [](SmtpControl& s) { s.CarbonCopies("c@d; <e@f"); },
                       "LastError 2 \"Receiver Address Invalid: <e@f\""},
        ValidationCase{"BlindCopyEntryTooLong",
                       [](SmtpControl& s) { s.BlindCarbonCopies("c@d;" + std::string(255, 'e') + "@f"); },
                       "LastError 2 \"Receiver Address Invalid: " + std::string(255, 'e') + "@f\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendRequest, AddressOf256CharactersAfterTrimmingIsAccepted) {
    ValidSettings();
    smtp->MessageFrom("  " + std::string(250, 'a') + "@b.org  ");
    smtp->CarbonCopies(std::string(254, 'c') + "@x;" + std::string(254, 'd') + "@x");
    smtp->SendMessage();
    EXPECT_EQ(socket->Connects(), 1);
}

TEST_F(SendRequest, FreshControlReportsTheSenderFirst) {
    smtp->SendMessage();
    EXPECT_EQ(Take(), Then(kStart, Refused("LastError 1 \"Sender Address Invalid\"")));
}

TEST_F(SendRequest, PortNeverSetIsRefused) {
    smtp->MessageFrom("a@b");
    smtp->MessageTo("c@d");
    smtp->ServerName("mx");
    smtp->SendMessage();
    EXPECT_EQ(Take(), Then(kStart, Refused("LastError 6 \"Serverport Invalid\"")));
}

// The server name is connected to trimmed (with its blanks it could only fail to resolve);
// the Status text keeps it as stored.
TEST_F(SendRequest, ValidRequestConnectsToTheTrimmedServerName) {
    ValidSettings();
    smtp->ServerName(" mx.example.org ");
    smtp->ServerPort(2525);
    smtp->SendMessage();
    EXPECT_EQ(Take(), Then(kStart, {"Connect mx.example.org:2525", "ControlState 1",
                                    "Status 12 \"Attempting to connect to  mx.example.org \""}));
    EXPECT_EQ(S::RecipientIndex(state()), 1);
}

TEST_F(SendRequest, SenderAndReturnAddressCompleteEachOther) {
    ValidSettings();
    smtp->MessageFrom("");
    smtp->ReturnAddress(" ret@example.org ");
    smtp->SendMessage();
    EXPECT_EQ(S::From(state()), "ret@example.org");
    EXPECT_EQ(S::ReturnAddress(state()), " ret@example.org ");

    Recreate();
    ValidSettings();
    smtp->MessageFrom(" from@example.org ");
    smtp->SendMessage();
    EXPECT_EQ(S::ReturnAddress(state()), "from@example.org");
    EXPECT_EQ(S::From(state()), " from@example.org ");
}

TEST_F(SendRequest, BlankSubjectBecomesNoSubjectAndStays) {
    ValidSettings();
    smtp->MessageSubject("  ");
    smtp->SendMessage();
    EXPECT_EQ(S::Subject(state()), "No Subject");
}

TEST_F(SendRequest, PriorityMapsToHeaderTextOncePerSetting) {
    const std::vector<std::pair<int, std::string>> mapping{
        {1, "1 (Highest)"}, {2, "2 (High)"}, {3, "4 (Low)"}, {4, "5 (Lowest)"}, {0, ""}};
    ValidSettings();
    for (const auto& [priority, text] : mapping) {
        smtp->MessagePriority(priority);
        smtp->ServerPort(0);  // refused after the mapping: nothing connects
        smtp->SendMessage();
        EXPECT_EQ(S::Priority(state()), text) << priority;
    }
    smtp->MessagePriority(3);
    smtp->SendMessage();
    smtp->SendMessage();  // "4 (Low)" matches none of "1" to "4"
    EXPECT_EQ(S::Priority(state()), "");
}

TEST_F(SendRequest, CancelFromTheControlStateHandlerEndsTheRequest) {
    ValidSettings();
    onEvent = [this](const std::string& event) {
        if (event == "ControlState 0") smtp->CancelSend();
    };
    smtp->SendMessage();
    EXPECT_EQ(Take(), (Lines{"PercentageSent 0", "ControlState 0", "Status 0 \"Not Connected\"", "PercentageSent 0",
                             "LastError 4 \"Send Canceled\"", "Outcome 3 4 \"Send Canceled\""}));
    EXPECT_EQ(socket->Connects(), 0);
}

TEST_F(SendRequest, CancelWhileIdleSaysNotConnectedAndKeepsTheFlag) {
    smtp->CancelSend();
    EXPECT_EQ(Take(), (Lines{"Status 0 \"Not Connected\""}));
    EXPECT_TRUE(S::Cancel(state()));
}

TEST_F(SendRequest, CancelWhileConnectedClosesTheSocket) {
    ValidSettings();
    smtp->SendMessage();
    socket->DeliverConnected();
    Take();
    smtp->CancelSend();
    EXPECT_EQ(Take(), (Lines{"Close", "Status 0 \"SMTP session closed\"", "Outcome 3 4 \"Send Canceled\""}));
    EXPECT_EQ(S::Attachments(state()), (std::vector<std::string>{""}));
}

TEST_F(SendRequest, CancelFailureIsReported) {
    ValidSettings();
    smtp->SendMessage();
    Take();
    socket->FailNextCall(10038, "Not a socket");
    smtp->CancelSend();
    EXPECT_EQ(Take(), (Lines{"LastError 10038 \"Not a socket\""}));
}

TEST_F(SendRequest, WithFilesAndAnEmptyListReportsNoFiles) {
    ValidSettings();
    smtp->SendMessage();  // leaves the list empty (upper bound 0)
    Take();
    smtp->SendMessageWithFiles();
    EXPECT_EQ(Take(), Then(kStart, Refused("LastError 3 \"No Files Attached\"")));
}

TEST_F(SendRequest, WithFilesOnANewControlFailsOnTheMissingList) {
    ValidSettings();
    smtp->SendMessageWithFiles();
    EXPECT_EQ(Take(), Then(kStart, {"ControlState 0", "LastError 9 \"Subscript out of range\"",
                                    "Outcome 2 9 \"Subscript out of range\""}));
}

class WithFiles : public SendRequest {
protected:
    void SetUp() override {
        path = (TestFolder() / "attachment.txt").string();
        std::ofstream(path) << "x";
        ASSERT_TRUE(smtp->AttachFiles(TextArray::FromIndex1({path})));
        Take();
    }
    std::string path;
};

TEST_F(WithFiles, YieldsBeforeConnectingAndBeforeTheStatusAndKeepsTheList) {
    host.OnYield(1, [this] { log.push_back("yield 1"); });
    host.OnYield(2, [this] { log.push_back("yield 2"); });
    ValidSettings();
    smtp->SendMessageWithFiles();
    EXPECT_EQ(Take(), Then(kStart, {"yield 1", "Connect mx.example.org:25", "ControlState 1", "yield 2",
                                    "Status 12 \"Attempting to connect to mx.example.org\""}));
    EXPECT_EQ(S::Attachments(state()), (std::vector<std::string>{"", path}));
}

TEST_F(WithFiles, RefusedRequestEmptiesTheList) {
    ValidSettings();
    smtp->ServerName("");
    smtp->SendMessageWithFiles();
    EXPECT_EQ(S::Attachments(state()), (std::vector<std::string>{""}));
}

TEST_F(WithFiles, SendMessageNeverSendsEarlierAttachments) {
    ValidSettings();
    smtp->SendMessage();
    EXPECT_EQ(S::Attachments(state()), (std::vector<std::string>{""}));
    EXPECT_FALSE(S::FilesAttached(state()));
}

// A connect call that fails at once: the two methods report in opposite orders.
TEST_F(WithFiles, ConnectFailureOrderDiffersByMethod) {
    ValidSettings();
    socket->FailNextCall(40020, "Invalid operation at current state");
    smtp->SendMessage();
    EXPECT_EQ(Take(), Then(kStart, {"LastError 40020 \"Invalid operation at current state\"", "ControlState 0",
                                    "Outcome 2 40020 \"Invalid operation at current state\""}));

    ASSERT_TRUE(smtp->AttachFiles(TextArray::FromIndex1({path})));
    Take();
    socket->FailNextCall(40020, "Invalid operation at current state");
    smtp->SendMessageWithFiles();
    EXPECT_EQ(Take(), Then(kStart, {"ControlState 0", "LastError 40020 \"Invalid operation at current state\"",
                                    "Outcome 2 40020 \"Invalid operation at current state\""}));
}

// A request made while another is on a connection that is not kept is refused where it would
// connect, with the events it always had; the one under way keeps its state and its outcome.
struct BusyCase {
    const char* name;
    const char* trigger;  // the event from which the second request is made
};

class OneRequestAtATime : public SendRequest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(OneRequestAtATime, TheSecondIsRefusedAndTheFirstEndsAsItWould) {
    const BusyCase& c = GetParam();
    ValidSettings();
    smtp->MessageText(std::string("Hi"));
    Lines refused;
    bool made = false, making = false;
    onEvent = [&](const std::string& event) {
        if (making) refused.push_back(event);
        if (event != c.trigger || made) return;
        made = making = true;
        smtp->SendMessage();
        making = false;
    };
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const char* reply : {"220 mx ready\r\n", "250 hello\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n",
                              "250 queued as 1\r\n"})
        socket->DeliverData(reply);
    socket->DeliverData("221 bye\r\n");
    socket->DeliverClose();
    const Lines all = Take();
    const std::string busy = "LastError 40020 \"Invalid operation at current state\"";
    EXPECT_EQ(refused, Then(kStart, {busy, "ControlState 0"})) << "the second request";
    EXPECT_EQ(std::count(all.begin(), all.end(), Refused(busy).back()), 1) << "and its Outcome, once the call ends";
    EXPECT_EQ(std::count(all.begin(), all.end(), "Outcome 0 250 \"250 queued as 1\\r\\n\""), 1) << "the first";
    EXPECT_EQ(std::count(all.begin(), all.end(), "SendComplete True"), 1);
}

INSTANTIATE_TEST_SUITE_P(Busy, OneRequestAtATime,
                         ::testing::Values(BusyCase{"AfterSendCompleteBeforeTheClose", "SendComplete True"},
                                           BusyCase{"WhileTheRecipientIsAwaited",
                                                    "Status 4 \"RCPT TO: <bob@example.org>\""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
