// Parts added besides AttachFiles' files: bytes and readers go through the same encoders as
// files, with the same sends and events; a reader is read only while its part is sent; the
// parts belong to one request; a part that cannot be sent refuses the request.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ControlFixture.h"
#include "attach/PartRules.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 3) & 0xFF);
    return bytes;
}

// A reader handing out `bytes` in chunks of at most `chunk`; `calls` counts its calls.
struct ChunkReader {
    std::shared_ptr<std::string> bytes;
    std::size_t chunk;
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<std::size_t> at = std::make_shared<std::size_t>(0);

    std::int64_t operator()(std::span<unsigned char> room) const {
        ++*calls;
        const std::size_t take = std::min({room.size(), bytes->size() - *at, chunk});
        std::copy_n(bytes->data() + *at, take, room.data());
        *at += take;
        return static_cast<std::int64_t>(take);
    }
};

class AddedParts : public ControlFixture {
protected:
    AddedParts() { std::filesystem::current_path(TestFolder()); }

    // Runs a request up to the end of its message data; `ehlo` offers SIZE.
    void Send(bool withFiles, bool ehlo = false) {
        ValidSettings();
        smtp->ExtendedHello(ehlo);
        if (withFiles)
            smtp->SendMessageWithFiles();
        else
            smtp->SendMessage();
        socket->DeliverConnected();
        socket->DeliverData("220 mx\r\n");
        socket->DeliverData(ehlo ? "250-mx\r\n250 SIZE 1000000\r\n" : "250 hi\r\n");
        mailFrom = socket->Sends().back();
        for (const char* reply : {"250 ok\r\n", "250 ok\r\n"}) socket->DeliverData(reply);
        readsBeforeData = reads ? *reads : 0;
        const std::size_t before = socket->Sends().size();
        Take();
        socket->DeliverData("354 go\r\n");
        sends = Lines(socket->Sends().begin() + static_cast<std::ptrdiff_t>(before), socket->Sends().end());
        events = Take();
    }
    Lines Events(const std::string& prefix) const {
        Lines kept;
        for (const auto& line : events)
            if (line.starts_with(prefix)) kept.push_back(line);
        return kept;
    }
    std::string Data() const {
        std::string data;
        for (const auto& send : sends) data += send;
        return data;
    }

    Lines sends, events;
    std::string mailFrom;
    std::shared_ptr<int> reads;
    int readsBeforeData = 0;
};

// The same content from a file, from bytes and from a reader (with its size, in chunks that
// split every line) gives the same message and the same events, in both encodings.
struct SameContent {
    const char* name;
    std::size_t size;
    bool uuencode;
};

class SameAsAFile : public AddedParts, public ::testing::WithParamInterface<SameContent> {};

TEST_P(SameAsAFile, SendsAndEventsMatch) {
    const auto [name, size, uuencode] = GetParam();
    const auto bytes = std::make_shared<std::string>(Bytes(size));
    std::ofstream("same.bin", std::ios::binary) << *bytes;
    std::vector<std::pair<Lines, Lines>> runs;
    for (int form = 0; form < 3; ++form) {
        Recreate();
        smtp->EncodeType(uuencode ? 1 : 0);
        const bool added = form == 0   ? smtp->AttachFiles(TextArray::FromIndex1({"same.bin"}))
                           : form == 1 ? smtp->AttachData("same.bin", *bytes)
                                       : smtp->AttachReader("same.bin", ChunkReader{bytes, 7}, std::int64_t(size));
        ASSERT_TRUE(added);
        Send(form == 0);
        runs.emplace_back(sends, events);
    }
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SameAsAFile,
                         ::testing::Values(SameContent{"Empty", 0, false}, SameContent{"OneByte", 1, false},
                                           SameContent{"FullLine", 57, false}, SameContent{"LineAndTail", 58, false},
                                           SameContent{"LinesAndTwo", 116, false},
                                           SameContent{"ManyPercentages", 20000, false},
                                           SameContent{"UuEmpty", 0, true}, SameContent{"UuFullLine", 45, true},
                                           SameContent{"UuLinesAndRest", 136, true},
                                           SameContent{"UuManyPercentages", 9000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader of unknown size: the message declares no SIZE, the reader is not called before
// the data, the part is whole, and its percentages are 100 at its end, then 0.
TEST_F(AddedParts, ReaderOfUnknownSizeOmitsSizeAndReportsOnlyItsEnd) {
    for (const bool uuencode : {false, true}) {
        Recreate();
        const auto bytes = std::make_shared<std::string>(Bytes(5000));
        const ChunkReader reader{bytes, 1000};
        reads = reader.calls;
        smtp->EncodeType(uuencode ? 1 : 0);
        ASSERT_TRUE(smtp->AttachReader("stream.bin", reader));
        Send(false, true);
        EXPECT_EQ(mailFrom, "MAIL FROM:<alice@example.org>\r\n");
        EXPECT_EQ(readsBeforeData, 0);
        EXPECT_GT(*reads, 5);
        EXPECT_EQ(*reader.at, bytes->size());
        EXPECT_EQ(Events("PercentageSent"), (Lines{"PercentageSent 100", "PercentageSent 0"})) << uuencode;
        EXPECT_TRUE(Data().ends_with("\r\n.\r\n"));
    }
}

TEST_F(AddedParts, KnownSizesAreDeclaredWithoutReadingTheReader) {
    const ChunkReader reader{std::make_shared<std::string>(Bytes(300)), 64};
    reads = reader.calls;
    ASSERT_TRUE(smtp->AttachReader("sized.bin", reader, 300));
    ASSERT_TRUE(smtp->AttachData("data.bin", Bytes(10)));
    Send(false, true);
    EXPECT_NE(mailFrom.find(" SIZE="), std::string::npos) << mailFrom;
    EXPECT_EQ(readsBeforeData, 0);
}

// With CHUNKING the message goes in BDAT chunks from the one composition: the reader is
// read once, the SIZE count never calls it, and its bytes arrive whole.
TEST_F(AddedParts, ReaderInBdatChunksIsReadOnce) {
    const auto bytes = std::make_shared<std::string>(Bytes(300000));
    const ChunkReader reader{bytes, 5000};
    ASSERT_TRUE(smtp->AttachReader("chunked.bin", reader, std::int64_t(bytes->size())));
    ValidSettings();
    smtp->ExtendedHello(true);
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    socket->DeliverData("250-mx\r\n250-SIZE 10000000\r\n250-PIPELINING\r\n250 CHUNKING\r\n");
    socket->DeliverData("250 sender ok\r\n250 rcpt ok\r\n");
    std::string data;
    for (const auto& sent : socket->Sends()) data += sent;
    EXPECT_EQ(*reader.at, bytes->size());
    EXPECT_EQ(*reader.calls, int(bytes->size() / 5000));  // a reader with a size is not asked past it
    EXPECT_NE(data.find("filename=\"chunked.bin\""), std::string::npos);
    EXPECT_NE(data.find(" LAST\r\n"), std::string::npos);
    EXPECT_EQ(data.find("\r\n.\r\n"), std::string::npos);
}

// The host cancels from inside its own reader: the part ends as a cancel, nothing is read
// afterwards, and nothing touches the reader's freed state.
TEST_F(AddedParts, CancelFromInsideTheReader) {
    int calls = 0;
    ASSERT_TRUE(smtp->AttachReader("self.bin", [&](std::span<unsigned char> room) -> std::int64_t {
        if (++calls == 2) smtp->CancelSend();
        std::fill(room.begin(), room.end(), 'r');
        return std::int64_t(room.size());
    }));
    Send(false);
    EXPECT_EQ(calls, 2);
    EXPECT_NE(std::find(events.begin(), events.end(), "Outcome 3 4 \"Send Canceled\""), events.end())
        << testing::PrintToString(events);
}

// A reader that fails, ends short of its size or throws fails the message as an unreadable
// file does: LastError 57, QUIT, no end of data.
struct ReaderFault {
    const char* name;
    AttachmentReader reader;
    std::int64_t size;
    std::string error;
};

class FaultyReader : public AddedParts, public ::testing::WithParamInterface<ReaderFault> {};

TEST_P(FaultyReader, FailsTheMessage) {
    ASSERT_TRUE(smtp->AttachReader("bad.bin", GetParam().reader, GetParam().size));
    Send(false);
    EXPECT_NE(std::find(events.begin(), events.end(), GetParam().error), events.end())
        << testing::PrintToString(events);
    EXPECT_EQ(sends.back(), "QUIT\r\n");
    EXPECT_EQ(Data().find("\r\n.\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyReader,
    ::testing::Values(ReaderFault{"Failure", [](std::span<unsigned char>) { return std::int64_t{-1}; }, -1,
                                  "LastError 57 \"Device I/O error\""},
                      ReaderFault{"EndsBeforeItsSize", ChunkReader{std::make_shared<std::string>(Bytes(100)), 100}, 200,
                                  "LastError 57 \"Device I/O error: the attachment's reader ended before its size\""},
                      ReaderFault{
                          "MoreThanTheRoom",
                          [](std::span<unsigned char> room) { return static_cast<std::int64_t>(room.size() + 1); }, -1,
                          "LastError 57 \"Device I/O error\""},
                      ReaderFault{"Throws", [](std::span<unsigned char>) -> std::int64_t { throw 1; }, -1,
                                  "LastError 57 \"Device I/O error\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing there yet: the control yields and asks again; a cancel during that wait ends the
// part as a cancel during a file's yields does.
TEST_F(AddedParts, PendingReaderWaitsOnYieldsAndCancels) {
    int calls = 0;
    ASSERT_TRUE(smtp->AttachReader("later.bin", [&](std::span<unsigned char> room) -> std::int64_t {
        if (++calls < 3) return kReaderPending;
        if (calls == 3) return room[0] = 'x', 1;
        return kReaderPending;
    }));
    host.OnYield(6, [this] { smtp->CancelSend(); });
    Send(false);
    EXPECT_GE(calls, 4);
    const Lines tail(events.end() - 3, events.end());
    EXPECT_EQ(tail, (Lines{"LastError 4 \"Send Canceled\"", "LastError 0 \"\"", "Outcome 3 4 \"Send Canceled\""}));
}

// SendMessage sends the added parts too, after the files of SendMessageWithFiles; the
// parts go with the request: the next one has none.
TEST_F(AddedParts, BelongToTheNextRequestAfterTheFiles) {
    std::ofstream("file.txt") << "f";
    ASSERT_TRUE(smtp->AttachFiles(TextArray::FromIndex1({"file.txt"})));
    ASSERT_TRUE(smtp->AttachData("added.txt", "a"));
    Send(true);
    const std::string data = Data();
    ASSERT_NE(data.find("filename=\"file.txt\""), std::string::npos);
    EXPECT_LT(data.find("filename=\"file.txt\""), data.find("filename=\"added.txt\""));
    socket->DeliverData("250 queued\r\n");
    socket->DeliverData("221 bye\r\n");
    socket->DeliverClose();

    ASSERT_TRUE(smtp->AttachData("only.txt", "o"));
    Send(false);
    EXPECT_NE(Data().find("multipart/mixed"), std::string::npos);
    EXPECT_NE(Data().find("filename=\"only.txt\""), std::string::npos);
    socket->DeliverData("250 queued\r\n");
    socket->DeliverData("221 bye\r\n");
    socket->DeliverClose();

    Send(false);
    EXPECT_EQ(Data().find("multipart"), std::string::npos);
}

// The control lets go of the host's reader (and what it holds: a file, a device) when the
// request ends, not at the next one.
TEST_F(AddedParts, ReaderIsReleasedWhenTheRequestEnds) {
    const auto held = std::make_shared<int>(0);
    ASSERT_TRUE(smtp->AttachReader("held.bin", [held](std::span<unsigned char>) { return std::int64_t{0}; }));
    Send(false);
    EXPECT_GT(held.use_count(), 1);
    socket->DeliverData("250 queued\r\n");
    socket->DeliverData("221 bye\r\n");
    socket->DeliverClose();
    ASSERT_NE(std::find(log.begin(), log.end(), "Outcome 0 250 \"250 queued\\r\\n\""), log.end())
        << testing::PrintToString(log);
    EXPECT_EQ(held.use_count(), 1);
}

// A part that cannot be sent: the add returns false, the next request is refused with its
// LastError before connecting, and the one after goes as usual.
struct BadPart {
    const char* name;
    std::function<bool(SmtpControl&)> add;
    std::string error;
};

class RefusedPart : public AddedParts, public ::testing::WithParamInterface<BadPart> {};

TEST_P(RefusedPart, RefusesTheNextRequestOnly) {
    EXPECT_FALSE(GetParam().add(*smtp));
    ValidSettings();
    Take();
    smtp->SendMessage();
    const Lines refused = Take();
    EXPECT_NE(std::find(refused.begin(), refused.end(), GetParam().error), refused.end())
        << testing::PrintToString(refused);
    EXPECT_EQ(std::count_if(refused.begin(), refused.end(), [](auto& l) { return l.starts_with("LastError"); }), 1);
    const auto connects = [](const Lines& lines) {
        return std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("Connect "); });
    };
    EXPECT_FALSE(connects(refused));
    smtp->SendMessage();
    EXPECT_TRUE(connects(Take()));
}

INSTANTIATE_TEST_SUITE_P(
    Parts, RefusedPart,
    ::testing::Values(
        BadPart{"EmptyName", [](SmtpControl& s) { return s.AttachData(" ", "x", ""); },
                "LastError 113 \"Attachment name empty or holding a control character:  \""},
        BadPart{"LineBreakInName", [](SmtpControl& s) { return s.AttachData("a\r\nX-Evil: 1", "x", ""); },
                "LastError 113 \"Attachment name empty or holding a control character: a X-Evil: 1\""},
        BadPart{"TabInName", [](SmtpControl& s) { return s.AttachReader("a\tb", ChunkReader{}, -1, ""); },
                "LastError 113 \"Attachment name empty or holding a control character: a\\tb\""},
        BadPart{"ContentTypeWithoutSubtype", [](SmtpControl& s) { return s.AttachData("a.bin", "x", "image"); },
                "LastError 115 \"Content type invalid: image\""},
        BadPart{"ContentTypeWithLineBreak",
                [](SmtpControl& s) { return s.AttachData("a.bin", "x", "text/plain\r\nBcc: x"); },
                "LastError 115 \"Content type invalid: text/plain Bcc: x\""},
        BadPart{"NoReader", [](SmtpControl& s) { return s.AttachReader("a.bin", nullptr, -1, ""); },
                "LastError 57 \"Device I/O error: no reader\""},
        BadPart{"ContentIdWithBlank", [](SmtpControl& s) { return s.AddInlineData("a.png", "x", "my logo"); },
                "LastError 114 \"Content-ID is no msg-id: my logo\""},
        BadPart{"ContentIdWithLineBreak",
                [](SmtpControl& s) { return s.AddInlineData("a.png", "x", "a@b>\r\nBcc: x"); },
                "LastError 114 \"Content-ID is no msg-id: a@b> Bcc: x\""},
        BadPart{"CalendarWithoutMethod",
                [](SmtpControl& s) { return s.AddCalendar("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"); },
                "LastError 116 \"Calendar without METHOD: invite.ics\""},
        BadPart{"MissingCalendarFile", [](SmtpControl& s) { return s.AddCalendarFile("none.ics"); },
                "LastError 53 \"File not found: none.ics\""},
        BadPart{"MissingInlineFile", [](SmtpControl& s) { return s.AddInline("nothere.png", "<logo>", ""); },
                "LastError 53 \"File not found: nothere.png\""}),
    [](const auto& info) { return std::string(info.param.name); });

// RFC 5322 msg-id: dot-atom-text on the left, dot-atom-text or a no-fold-literal on the
// right; the brackets optional when given; the right side may be left out.
TEST(ContentIds, TakeMsgIdsAndBareNames) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"logo.png", "<logo.png>"},
        {"<part1.x@example.org>", "<part1.x@example.org>"},
        {" <a@b> ", "<a@b>"},
        {"a!#$%&'*+-/=?^_`{|}~@b", "<a!#$%&'*+-/=?^_`{|}~@b>"},
        {"a@[127.0.0.1]", "<a@[127.0.0.1]>"},
        {"", std::nullopt},
        {"<>", std::nullopt},
        {"a b", std::nullopt},
        {"a..b", std::nullopt},
        {".a", std::nullopt},
        {"a.", std::nullopt},
        {"a@", std::nullopt},
        {"@b", std::nullopt},
        {"a@b@c", std::nullopt},
        {"<a@b", std::nullopt},
        {"a@[x]y", std::nullopt},
        {"a@[x\\y]", std::nullopt},
        {"a\"b@c", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {std::string(984, 'a'), "<" + std::string(984, 'a') + ">"},
        {std::string(985, 'a'), std::nullopt},
    };
    for (const auto& [given, taken] : cases) EXPECT_EQ(ContentId(given), taken) << given;
}

}  // namespace
}  // namespace tolvane
