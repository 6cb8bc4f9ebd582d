// CHUNKING (RFC 3030) after EHLO, with PIPELINING: MAIL FROM and the RCPT TOs in one batch,
// then the message in BDAT chunks sent without waiting, no dot-stuffing and no end-of-data
// line; each chunk's 250 taken in turn, the last one the message's; a refused chunk stops the
// message between two chunks and the transaction ends once the chunks sent are answered.
#include <fstream>

#include "Transcript.h"

namespace tolvane {
namespace {

const std::string kChunking = "250-mx\r\n250-PIPELINING\r\n250 CHUNKING\r\n";
const std::string kPipeliningOnly = "250-mx\r\n250 PIPELINING\r\n";

struct Chunk {
    std::string command, octets;
};

class Chunking : public ControlFixture {
protected:
    Chunking() { std::filesystem::current_path(TestFolder()); }

    // A send up to the server's EHLO reply; the batch's replies are all 250.
    void Start(const std::string& offer, bool withFiles = false) {
        ValidSettings();
        smtp->ExtendedHello(true);
        withFiles ? smtp->SendMessageWithFiles() : smtp->SendMessage();
        socket->DeliverConnected();
        socket->DeliverData("220 mx\r\n");
        socket->DeliverData(offer);
        batchEnd = socket->Sends().size();
    }
    void Recipients() {
        socket->DeliverData("250 sender ok\r\n");
        socket->DeliverData("250 rcpt ok\r\n");
    }
    // Everything sent after the batch, cut into BDAT commands and their octets.
    std::vector<Chunk> Chunks() const {
        std::string stream;
        for (std::size_t i = batchEnd; i < socket->Sends().size(); ++i) stream += socket->Sends()[i];
        std::vector<Chunk> chunks;
        while (stream.starts_with("BDAT ")) {
            const auto end = stream.find("\r\n");
            Chunk chunk{stream.substr(0, end), {}};
            const std::size_t size = std::stoull(chunk.command.substr(5));
            chunk.octets = stream.substr(end + 2, size);
            stream.erase(0, end + 2 + size);
            chunks.push_back(std::move(chunk));
        }
        EXPECT_TRUE(stream.empty() || stream == "QUIT\r\n") << QuoteText(stream.substr(0, 80));
        return chunks;
    }
    std::string Attach(std::size_t bytes) {
        std::ofstream("big.bin", std::ios::binary) << std::string(bytes, 'b');
        EXPECT_TRUE(smtp->AttachFiles(TextArray::FromIndex1({"big.bin"})));
        return "big.bin";
    }

    std::size_t batchEnd = 0;
};

TEST_F(Chunking, MessageGoesInOneLastChunkAfterTheRecipients) {
    smtp->MessageText(std::string("Hello\r\n"));
    Start(kChunking);
    EXPECT_EQ(socket->Sends().back(), "MAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.org>\r\n");
    socket->DeliverData("250 sender ok\r\n");
    Take();
    socket->DeliverData("250 rcpt ok\r\n");
    const Lines events = Take();
    EXPECT_EQ(Lines(events.begin(), events.begin() + 6),
              (Lines{"SocketState 7", "DataReturn \"250 rcpt ok\\r\\n\"", "ControlState 2", "Status 5 \"DATA \"",
                     "Status 6 \"Sending Message\"", "ControlState 3"}));
    const auto chunks = Chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].command, "BDAT " + std::to_string(chunks[0].octets.size()) + " LAST");
    // The text, its empty line, and the line end DATA's end-of-data line would have given it.
    EXPECT_TRUE(chunks[0].octets.ends_with("\r\n\r\nHello\r\n\r\n\r\n\r\n")) << QuoteText(chunks[0].octets);
    socket->DeliverData("250 queued\r\n");
    EXPECT_EQ(Take(), (Lines{"SocketState 7", "DataReturn \"250 queued\\r\\n\"", "ControlState 6",
                             "Status 7 \"Send Complete\"", "SendComplete True", "Send \"QUIT\\r\\n\""}));
}

// The server stores the same octets as after DATA: the lines without their doubled dots,
// the line end before the end-of-data dot included.
TEST_F(Chunking, OctetsAreThoseDataCarriesWithoutTheTransparencyDots) {
    const std::string text = ".leading dot\r\n..two\n.\r\nbare\rend.";
    smtp->MessageText(text);
    Start(kPipeliningOnly);
    Recipients();
    const std::size_t before = socket->Sends().size();
    socket->DeliverData("354 go\r\n");
    // PIPELINING: the connection is not kept, so QUIT follows the end of data at once.
    ASSERT_EQ(socket->Sends().back(), "QUIT\r\n");
    std::string data;
    for (std::size_t i = before; i + 1 < socket->Sends().size(); ++i) data += socket->Sends()[i];
    ASSERT_TRUE(data.ends_with("\r\n.\r\n"));
    data.resize(data.size() - 3);
    std::string unstuffed;
    for (std::size_t start = 0; start < data.size();) {
        const std::size_t end = data.find("\r\n", start) + 2;
        unstuffed += data.substr(start + (data[start] == '.' ? 1 : 0), end - start - (data[start] == '.' ? 1 : 0));
        start = end;
    }

    Recreate();
    smtp->MessageText(text);
    Start(kChunking);
    Recipients();
    const auto chunks = Chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].octets, unstuffed);
}

// Chunks of 256 KiB go one after another without waiting; only the LAST chunk's reply
// accepts the message.
TEST_F(Chunking, LongMessageInSeveralChunksAcceptedByTheLastReply) {
    smtp->MessageText(std::string(600000, 'x'));
    Start(kChunking);
    Recipients();
    const auto chunks = Chunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].command, "BDAT 262144");
    EXPECT_EQ(chunks[1].command, "BDAT 262144");
    EXPECT_EQ(chunks[2].command, "BDAT " + std::to_string(chunks[2].octets.size()) + " LAST");
    Take();
    socket->DeliverData("250 2.0.0 chunk 1\r\n");
    socket->DeliverData("250 2.0.0 chunk 2\r\n");
    EXPECT_EQ(Take(), (Lines{"SocketState 7", "DataReturn \"250 2.0.0 chunk 1\\r\\n\"", "SocketState 7",
                             "DataReturn \"250 2.0.0 chunk 2\\r\\n\""}));
    socket->DeliverData("250 2.0.0 queued\r\n");
    EXPECT_EQ(Take().back(), "Send \"QUIT\\r\\n\"");
    socket->DeliverData("221 bye\r\n");
    socket->DeliverClose();
    EXPECT_EQ(Take().back(), "Outcome 0 250 \"250 2.0.0 queued\\r\\n\"");
}

// A chunk refused while the attachment is still being written: the failure is reported once,
// no further chunk goes, and once every chunk sent has its reply the transaction ends with
// QUIT.
struct RefusalCase {
    const char* name;
    int yield;              // the refusal of chunk 1 arrives during this yield of the transfer
    int repliesBeforeQuit;  // the replies of the other chunks already sent
};

class RefusedChunk : public Chunking, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedChunk, StopsTheMessageBetweenChunks) {
    Attach(1200000);
    std::size_t chunksAtRefusal = 0;
    host.OnYield(GetParam().yield, [&] {
        chunksAtRefusal = Chunks().size();
        socket->DeliverData("552 5.3.4 too big\r\n");
    });
    Start(kChunking, true);
    Recipients();
    ASSERT_EQ(chunksAtRefusal, static_cast<std::size_t>(GetParam().repliesBeforeQuit) + 1);
    EXPECT_EQ(Chunks().size(), chunksAtRefusal);
    for (int i = 0; i < GetParam().repliesBeforeQuit; ++i) {
        EXPECT_NE(socket->Sends().back(), "QUIT\r\n");
        socket->DeliverData("503 5.5.1 no transaction\r\n");
    }
    EXPECT_EQ(socket->Sends().back(), "QUIT\r\n");
    Lines errors, completes;
    for (const auto& line : log) {
        if (line.starts_with("LastError")) errors.push_back(line);
        if (line.starts_with("SendComplete")) completes.push_back(line);
    }
    EXPECT_EQ(errors, Lines{"LastError 552 \"Requested mail action aborted: exceeded storage allocation\""});
    EXPECT_EQ(completes, Lines{"SendComplete False"});
}

INSTANTIATE_TEST_SUITE_P(Yields, RefusedChunk,
                         ::testing::Values(RefusalCase{"WhileTheSecondChunkFills", 5000, 0},
                                           RefusalCase{"AfterThreeChunksWent", 11000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply before any chunk has gone answers nothing the control asked: the transaction
// ends and the connection is closed.
TEST_F(Chunking, ReplyBeforeTheFirstChunkEndsTheTransaction) {
    Attach(100000);
    host.OnYield(20, [&] { socket->DeliverData("250 early\r\n"); });
    Start(kChunking, true);
    Recipients();
    EXPECT_TRUE(Chunks().empty());
    EXPECT_NE(std::find(log.begin(), log.end(), "LastError 8 \"Unexpected reply from server\""), log.end());
    EXPECT_EQ(smtp->WinsockState(), sckClosed);
}

// CHUNKING alone would mean waiting for each chunk's reply in the middle of the message:
// without PIPELINING the message goes after DATA.
TEST_F(Chunking, NotWithoutPipelining) {
    Start("250-mx\r\n250 CHUNKING\r\n");
    socket->DeliverData("250 sender ok\r\n");
    socket->DeliverData("250 rcpt ok\r\n");
    EXPECT_EQ(socket->Sends().back(), "DATA\r\n");
}

}  // namespace
}  // namespace tolvane
