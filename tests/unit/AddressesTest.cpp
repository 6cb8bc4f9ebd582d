// Addresses as users write them: lists of plain addresses and "Name <address>" entries in
// To, Cc, Bcc and Reply-To; what the envelope and the headers carry of each; and the RFC 5321
// mailbox check that refuses a request before it connects, naming the address.
#include "Transcript.h"

namespace tolvane {
namespace {

// Each test sets address fields, starts a send, feeds the server's replies by hand through the
// fixture's socket and reads what was sent or logged. AddressForm does this for a table of single
// values: an accepted value must show up as whole lines in the session, a refused one as a
// LastError line with no connection made. The plain fixture tests then combine several fields, to
// pin the order of recipients, the exact header block, the pipelined batch and the reuse of a list
// after a failed connection.
enum class Field { To, Cc, Bcc, From, ReturnAddress, ReplyTo };

// One row of the table. A non-empty error selects the refusal branch of the test, which does not
// look at envelope or header, so refused rows leave both empty.
struct FormCase {
    const char* name;
    Field field;
    std::string value;
    std::string envelope;    // the command line that carries the address; empty: none does
    std::string header;      // the header line that carries it; empty: not looked at
    std::string error = "";  // the LastError instead, when the request is refused
};

class AddressForm : public ControlFixture, public ::testing::WithParamInterface<FormCase> {
protected:
    // ValidSettings comes first so that the case's value is the last one written to its field. The
    // other fields keep values that can be sent, which is why a refusal can be put down to this
    // one value.
    void Set(const FormCase& c) {
        ValidSettings();
        switch (c.field) {
            case Field::To: smtp->MessageTo(c.value); break;
            case Field::Cc: smtp->CarbonCopies(c.value); break;
            case Field::Bcc: smtp->BlindCarbonCopies(c.value); break;
            case Field::From: smtp->MessageFrom(c.value); break;
            case Field::ReturnAddress: smtp->ReturnAddress(c.value); break;
            case Field::ReplyTo: smtp->ReplyTo(c.value); break;
        }
    }
    // Every send of a session that accepts everything, up to the message data.
    std::string Session() {
        // Plays the server's side after SendMessage and returns the client's sends joined into one
        // text. It needs a request that was accepted, because it starts by reporting the
        // connection as made.
        socket->DeliverConnected();
        socket->DeliverData("220 mx\r\n");
        // Each 250 releases the next command. With one recipient three are needed: the first
        // brings MAIL FROM, the second RCPT TO, the third DATA. The limit of ten ends the loop
        // when DATA does not come. Calling back() needs at least one send, which the answer to the
        // 220 greeting provides.
        for (int replies = 0; replies < 10 && socket->Sends().back() != "DATA\r\n"; ++replies)
            socket->DeliverData("250 ok\r\n");
        socket->DeliverData("354 go\r\n");
        std::string all;
        // Joining the sends lets the searches in the test ignore where one send ends and the next
        // begins.
        for (const auto& sent : socket->Sends()) all += sent;
        return all;
    }
};

TEST_P(AddressForm, GoesIntoTheEnvelopeAndTheHeaderOrIsRefused) {
    const FormCase& c = GetParam();
    Set(c);
    smtp->SendMessage();
    // A refusal is complete when SendMessage returns, so no replies are fed here. The error only
    // has to be among the logged events, at any position, while the count of connections shows
    // that it came before the socket was used.
    if (!c.error.empty()) {
        const Lines events = Take();
        EXPECT_NE(std::find(events.begin(), events.end(), c.error), events.end()) << ::testing::PrintToString(events);
        EXPECT_EQ(socket->Connects(), 0);
        return;
    }
    const std::string all = Session();
    // The lone dot ends the message data. Checking for it first stops a stalled session here, with
    // its text printed, before the line searches below report misleading failures.
    ASSERT_NE(all.find("\r\n.\r\n"), std::string::npos) << "no message sent:\n" << all;
    for (const std::string& line : {c.envelope, c.header}) {
        if (line.empty()) continue;
        EXPECT_NE(all.find("\r\n" + line + "\r\n"), std::string::npos) << line << " in\n" << all;
    }
}

// The log line for a refused To, Cc or Bcc entry: Receiver("b@") gives LastError 2 "Receiver
// Address Invalid: b@". The argument is the single entry as written, with its name and brackets,
// not the whole list.
std::string Receiver(const std::string& address) {
    return "LastError 2 " + QuoteText("Receiver Address Invalid: " + address);
}
// The same for From, ReturnAddress and ReplyTo, under error number 1. From is not split into
// entries, so "a@b;c@d" is named whole, while a Reply-To list names just the entry that failed.
std::string Sender(const std::string& address) {
    return "LastError 1 " + QuoteText("Sender Address Invalid: " + address);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AddressForm,
    ::testing::Values(
        FormCase{"Plain", Field::To, "b@example.org", "RCPT TO:<b@example.org>", "To: b@example.org"},
        FormCase{"NameTrimmed", Field::To, "  Bob <b@example.org>  ", "RCPT TO:<b@example.org>",
                 "To: Bob <b@example.org>"},
        FormCase{"QuotedNameKeepsItsComma", Field::To, "\"Doe, Jane\" <j@example.org>", "RCPT TO:<j@example.org>",
                 "To: \"Doe, Jane\" <j@example.org>"},
        FormCase{"UnquotedNameWithACommaIsQuoted", Field::To, "Doe, Jane <j@example.org>", "RCPT TO:<j@example.org>",
                 "To: \"Doe, Jane\" <j@example.org>"},
        FormCase{"EscapedQuoteInAQuotedName", Field::To, "\"Ann \\\"Q\\\" Lee\" <a@example.org>",
                 "RCPT TO:<a@example.org>", "To: \"Ann \\\"Q\\\" Lee\" <a@example.org>"},
        FormCase{"AngleBracketsWithoutAName", Field::To, "<b@example.org>", "RCPT TO:<b@example.org>",
                 "To: b@example.org"},
        FormCase{"NameWithoutABlank", Field::To, "Bob<b@example.org>", "RCPT TO:<b@example.org>",
                 "To: Bob <b@example.org>"},
        FormCase{"NameOutsideAsciiAsEncodedWords", Field::To, "J\xC3\xBCrgen <j@example.org>",
                 "RCPT TO:<j@example.org>", "To: =?UTF-8?B?SsO8cmdlbg==?= <j@example.org>"},
        FormCase{"DomainWithoutADot", Field::To, "c@d", "RCPT TO:<c@d>", "To: c@d"},
        FormCase{"QuotedLocalPart", Field::To, "\"john doe\"@example.org", "RCPT TO:<\"john doe\"@example.org>",
                 "To: \"john doe\"@example.org"},
        FormCase{"EveryAtextCharacter", Field::To, "a.b+c!#$%&'*/=?^_`{|}~-@example.org",
                 "RCPT TO:<a.b+c!#$%&'*/=?^_`{|}~-@example.org>", ""},
        FormCase{"Ipv4Literal", Field::To, "b@[192.0.2.1]", "RCPT TO:<b@[192.0.2.1]>", "To: b@[192.0.2.1]"},
        FormCase{"Ipv6Literal", Field::To, "b@[IPv6:2001:db8::1]", "RCPT TO:<b@[IPv6:2001:db8::1]>", ""},
        FormCase{"BarePostmaster", Field::To, "Postmaster", "RCPT TO:<Postmaster>", "To: Postmaster"},
        FormCase{"DomainOutsideAsciiAsItsALabel", Field::To,
                 "Anna <anna@b\xC3\xBC"
                 "cher.example>",
                 "RCPT TO:<anna@xn--bcher-kva.example>", "To: Anna <anna@xn--bcher-kva.example>"},
        FormCase{"CopyWithAName", Field::Cc, "Carol <c@example.org>", "RCPT TO:<c@example.org>",
                 "Cc: Carol <c@example.org>"},
        FormCase{"BlindCopyWithAName", Field::Bcc, "Dave <d@example.org>", "RCPT TO:<d@example.org>", ""},
        FormCase{"SenderAddressLiteral", Field::From, "alice@[192.0.2.1]", "MAIL FROM:<alice@[192.0.2.1]>",
                 "X-Sender: alice@[192.0.2.1]"},
        FormCase{"ReplyToList", Field::ReplyTo, "Help <help@example.org>; x@example.org", "",
                 "Reply-To: Help <help@example.org>, x@example.org"},

        FormCase{"TwoAddressesInOneEntry", Field::To, "a;b", "", "", Receiver("a")},
        FormCase{"BlankInside", Field::To, "b c@example.org", "", "", Receiver("b c@example.org")},
        FormCase{"BlankInsideTheBrackets", Field::To, "Bob <b @example.org>", "", "", Receiver("Bob <b @example.org>")},
        FormCase{"NoAt", Field::To, "bexample.org", "", "", Receiver("bexample.org")},
        FormCase{"NoClosingBracket", Field::To, "Bob <b@example.org", "", "", Receiver("Bob <b@example.org")},
        FormCase{"NoOpeningBracket", Field::To, "Bob b@example.org>", "", "", Receiver("Bob b@example.org>")},
        FormCase{"DoubleBrackets", Field::To, "<<b@example.org>>", "", "", Receiver("<<b@example.org>>")},
        FormCase{"TwoBracketedAddresses", Field::To, "Bob <b@example.org> <c@example.org>", "", "",
                 Receiver("Bob <b@example.org> <c@example.org>")},
        FormCase{"TextAfterTheBracket", Field::To, "Bob <b@example.org> x", "", "", Receiver("Bob <b@example.org> x")},
        FormCase{"UnclosedQuote", Field::To, "\"Bob <b@example.org>", "", "", Receiver("\"Bob <b@example.org>")},
        FormCase{"LineBreakInTheName", Field::To, "Bob\r\n <b@example.org>", "", "",
                 Receiver("Bob\r\n <b@example.org>")},
        FormCase{"TrailingDot", Field::To, "b@example.org.", "", "", Receiver("b@example.org.")},
        FormCase{"TwoDots", Field::To, "b..c@example.org", "", "", Receiver("b..c@example.org")},
        FormCase{"LeadingDot", Field::To, ".b@example.org", "", "", Receiver(".b@example.org")},
        FormCase{"HyphenStartsALabel", Field::To, "b@-x.example.org", "", "", Receiver("b@-x.example.org")},
        FormCase{"UnderscoreInTheDomain", Field::To, "b@x_y.example", "", "", Receiver("b@x_y.example")},
        FormCase{"EmptyLocalPart", Field::To, "@example.org", "", "", Receiver("@example.org")},
        FormCase{"EmptyDomain", Field::To, "b@", "", "", Receiver("b@")},
        FormCase{"BadLiteral", Field::To, "b@[300.1.1.1]", "", "", Receiver("b@[300.1.1.1]")},
        FormCase{"NotUtf8", Field::To, "b@bad\xFF.example", "", "", Receiver("b@bad\xFF.example")},
        FormCase{"OnlySeparators", Field::To, " ; ;", "", "", "LastError 2 \"Receiver Address Invalid\""},
        FormCase{"SplitInsideTheBrackets", Field::Cc, "Carol <c@example.org;d@example.org>", "", "",
                 Receiver("Carol <c@example.org")},
        FormCase{"BlindCopyWithoutAt", Field::Bcc, "x@y; dave", "", "", Receiver("dave")},
        FormCase{"SenderIsNoPostmaster", Field::From, "postmaster", "", "", Sender("postmaster")},
        FormCase{"SenderTakesNoName", Field::From, "Alice <alice@example.org>", "", "",
                 Sender("Alice <alice@example.org>")},
        FormCase{"SenderIsNoList", Field::From, "a@b;c@d", "", "", Sender("a@b;c@d")},
        FormCase{"ReturnAddressWithABlank", Field::ReturnAddress, "ret example.org", "", "", Sender("ret example.org")},
        FormCase{"ReplyToEntry", Field::ReplyTo, "help@example.org; Help <help example.org>", "", "",
                 Sender("Help <help example.org>")}),
    [](const auto& info) { return std::string(info.param.name); });

// A list in To, names in To and Cc, a blind copy and a Reply-To list in lock-step: one RCPT TO
// per address, names nowhere in the envelope, and the header block byte for byte.
TEST_F(ControlFixture, ListsWithNamesInLockStep) {
    ValidSettings();
    smtp->MessageTo("Bob <bob@example.org>; \"Doe, Jane\" <jane@example.org>");
    smtp->CarbonCopies("Carol <carol@example.org>");
    smtp->BlindCarbonCopies("Dave <dave@example.org>");
    smtp->ReplyTo("Help Desk <help@example.org>; bob@example.org");
    smtp->SenderName("Alice");
    smtp->SendMessage();
    socket->DeliverConnected();
    // The events expected when a reply leads to the next recipient. The status text has a blank
    // after the colon and the command on the wire has none, so the two strings cannot be built
    // from one.
    const auto rcpt = [](const std::string& address) {
        return Lines{"ControlState 2", "Status 4 " + QuoteText("RCPT TO: <" + address + ">"),
                     "Send " + QuoteText("RCPT TO:<" + address + ">\r\n")};
    };
    // The rows follow the dialogue: a reply and the events it must cause. Recipients come in the
    // order To, Cc, Bcc, and within To in list order, so bob and jane precede carol and dave. DATA
    // follows only the reply to the fourth RCPT TO.
    RunSteps(*this, *socket, *smtp,
             {{"220 mx\r\n", {"SocketState 7", DataLine("220 mx\r\n"), "..."}},
              ReplyStep("250 hi\r\n", {"ControlState 2", "Status 3 \"MAIL FROM: <alice@example.org>\"",
                                       "Send \"MAIL FROM:<alice@example.org>\\r\\n\""}),
              ReplyStep("250 ok\r\n", rcpt("bob@example.org")),
              ReplyStep("250 ok\r\n", rcpt("jane@example.org")),
              ReplyStep("250 ok\r\n", rcpt("carol@example.org")),
              ReplyStep("250 ok\r\n", rcpt("dave@example.org")),
              ReplyStep("250 ok\r\n", {"ControlState 2", "Status 5 \"DATA \"", "Send \"DATA\\r\\n\""}),
              ReplyStep("354 go\r\n", {"Status 6 \"Sending Message\"", "..."})},
             log);
    const auto& sends = socket->Sends();
    // The header block is found by its first header and then compared as one send, so an
    // additional, missing or reordered header fails the test. The assertion guards the dereference
    // of the iterator.
    const auto block = std::find_if(sends.begin(), sends.end(), [](const auto& s) { return s.starts_with("Date: "); });
    ASSERT_NE(block, sends.end());
    // Dave has a RCPT TO above but no line here, since a blind copy must stay hidden from the
    // other recipients. The semicolons of the input have become commas. Date and Message-ID are
    // compared literally, which works only while the fixture's clock stands still; the digits
    // 20261222170509 repeat the time in the Date line.
    EXPECT_EQ(*block,
              "Date: Tue, 22 Dec 2026 17:05:09 +0000\r\n"
              "Message-ID: <20261222170509.0000303900003039.1@example.org>\r\n"
              "X-Mailer: Tolvane SMTP Control v3.0\r\n"
              "X-Sender: alice@example.org\r\n"
              "To: Bob <bob@example.org>, \"Doe, Jane\" <jane@example.org>\r\n"
              "From: Alice <alice@example.org>\r\n"
              "Reply-To: Help Desk <help@example.org>, bob@example.org\r\n"
              "Subject: No Subject\r\n"
              "Cc: Carol <carol@example.org>\r\n");
}

// After EHLO with PIPELINING the batch carries the same envelope: every address of the lists,
// no name.
TEST_F(ControlFixture, ListsWithNamesInOneBatch) {
    ValidSettings();
    smtp->ExtendedHello(true);
    smtp->MessageTo("Bob <bob@example.org>;jane@example.org");
    smtp->BlindCarbonCopies("\"Dave, D\" <dave@example.org>");
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    // The hyphen after the first 250 says that more lines follow, and the blank after the second
    // ends the reply. The client may use PIPELINING only once it has read this whole reply.
    socket->DeliverData("250-mx\r\n250 PIPELINING\r\n");
    // Comparing the last send with the whole text shows that MAIL FROM, the three recipients and
    // DATA left together, without waiting for a reply in between.
    EXPECT_EQ(socket->Sends().back(),
              "MAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.org>\r\nRCPT TO:<jane@example.org>\r\n"
              "RCPT TO:<dave@example.org>\r\nDATA\r\n");
}

// The envelope copy of MessageTo keeps the whole list until the dialogue announces its
// entries: a request that ended before any RCPT TO leaves every recipient for the next.
TEST_F(ControlFixture, ListSurvivesARequestThatAnnouncedNothing) {
    ValidSettings();
    smtp->MessageTo("Ann <a@example.org>;b@example.org");
    smtp->SendMessage();
    // The connection fails before any command is sent. The second SendMessage follows without
    // setting MessageTo again, so its recipients can come only from the list kept by the first.
    socket->DeliverError(10061, "Connection refused");
    smtp->SendMessage();
    socket->DeliverConnected();
    // Four replies bring four commands: the greeting, MAIL FROM and one RCPT TO for each address.
    // The last two sends are therefore the recipients, in list order.
    for (const char* reply : {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n"}) socket->DeliverData(reply);
    const auto& sends = socket->Sends();
    EXPECT_EQ(Lines(sends.end() - 2, sends.end()),
              (Lines{"RCPT TO:<a@example.org>\r\n", "RCPT TO:<b@example.org>\r\n"}));
}

}  // namespace
}  // namespace tolvane
