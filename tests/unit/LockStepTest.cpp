// The lock-step dialogue as transcript tables, each run under the scripted and the Asio
// runtime: both must give the expected transcript, and the same one.
#include <gtest/gtest.h>

#include <functional>

#include "DialogueRunner.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

struct Step {
    Lines chunks;    // the server's bytes, each chunk one arrival; empty: the server closes
    Lines expected;  // "..." stands for any run of lines
};

// True when `got` matches `want`, where each "..." in `want` matches any run of lines.
bool Matches(const Lines& got, const Lines& want, std::size_t g = 0, std::size_t w = 0) {
    if (w == want.size()) return g == got.size();
    if (want[w] == "...") {
        for (std::size_t skip = g; skip <= got.size(); ++skip)
            if (Matches(got, want, skip, w + 1)) return true;
        return false;
    }
    return g < got.size() && got[g] == want[w] && Matches(got, want, g + 1, w + 1);
}

Lines Concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::string Send(const std::string& text) { return "Send " + QuoteText(text); }
Lines Shown(const std::string& reply) { return {"SocketState 7", "DataReturn " + QuoteText(reply)}; }
Step Reply(const std::string& text, const Lines& after) { return {{text}, Concat({Shown(text), after})}; }
Step Stray(const std::string& text) { return Reply(text, {}); }

// The connection closed by the control, then the request's outcome.
Lines ClosedHere(const std::string& outcome) {
    return {"ControlState 6",    "Close", "ControlState 0", "Status 0 \"SMTP session closed\"", "PercentageSent 0",
            "Outcome " + outcome};
}

const Step kGreeting = Reply(
    "220 mx ready\r\n", {"ControlState 2", "Status 2 \"HELO testhost.example\"", Send("HELO testhost.example\r\n")});
const Step kHeloOk = Reply("250 hi\r\n", {"ControlState 2", "Status 3 \"MAIL FROM: <alice@example.org>\"",
                                          Send("MAIL FROM:<alice@example.org>\r\n")});
Step RcptOk(const std::string& address, const std::string& reply = "250 ok\r\n") {
    return Reply(reply,
                 {"ControlState 2", "Status 4 \"RCPT TO: <" + address + ">\"", Send("RCPT TO:<" + address + ">\r\n")});
}
const Lines kDataSent{"ControlState 2", "Status 5 \"DATA \"", Send("DATA\r\n")};
const Step kDataOk = Reply("250 ok\r\n", kDataSent);
const Lines kMessageSent{"Status 6 \"Sending Message\"", "...", Send("\r\n.\r\n")};
const Step kGo = Reply("354 go\r\n", kMessageSent);
const Lines kAccepted{"ControlState 6", "Status 7 \"Send Complete\"", "SendComplete True", Send("QUIT\r\n")};
const Step kQueued = Reply("250 queued\r\n", kAccepted);
const Lines kClosing{"ControlState 6", "Status 9 \"127.0.0.1 Service closing transmission channel\""};
const Step kBye = Reply("221 bye\r\n", kClosing);
// The server closes the connection, then the request's outcome.
Step ServerCloses(const std::string& outcome) {
    return {{},
            {"SocketState 8", "ControlState 6", "Status 11 \"Closing Connection\"", "Close", "ControlState 0",
             "Status 0 \"SMTP session closed\"", "PercentageSent 0", "Outcome " + outcome}};
}
// The server closes the connection before the request's outcome is known: a failure.
Step ServerClosesUnanswered() {
    Step step = ServerCloses("2 105 \"Connection closed by the server\"");
    step.expected.insert(step.expected.begin() + 1,
                         {"Status 9 \"Connection closed by the server\"",
                          "LastError 105 \"Connection closed by the server\"", "SendComplete False"});
    return step;
}
const std::string kAcceptedOutcome = "0 250 \"250 queued\\r\\n\"";
const Lines kRefused{"ControlState 2", "Status 9 \"Requested action not taken: mailbox unavailable\"",
                     "LastError 550 \"Requested action not taken: mailbox unavailable\"", "SendComplete False",
                     Send("QUIT\r\n")};
const Lines kUnexpected{"ControlState 2", "Status 9 \"Unexpected reply from server\"",
                        "LastError 8 \"Unexpected reply from server\"", "SendComplete False"};

// Replies packed behind the step's reply began before the command it leads to was written:
// they answer nothing and are only shown.
Step WithStrays(Step step, const Lines& strays) {
    for (const auto& stray : strays) {
        step.chunks.front() += stray;
        step.expected = Concat({step.expected, Shown(stray)});
    }
    return step;
}

Lines EachByte(const std::string& text) {
    Lines bytes;
    for (const char c : text) bytes.emplace_back(1, c);
    return bytes;
}

struct Scenario {
    std::string name;
    std::string cc, bcc;
    std::vector<Step> steps;
};

// The envelope recipients after MessageTo for n recipients in all, with the Cc and Bcc
// settings that give them (blanks and empty entries included).
const Lines kCopies{"c1@x.test", "c2@x.test", "c3@x.test"};
Scenario WithRecipients(std::string name, int n, std::vector<Step> steps) {
    const std::string cc[] = {"", "c1@x.test", " c1@x.test; ;c2@x.test;;", " c1@x.test; ;c2@x.test;;"};
    const std::string bcc[] = {"", "", "", "c3@x.test "};
    return {std::move(name), cc[n - 1], bcc[n - 1], std::move(steps)};
}

// Greeting, HELO and the RCPT TO steps that n recipients take, all answered 250.
std::vector<Step> UpToLastRecipient(int n) {
    std::vector<Step> steps{kGreeting, kHeloOk, RcptOk("bob@example.org")};
    for (int i = 1; i < n; ++i) steps.push_back(RcptOk(kCopies[static_cast<std::size_t>(i - 1)]));
    return steps;
}

std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more) {
    steps.insert(steps.end(), more);
    return steps;
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> all;
    for (int n = 1; n <= 4; ++n)
        all.push_back(
            WithRecipients("Delivered" + std::to_string(n), n,
                           Then(UpToLastRecipient(n), {kDataOk, kGo, kQueued, kBye, ServerCloses(kAcceptedOutcome)})));
    for (int refused = 1; refused <= 4; ++refused) {
        all.push_back(
            WithRecipients("RefusedRecipient" + std::to_string(refused) + "Of4", 4,
                           Then(UpToLastRecipient(refused),
                                {Reply("550 no such user\r\n", kRefused), Stray("354 go\r\n"), Stray("250 ok\r\n"),
                                 kBye, ServerCloses("1 550 \"550 no such user\\r\\n\"")})));
    }
    all.push_back(WithRecipients(
        "WillForwardAdvancesLike250", 2,
        {kGreeting, kHeloOk, RcptOk("bob@example.org"),
         Reply("251 will forward\r\n", {"ControlState 2", "Status 10 \"User not local; forwarding\"", "ControlState 2",
                                        "Status 4 \"RCPT TO: <c1@x.test>\"", Send("RCPT TO:<c1@x.test>\r\n")}),
         Reply("251 will forward\r\n",
               Concat({{"ControlState 2", "Status 10 \"User not local; forwarding\""}, kDataSent})),
         kGo, kQueued}));
    all.push_back(WithRecipients(
        "StrayRepliesAtEveryStepChangeNothing", 2,
        {WithStrays(kGreeting, {"220 again\r\n", "354 x\r\n"}), WithStrays(kHeloOk, {"220 again\r\n", "354 x\r\n"}),
         WithStrays(RcptOk("bob@example.org"), {"220 again\r\n", "354 x\r\n"}),
         WithStrays(RcptOk("c1@x.test"), {"220 again\r\n", "354 x\r\n"}),
         WithStrays(kDataOk, {"220 again\r\n", "250 x\r\n"}), kGo, kQueued, Stray("250 late\r\n"),
         Stray("354 late\r\n"), kBye, Stray("250 later\r\n"), ServerCloses(kAcceptedOutcome)}));
    all.push_back(WithRecipients(
        "PackedRepliesAnswerOnlyTheCommandInFlight", 2,
        {{{"220 mx ready\r\n250 a\r\n250 b\r\n250 c\r\n354 d\r\n"},
          Concat({kGreeting.expected, Shown("250 a\r\n"), Shown("250 b\r\n"), Shown("250 c\r\n"), Shown("354 d\r\n")})},
         {{"250 hi\r\n250 second\r\n"}, Concat({kHeloOk.expected, Shown("250 second\r\n")})},
         RcptOk("bob@example.org"),
         RcptOk("c1@x.test"),
         kDataOk,
         kGo,
         {{"250 queued\r\n221 bye\r\n"}, Concat({kQueued.expected, Shown("221 bye\r\n"), kClosing})}}));
    all.push_back(WithRecipients(
        "RepliesSplitByteByByte", 1,
        {{EachByte("220-mx first\r\n220 ready\r\n"),
          Concat({Shown("220-mx first\r\n220 ready\r\n"),
                  {"ControlState 2", "Status 2 \"HELO testhost.example\"", Send("HELO testhost.example\r\n")}})},
         kHeloOk,
         RcptOk("bob@example.org"),
         kDataOk,
         {EachByte("354 go\r\n"), kGo.expected},
         {EachByte("250-queued\r\n250 as 1234\r\n"), Concat({Shown("250-queued\r\n250 as 1234\r\n"), kAccepted})}}));
    all.push_back(
        WithRecipients("ReplyPackedAfter354EndsTheTransactionUnsent", 1,
                       Then(UpToLastRecipient(1), {kDataOk,
                                                   {{"354 go\r\n250 ok\r\n"},
                                                    Concat({Shown("354 go\r\n"), Shown("250 ok\r\n"), kUnexpected,
                                                            ClosedHere("2 8 \"Unexpected reply from server\"")})}})));
    all.push_back(WithRecipients(
        "UnfinishedReplyAfter354EndsTheTransactionWhenComplete", 1,
        Then(UpToLastRecipient(1), {kDataOk,
                                    {{"354 go\r\n55"}, Shown("354 go\r\n")},
                                    {{"4 no\r\n"},
                                     Concat({Shown("554 no\r\n"),
                                             {"ControlState 2", "Status 9 \"Transaction failed\"",
                                              "LastError 554 \"Transaction failed\"", "SendComplete False"},
                                             ClosedHere("1 554 \"554 no\\r\\n\"")})}})));
    all.push_back(WithRecipients(
        "UnfinishedAcceptanceCutOffByTheCloseIsNoAcceptance", 1,
        Then(UpToLastRecipient(1),
             {kDataOk,
              kGo,
              {{"250 queu"}, {}},
              {{}, Concat({{"SocketState 8", "DataReturn \"250 queu\""}, ServerClosesUnanswered().expected})}})));
    all.push_back(WithRecipients(
        "PositiveReplyOtherThan250ToTheMessageFails", 1,
        Then(UpToLastRecipient(1), {kDataOk, kGo, Reply("354 again\r\n", Concat({kUnexpected, {Send("QUIT\r\n")}})),
                                    Stray("250 late\r\n"), kBye})));
    all.push_back(WithRecipients(
        "RefusedMessageQuitsAndNothingCountsAfter", 1,
        Then(UpToLastRecipient(1),
             {kDataOk, kGo,
              Reply("552 too big\r\n",
                    {"ControlState 2", "Status 9 \"Requested mail action aborted: exceeded storage allocation\"",
                     "LastError 552 \"Requested mail action aborted: exceeded storage allocation\"",
                     "SendComplete False", Send("QUIT\r\n")}),
              Stray("250 ok\r\n"), kBye, ServerCloses("1 552 \"552 too big\\r\\n\"")})));
    return all;
}

std::vector<Lines> RunScenario(DialogueRunner& runner, const Scenario& scenario) {
    Smtp& smtp = runner.Control();
    smtp.MessageFrom("alice@example.org");
    smtp.MessageTo("bob@example.org");
    smtp.CarbonCopies(scenario.cc);
    smtp.BlindCarbonCopies(scenario.bcc);
    smtp.ServerName("127.0.0.1");
    runner.Start();
    std::vector<Lines> transcript;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        runner.log.clear();
        if (step.chunks.empty())
            runner.ServerCloses();
        else
            runner.Arrive(step.chunks);
        transcript.push_back(runner.log);
        EXPECT_TRUE(Matches(runner.log, step.expected))
            << "step " << i + 1 << "\n got: " << ::testing::PrintToString(runner.log)
            << "\nwant: " << ::testing::PrintToString(step.expected);
    }
    return transcript;
}

class LockStep : public ::testing::TestWithParam<Scenario> {};

TEST_P(LockStep, SameTranscriptUnderBothRuntimes) {
    std::vector<Lines> scripted, asio;
    {
        SCOPED_TRACE("scripted runtime");
        ScriptedRunner runner;
        runner.Control().ServerPort(25);
        scripted = RunScenario(runner, GetParam());
    }
    {
        SCOPED_TRACE("Asio runtime");
        AsioRunner runner;
        asio = RunScenario(runner, GetParam());
    }
    EXPECT_EQ(scripted, asio);
}

INSTANTIATE_TEST_SUITE_P(Tables, LockStep, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolvane
