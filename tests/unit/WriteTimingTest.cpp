// A command counts as sent only once its last byte has left the socket: with writes that
// complete late and in pieces (the scripted socket's manual writes), a reply that arrives
// while the command or the message is still queued answers nothing.
#include "ControlFixture.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

class WriteTiming : public ControlFixture {
protected:
    WriteTiming() { socket->ManualWrites(true); }

    // Every reply after the writes so far have completed, so each one answers.
    void Answered(std::initializer_list<const char*> replies) {
        for (const char* reply : replies) {
            socket->CompleteWrites(socket->PendingWrites());
            socket->DeliverData(reply);
        }
    }
    void UpToData() {
        ValidSettings();
        smtp->MessageText(std::string("hello"));
        smtp->SendMessage();
        socket->DeliverConnected();
        Answered({"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n"});
    }
    bool Sent(const std::string& text) const {
        const auto& sends = socket->Sends();
        return std::find(sends.begin(), sends.end(), text) != sends.end();
    }
    Lines Only(const std::string& prefix) {
        Lines kept;
        for (const auto& line : log)
            if (line.starts_with(prefix)) kept.push_back(line);
        return kept;
    }
};

// The server says 354, then an unsolicited 250 before the message has left, then refuses
// the message: that 250 must not count as the acceptance.
TEST_F(WriteTiming, EarlyOkDuringTheMessageIsNoAcceptance) {
    UpToData();
    Answered({"354 go\r\n"});
    ASSERT_TRUE(Sent("\r\n.\r\n"));
    socket->CompleteWrites(10);  // part of the message has gone
    socket->DeliverData("250 ok\r\n");
    socket->CompleteWrites(socket->PendingWrites());
    socket->DeliverData("554 refused\r\n");
    EXPECT_EQ(Only("SendComplete"), Lines{"SendComplete False"});
    EXPECT_EQ(Only("LastError"), Lines{"LastError 8 \"Unexpected reply from server\""});
}

// A 354 that arrives before DATA has been written is no go-ahead: no message data follows.
TEST_F(WriteTiming, GoAheadBeforeDataIsWrittenSendsNothing) {
    UpToData();
    ASSERT_TRUE(Sent("DATA\r\n"));
    const std::size_t sends = socket->Sends().size();
    socket->CompleteWrites(3);  // "DAT"
    socket->DeliverData("354 early\r\n");
    EXPECT_EQ(socket->Sends().size(), sends);
    Answered({"354 go\r\n"});
    EXPECT_TRUE(Sent("\r\n.\r\n"));
}

// The same rule for every command: MAIL FROM queued, a 250 comes, MAIL FROM is written,
// and only the next 250 moves the dialogue on.
TEST_F(WriteTiming, ReplyCrossingACommandOnTheWireAnswersNothing) {
    ValidSettings();
    smtp->SendMessage();
    socket->DeliverConnected();
    Answered({"220 mx\r\n", "250 hi\r\n"});
    ASSERT_EQ(socket->Sends().back(), "MAIL FROM:<alice@example.org>\r\n");
    socket->DeliverData("250 crossing\r\n");
    EXPECT_EQ(socket->Sends().back(), "MAIL FROM:<alice@example.org>\r\n");
    Answered({"250 ok\r\n"});
    EXPECT_EQ(socket->Sends().back(), "RCPT TO:<bob@example.org>\r\n");
}

// A reply whose first bytes came before the command had left, and its rest after, crossed
// the command on the wire too: it answers nothing.
TEST_F(WriteTiming, ReplyBegunBeforeTheWriteCompletedAnswersNothing) {
    ValidSettings();
    smtp->SendMessage();
    socket->DeliverConnected();
    Answered({"220 mx\r\n", "250 hi\r\n"});
    socket->DeliverData("250 cro");
    socket->CompleteWrites(socket->PendingWrites());
    socket->DeliverData("ssing\r\n");
    EXPECT_EQ(socket->Sends().back(), "MAIL FROM:<alice@example.org>\r\n");
    Answered({"250 ok\r\n"});
    EXPECT_EQ(socket->Sends().back(), "RCPT TO:<bob@example.org>\r\n");
}

// The message's acceptance counts once the end-of-data line itself has left.
TEST_F(WriteTiming, AcceptanceCountsAfterTheLastByte) {
    UpToData();
    Answered({"354 go\r\n"});
    socket->CompleteWrites(socket->PendingWrites() - 1);
    socket->DeliverData("250 too early\r\n");
    EXPECT_EQ(Only("SendComplete"), Lines{"SendComplete False"});
}

}  // namespace
}  // namespace tolvane
