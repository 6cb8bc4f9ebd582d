// Attachments end to end on the scripted runtime: the driver, base64 and x-uuencode parts,
// progress, cancellation and failures.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "ControlFixture.h"
#include "codec/Base64.h"
#include "codec/uucode.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;
// Text expected with LastError 40006 when the encoder tries to send on a connection that a cancel
// has just closed.
const std::string kBadState = "Wrong protocol or connection state for the requested transaction or request";
// The event a cancelled transfer must end with, whichever LastError came before it.
const std::string kCancelled = "Outcome 3 4 \"Send Canceled\"";

// Fixture for whole transfers. A test writes its files, registers its yield or event hooks, then
// calls Send, which plays the server's side and leaves the result in sends and events. Hooks must
// be in place before Send, because the transfer runs to its end inside that call.
class Attachments : public ControlFixture {
protected:
    // Files are written to a folder of their own and named relative to it, so that each
    // name in the part headers is the file's name.
    Attachments() { std::filesystem::current_path(TestFolder()); }
    // The stream is a temporary, so the file is flushed and closed before the name is returned and
    // can be attached in the same expression. Binary mode keeps the test bytes unchanged.
    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
        return name;
    }

    // Runs one message up to the end of its data. No reply to the data itself is delivered, so a
    // successful transfer is left waiting for the server.
    void Send(const std::vector<std::string>& paths, bool uuencode) {
        ValidSettings();
        smtp->EncodeType(uuencode ? 1 : 0);
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // sends and events as they were.
        ASSERT_TRUE(smtp->AttachFiles(TextArray::FromIndex1(paths)));
        smtp->SendMessageWithFiles();
        socket->DeliverConnected();
        // The greeting and three accepted commands; after them the control waits for the 354 that
        // opens the message data.
        for (const char* reply : {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n"}) socket->DeliverData(reply);
        // Everything sent or logged before the 354 is cut off, so index 0 of sends is the first
        // send of the message data and events starts at the same point.
        const std::size_t before = socket->Sends().size();
        Take();
        // The whole transfer runs inside this call, with its yields, so hooks set by the tests
        // fire here.
        socket->DeliverData("354 go\r\n");
        sends = Lines(socket->Sends().begin() + static_cast<std::ptrdiff_t>(before), socket->Sends().end());
        events = Take();
    }

    // The sends of the k-th attachment part (1-based), after its delimiter line.
    Lines Part(int k) const {
        // Counts the opening delimiters met so far. If the k-th never comes, the result is empty;
        // if the transfer breaks off inside part k, the result runs to the last send, including a
        // QUIT.
        int seen = 0;
        Lines part;
        for (const auto& send : sends) {
            const bool delimiter = send.starts_with("--=====================_");
            if (delimiter && seen == k) break;
            // An opening delimiter ends in "==_" and a line break. The closing one has "--" before
            // the break, so it ends a part in the check above but never starts one.
            if (delimiter && send.ends_with("==_\r\n"))
                ++seen;
            else if (seen == k)
                part.push_back(send);
        }
        return part;
    }

    // Keeps the order of the events. The match is on the bare prefix, so a trailing space matters:
    // "LastError 4 " leaves out "LastError 40006".
    Lines Only(const std::string& prefix) const {
        Lines kept;
        for (const auto& line : events)
            if (line.starts_with(prefix)) kept.push_back(line);
        return kept;
    }

    // Raw socket writes and logged events from the 354 on. Each Send replaces both.
    Lines sends, events;
};

// Expected sends of one base64 part, one element per socket write. The type must bring its own
// semicolon, as in "image/gif;". An empty file gives the three header sends and the closing empty
// line.
Lines Base64Part(const std::string& name, const std::string& type, const Lines& content) {
    Lines part{"Content-Type: " + type + " name=\"" + name + "\"\r\n", "Content-Transfer-Encoding: base64\r\n",
               "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n"};
    for (const auto& line : content) part.push_back(line + "\r\n");
    part.push_back("\r\n");
    return part;
}

// Expected sends of one uuencoded part. The type is fixed to text/plain, so it suits .txt names
// only.
Lines UuPart(const std::string& name, const Lines& content) {
    Lines part{"Content-Type: text/plain; name=\"" + name + "\"\r\n", "Content-Transfer-Encoding: x-uuencode\r\n",
               "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n", "begin 644 " + name + "\r\n"};
    for (const auto& line : content) part.push_back(line + "\r\n");
    // The terminator is one send: a line with a single space, which is the uuencode count
    // character for zero bytes, then "end" and an empty line.
    part.push_back(" \r\nend\r\n\r\n");
    return part;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// One input file and its encoded lines without line breaks; both encoders' suites use it. The name
// becomes part of the test name, so it must be unique in its suite and made of letters, digits or
// underscores.
struct Vector {
    const char* name;
    std::string bytes;
    Lines content;
};

class Base64Vectors : public Attachments, public ::testing::WithParamInterface<Vector> {};

TEST_P(Base64Vectors, EncodeAsRfc2045Lines) {
    Send({Write("v.txt", GetParam().bytes)}, false);
    EXPECT_EQ(Part(1), Base64Part("v.txt", "text/plain;", GetParam().content));
}

// A full base64 line: 57 bytes are 19 groups of three, and 19 times 4 characters gives 76.
const std::string kFull = Repeat("YWFh", 19);  // 57 bytes of "a"

// The sizes around 57 check the line break and each kind of padding: 58 bytes leave one byte,
// "YQ==", on a second line, 59 leave two, "YWE=", and 60 leave a full group. The last vector needs
// its explicit length of 4, since it starts with a zero byte. Its first three bytes, 00 FF 10,
// split into 0, 15, 60 and 16, which are "AP8Q".
INSTANTIATE_TEST_SUITE_P(Vectors, Base64Vectors,
                         ::testing::Values(Vector{"Empty", "", {}}, Vector{"OneByteA", "A", {"QQ=="}},
                                           Vector{"ThreeBytes", "abc", {"YWJj"}},
                                           Vector{"Bytes57", std::string(57, 'a'), {kFull}},
                                           Vector{"Bytes58", std::string(58, 'a'), {kFull, "YQ=="}},
                                           Vector{"Bytes59", std::string(59, 'a'), {kFull, "YWE="}},
                                           Vector{"Bytes60", std::string(60, 'a'), {kFull, "YWFh"}},
                                           Vector{"AllByteValues", std::string("\x00\xff\x10\x80", 4), {"AP8QgA=="}}),
                         [](const auto& info) { return std::string(info.param.name); });

class UuVectors : public Attachments, public ::testing::WithParamInterface<Vector> {};

TEST_P(UuVectors, EncodeAsClassicLines) {
    Send({Write("v.txt", GetParam().bytes)}, true);
    EXPECT_EQ(Part(1), UuPart("v.txt", GetParam().content));
}

// Each line starts with its byte count plus 32: 3 gives "#", 45 gives "M", 14 gives ".". A short
// last group is filled with spaces, not zero bytes: "A" is encoded as 41 20 20, whose six-bit
// values 16, 18, 0 and 32 give "02 @". Zero bits become a space, so 45 zero bytes give 60 spaces.
INSTANTIATE_TEST_SUITE_P(
    Vectors, UuVectors,
    ::testing::Values(Vector{"Empty", "", {}}, Vector{"Abc", "abc", {"#86)C"}}, Vector{"OneByteA", "A", {"!02 @"}},
                      Vector{"Bytes45", std::string(45, 'a'), {"M" + Repeat("86%A", 15)}},
                      Vector{"Bytes46", std::string(46, 'a'), {"M" + Repeat("86%A", 15), "!82 @"}},
                      // The last line of 14 bytes begins with "." and is stuffed.
                      Vector{"Bytes59", std::string(59, 'a'), {"M" + Repeat("86%A", 15), "..86%A86%A86%A86%A86$@"}},
                      Vector{"ZeroBytes45", std::string(45, '\0'), {"M" + std::string(60, ' ')}}),
    [](const auto& info) { return std::string(info.param.name); });

// No count character is written for an empty block, so the zero-length line before "end" does not
// come from this function.
TEST(Uucode, EmptyBlockGivesEmptyText) { EXPECT_EQ(UuencodeLine(""), ""); }

// The line encoders (each base64 engine this processor has, and uuencode's) against the
// definition, bit by bit, on random lines of every length in groups; nothing is written
// past the last group.
TEST(LineEncoders, MatchTheDefinitionOnRandomData) {
    // A fixed seed, so a failure can be repeated with the same bytes.
    std::mt19937 random(20261223);
    // The definition written out plainly: three bytes form a 24-bit value, first byte highest, and
    // are read as four six-bit indexes from the top. For "abc" these are 24, 22, 9 and 35, which
    // are "YWJj" in base64 and "86)C" in uuencode.
    const auto reference = [](const unsigned char* in, std::size_t groups, const char* alphabet) {
        std::string out;
        for (std::size_t g = 0; g < groups; ++g, in += 3) {
            const unsigned v = unsigned{in[0]} << 16 | unsigned{in[1]} << 8 | in[2];
            for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
        }
        return out;
    };
    const char* base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Index v holds character 32 + v, so the table starts with a space.
    const char* uu = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
    std::vector<unsigned char> in(64 * 3);
    // Room for 64 groups and one fence byte. The rounds use at most 63 groups, so reading the byte
    // at the returned end stays inside the array.
    char out[64 * 4 + 1];
    // Fills the buffer with "~", which is in neither alphabet, so a write to the byte just past
    // the end shows. Only that one byte is checked. The encoder must return the address after its
    // last character, which also gives the length of the result.
    const auto fenced = [&](auto encode, std::size_t groups) {
        std::fill(std::begin(out), std::end(out), '~');
        const char* end = encode(in.data(), groups, out);
        EXPECT_EQ(*end, '~') << groups << " groups: a byte written past the end";
        return std::string(static_cast<const char*>(out), end);
    };
    for (const Base64Engine engine : Base64EnginesHere()) {
        SCOPED_TRACE("base64 engine " + std::to_string(static_cast<int>(engine)));
        // Binds the engine so that the call has the three arguments fenced passes on.
        const auto withEngine = [engine](const unsigned char* i, std::size_t g, char* o) {
            return EncodeBase64GroupsWith(engine, i, g, o);
        };
        for (int round = 0; round < 2000; ++round) {
            for (auto& byte : in) byte = static_cast<unsigned char>(random());
            // Goes through 0 to 63 groups in turn; 2000 rounds reach each length at least 31
            // times, including the empty one.
            const std::size_t groups = static_cast<std::size_t>(round % 64);
            EXPECT_EQ(fenced(withEngine, groups), reference(in.data(), groups, base64));
        }
    }
    // The same check for the two functions called without naming an engine; both get the same
    // random bytes in each round.
    for (int round = 0; round < 2000; ++round) {
        for (auto& byte : in) byte = static_cast<unsigned char>(random());
        const std::size_t groups = static_cast<std::size_t>(round % 64);
        EXPECT_EQ(fenced(EncodeBase64Groups, groups), reference(in.data(), groups, base64));
        EXPECT_EQ(fenced(EncodeUuGroups, groups), reference(in.data(), groups, uu));
    }
}

TEST_F(Attachments, Base64PercentagesForTenBytes) {
    Send({Write("ten.bin", "0123456789")}, false);
    // The values fit a position one past each group of three: 4, 7 and 10 of 10 bytes. The last
    // group, a single byte, adds no second 100, and the 0 marks the end of the file.
    EXPECT_EQ(Only("PercentageSent"),
              (Lines{"PercentageSent 40", "PercentageSent 70", "PercentageSent 100", "PercentageSent 0"}));
}

TEST_F(Attachments, Base64ThreeBytesCapsAtHundred) {
    Send({Write("three.bin", "abc")}, false);
    // By the same count the position after the only group would be 4 of 3 bytes, or 133 percent,
    // so the value is held at 100.
    EXPECT_EQ(Only("PercentageSent"), (Lines{"PercentageSent 100", "PercentageSent 0"}));
}

TEST_F(Attachments, UuencodePercentagesFor135Bytes) {
    Send({Write("x.bin", std::string(135, 'x'))}, true);
    // One step per line of 45 bytes, rounded to the nearest whole: 45 of 135 is 33.3 and 90 of 135
    // is 66.7, reported as 33 and 67.
    EXPECT_EQ(Only("PercentageSent"),
              (Lines{"PercentageSent 33", "PercentageSent 67", "PercentageSent 100", "PercentageSent 0"}));
}

TEST_F(Attachments, Case5DriverOrderForTwoFiles) {
    const std::string a = Write("a.gif", "GIF");
    const std::string b = Write("b.zip", "PK");
    Send({a, b}, false);
    const std::string delimiter = sends[3];
    ASSERT_TRUE(delimiter.starts_with("--=====================_"));
    // The boundary is the delimiter line without its leading "--" and its line break, four
    // characters in all.
    EXPECT_EQ(sends[2], "Content-Type: multipart/mixed;\r\n            boundary=\"" +
                            delimiter.substr(2, delimiter.size() - 4) + "\"\r\n\r\n");
    EXPECT_EQ(Part(1), Base64Part("a.gif", "image/gif;", {"R0lG"}));
    EXPECT_EQ(Part(2), Base64Part("b.zip", "application/x-zip-compressed;", {"UEs="}));
    // The closing delimiter is the opening one with "--" put before the line break.
    const std::string closing = delimiter.substr(0, delimiter.size() - 2) + "--\r\n";
    EXPECT_EQ(Lines(sends.end() - 2, sends.end()), (Lines{closing, "\r\n.\r\n"}));
    EXPECT_EQ(Only("Status"),
              (Lines{"Status 6 \"Sending Message\"", "Status 15 " + QuoteText("Sending \"" + a + "\""),
                     "Status 15 " + QuoteText("Sending \"" + b + "\""), "Status 0 \"Finished Encoding\""}));
}

TEST_F(Attachments, TextPartsPrecedeTheFiles) {
    const std::string a = Write("a.txt", "x");
    smtp->MessageText(std::string("Hello"));
    Send({a}, false);
    EXPECT_EQ(sends[4], "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\n");  // case 6
    EXPECT_EQ(sends[5], "Hello\r\n\r\n");
    // The first file starts with the same delimiter as the text part, so the text is just another
    // part of the mixed message.
    EXPECT_EQ(sends[6], sends[3]);

    Recreate();
    smtp->MessageText(std::string("Hello"));
    smtp->MessageStyledText(std::string("<p>Hi</p>"));
    Send({a}, false);  // case 8: nested alternative with its own boundary, then an empty line
    const std::string outer = sends[3];
    ASSERT_TRUE(sends[4].starts_with("Content-Type: multipart/alternative;\r\n            boundary=\""));
    // The inner boundary is the 32 characters after the opening quote; with "--" in front it makes
    // the 34 characters used for the closing line below.
    const std::string inner = "--" + sends[4].substr(sends[4].find('"') + 1, 32) + "\r\n";
    EXPECT_NE(inner, outer);
    EXPECT_EQ(sends[5], inner);
    // Sends 6 to 10, the two alternatives, lie between and are not compared. The closing line and
    // the empty line after it go out as one send.
    EXPECT_EQ(sends[11], inner.substr(0, 34) + "--\r\n\r\n");
    EXPECT_EQ(sends[12], outer);
}

TEST_F(Attachments, StyledOnlyWithFilesHasNoEmptyLineBeforeTheFiles) {
    smtp->MessageStyledText(std::string("<p>Hi</p>"));
    smtp->StyledTextContentType("text/x-styled;");
    Send({Write("a.txt", "x")}, false);  // case 7
    // The configured type brings its own semicolon and the charset is added to it. The body ends
    // with one line break and the outer delimiter follows directly, unlike the plain text "Hello"
    // above, which ends with two.
    EXPECT_EQ(Lines(sends.begin() + 4, sends.begin() + 7),
              (Lines{"Content-Type: text/x-styled; charset=\"us-ascii\"\r\n\r\n", "<p>Hi</p>\r\n", sends[3]}));
}

TEST_F(Attachments, ProgressOfTheSocketIsNotReportedWhileFilesGo) {
    Send({Write("a.txt", "x")}, false);
    Take();
    socket->DeliverProgress(50, 50);
    // The data has been sent but not yet answered, so the control is still in the transfer; the
    // socket's progress gives a state event and no PercentageSent.
    EXPECT_EQ(Take(), Lines{"SocketState 7"});
}

TEST_F(Attachments, CancelDuringUuencodeYieldStopsBeforeTheNextLine) {
    const std::string path = Write("three.bin", std::string(135, 'u'));
    host.OnYield(4, [this] { smtp->CancelSend(); });  // yields 1-2: the request; 3: line 1; 4: line 2
    Send({path}, true);
    const Lines part = Part(1);
    ASSERT_EQ(part.size(), 5u);  // headers, begin line, the first full line only
    EXPECT_TRUE(part[4].starts_with("M"));
    const Lines tail(events.end() - 7, events.end());
    // The uuencode path sees the cancel itself, so it reports error 4 and then clears it; the
    // base64 path in the next test ends in a failed send instead.
    EXPECT_EQ(tail, (Lines{"Close", "Status 0 \"SMTP session closed\"", "ControlState 5", "PercentageSent 0",
                           "LastError 4 \"Send Canceled\"", "LastError 0 \"\"", kCancelled}));
}

TEST_F(Attachments, CancelDuringBase64YieldFailsTheNextSend) {
    const std::string path = Write("two.bin", std::string(120, 'b'));
    // The encoder comes back from this yield with a full line ready and tries to send it on the
    // closed connection. That gives error 40006, while the outcome is still the cancel.
    host.OnYield(3, [this] { smtp->CancelSend(); });  // before the first full line is sent
    Send({path}, false);
    EXPECT_EQ(Part(1).size(), 3u);  // the part header only
    const Lines tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (Lines{"Close", "Status 0 \"SMTP session closed\"", "LastError 40006 \"" + kBadState + "\"",
                           kCancelled}));
}

// A reply during the message data cannot answer the message: the transaction fails at
// once, the connection is closed (a QUIT would be read as data) and nothing more is sent.
struct ReplyDuringData {
    const char* name;
    std::string reply, error;
};

class RepliesDuringData : public Attachments, public ::testing::WithParamInterface<ReplyDuringData> {};

TEST_P(RepliesDuringData, EndTheTransactionAndTheTransfer) {
    // The fifth yield falls in the middle of a file of 20 full lines, so the reply arrives while
    // data is still going out.
    host.OnYield(5, [this] { socket->DeliverData(GetParam().reply); });
    Send({Write("big.bin", std::string(57 * 20, 'x'))}, false);
    EXPECT_EQ(Only("SendComplete"), Lines{"SendComplete False"});
    // Exactly one error: the transfer that stops afterwards must not add its own.
    EXPECT_EQ(Only("LastError"), Lines{GetParam().error});
    const auto close = std::find(events.begin(), events.end(), "Close");
    ASSERT_NE(close, events.end());
    EXPECT_EQ(std::count_if(close, events.end(), [](const std::string& e) { return e.starts_with("Send "); }), 0);
    // The file alone would need 20 sends for its lines, so fewer than 20 in total proves that the
    // transfer broke off.
    EXPECT_LT(sends.size(), 20u);
}

// A refusal keeps its own code, 552, while 250 and 354, which are not errors in themselves, are
// reported as error 8 because they are out of place here.
INSTANTIATE_TEST_SUITE_P(
    Replies, RepliesDuringData,
    ::testing::Values(ReplyDuringData{"Ok", "250 ok\r\n", "LastError 8 \"Unexpected reply from server\""},
                      ReplyDuringData{"Second354", "354 again\r\n", "LastError 8 \"Unexpected reply from server\""},
                      ReplyDuringData{"Refusal", "552 full\r\n",
                                      "LastError 552 \"Requested mail action aborted: exceeded storage allocation\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The close is the failure: the transfer's failed send that follows is not a second one.
TEST_F(Attachments, ServerClosingDuringTheDataReportsTheFailureOnce) {
    host.OnYield(5, [this] { socket->DeliverClose(); });
    Send({Write("big.bin", std::string(57 * 20, 'x'))}, true);
    EXPECT_EQ(Only("LastError"), Lines{"LastError 105 \"Connection closed by the server\""});
    EXPECT_EQ(Only("SendComplete"), Lines{"SendComplete False"});
    EXPECT_EQ(Only("Outcome"), Lines{"Outcome 2 105 \"Connection closed by the server\""});
}

TEST_F(Attachments, CancelSeenBetweenFilesByTheDriver) {
    const std::string a = Write("a.bin", std::string(57, 'a'));
    const std::string b = Write("b.bin", "b");
    bool sending = false;
    onEvent = [&](const std::string& event) {
        if (event.starts_with("Status 15 ")) sending = true;
        if (sending && event == "PercentageSent 0") {  // the end of the first file
            // Cleared before CancelSend, because the cancel also leads to a "PercentageSent 0" and
            // the handler must not cancel a second time.
            sending = false;
            smtp->CancelSend();
        }
    };
    Send({a, b}, false);
    EXPECT_EQ(Lines(events.end() - 6, events.end()),
              (Lines{"Close", "Status 0 \"SMTP session closed\"", "PercentageSent 0", "LastError 4 \"Send Canceled\"",
                     "LastError 0 \"\"", kCancelled}));
    // The second file is not even announced.
    EXPECT_EQ(Only("Status 15").size(), 1u);
}

TEST_F(Attachments, FileDeletedSinceAttachFilesFailsAfterItsHeader) {
    const std::string path = Write("gone.txt", "x");
    // The file must exist for AttachFiles to accept it, so it is removed at the first yield,
    // before the transfer reaches it.
    host.OnYield(1, [&] { std::filesystem::remove(path); });  // inside SendMessageWithFiles
    Send({path}, false);
    // With base64 the part header goes out before the missing file is noticed, so the last send
    // before the error is the final header line. QUIT then takes the place of the end of data.
    EXPECT_EQ(Lines(events.end() - 3, events.end()),
              (Lines{"Send \"Content-Disposition: attachment; filename=\\\"gone.txt\\\"\\r\\n\\r\\n\"",
                     "LastError 53 \"File not found\"", "Send \"QUIT\\r\\n\""}));
}

TEST_F(Attachments, UuencodeOfADeletedFileSendsNothingOfThePart) {
    const std::string path = Write("gone.txt", "x");
    host.OnYield(1, [&] { std::filesystem::remove(path); });
    Send({path}, true);
    // With uuencode the file is missed before any part header is sent, so the delimiter is the
    // last data send.
    EXPECT_TRUE(events[events.size() - 4].starts_with("Send \"--=====================_"));
    EXPECT_EQ(Lines(events.end() - 3, events.end()),
              (Lines{"ControlState 5", "LastError 53 \"File not found\"", "Send \"QUIT\\r\\n\""}));
}

TEST_F(Attachments, SecondOfThreeFailingLeavesTheThirdUntouched) {
    const std::string a = Write("a.txt", "a"), b = Write("b.txt", "b"), c = Write("c.txt", "c");
    host.OnYield(1, [&] { std::filesystem::remove(b); });  // after AttachFiles, before the transfer
    Send({a, b, c}, false);
    EXPECT_EQ(Part(1), Base64Part("a.txt", "text/plain;", {"YQ=="}));
    const Lines second = Part(2);
    ASSERT_EQ(second.size(), 4u);  // the part header, then the QUIT that replaces the end of data
    EXPECT_EQ(second.back(), "QUIT\r\n");
    EXPECT_TRUE(Part(3).empty());
    EXPECT_EQ(Only("Status 15").size(), 2u);
}

TEST_F(Attachments, ListEmptiedDuringAYieldEndsWithOutOfRange) {
    const std::string a = Write("a.bin", std::string(120, 'a')), b = Write("b.bin", "b");
    // The third yield falls within the first file. The list is looked up again while the transfer
    // runs, so emptying it makes the access fail instead of sending the old second file.
    host.OnYield(3, [this] { smtp->AttachFiles(TextArray()); });
    Send({a, b}, false);
    EXPECT_EQ(Only("LastError"),
              (Lines{"LastError 9 \"Subscript out of range\"", "LastError 9 \"Subscript out of range\""}));
    EXPECT_EQ(sends.back(), "QUIT\r\n");
}

TEST_F(Attachments, ListReplacedDuringAYieldSendsTheNewSecondFile) {
    const std::string a = Write("a.bin", std::string(120, 'a')), b = Write("b.bin", "b"), c = Write("c.bin", "c");
    // The new list has three entries, but only two files are announced, and the second one comes
    // from the new list.
    host.OnYield(3, [&] { smtp->AttachFiles(TextArray::FromIndex1({c, c, c})); });
    Send({a, b}, false);
    EXPECT_EQ(Only("Status 15").back(), "Status 15 " + QuoteText("Sending \"" + c + "\""));
    EXPECT_EQ(Only("Status 15").size(), 2u);  // the count was taken at the start
    EXPECT_EQ(sends.back(), "\r\n.\r\n");
}

// A quote in a name would end the parameter and start another: names are quoted strings.
TEST_F(Attachments, NamesAreQuotedStringsInParameters) {
    const std::string name = "x\"; filename=\"evil.exe";  // a backslash would end the path
    Send({Write(name, "x")}, true);
    const Lines part = Part(1);
    ASSERT_GE(part.size(), 4u);
    EXPECT_EQ(part[0], "Content-Type: application/octet-stream; name=\"x\\\"; filename=\\\"evil.exe\"\r\n");
    EXPECT_EQ(part[2], "Content-Disposition: attachment; filename=\"x\\\"; filename=\\\"evil.exe\"\r\n\r\n");
    // The begin line is not a quoted parameter, so the name stands there without backslashes.
    EXPECT_EQ(part[3], "begin 644 " + name + "\r\n");
}

// A cancel from an event between two full lines is seen before the next group is read.
TEST_F(Attachments, Base64SeesACancelBetweenGroups) {
    bool cancelled = false;
    onEvent = [&](const std::string& event) {
        if (event.starts_with("PercentageSent ") && event != "PercentageSent 0" && !cancelled) {
            // Set before CancelSend, so that events raised by the cancel cannot start another one.
            cancelled = true;
            smtp->CancelSend();
        }
    };
    Send({Write("groups.bin", std::string(57 * 4, 'g'))}, false);
    EXPECT_EQ(Only("LastError"), (Lines{"LastError 4 \"Send Canceled\"", "LastError 0 \"\""}));
    // One percent of 228 bytes is less than three bytes, so the first rise, and with it the
    // cancel, comes long before the first line of 57 bytes is full.
    EXPECT_EQ(Part(1).size(), 3u);  // the part header only
}

TEST_F(Attachments, NamesComeFromThePathAfterTheLastBackslashOrSlash) {
    // On Linux the backslash is an ordinary character, so this creates one file in the test folder
    // and no subfolder. The control still cuts the name after it.
    const std::string path = Write("dir\\report 1.doc", "x");
    Send({path}, false);
    EXPECT_EQ(Only("Status 15"), Lines{"Status 15 " + QuoteText("Sending \"report 1.doc\"")});
    EXPECT_EQ(Part(1)[0], "Content-Type: application/msword; name=\"report 1.doc\"\r\n");
}

// Counts this process's descriptors through Linux's /proc. The listing holds a descriptor of its
// own while it runs, which is in each count alike, so only differences between two counts mean
// anything.
std::size_t OpenFiles() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST_F(Attachments, CancelSendClosesTheOpenAttachmentFile) {
    const std::string path = Write("open.bin", std::string(135, 'u'));
    const std::size_t before = OpenFiles();
    std::size_t during = 0, afterCancel = 0;
    // The fourth yield comes between lines, with the attachment open. The second count is taken
    // before the encoder resumes, so it shows that CancelSend itself closes the file.
    host.OnYield(4, [&] {
        during = OpenFiles();
        smtp->CancelSend();
        afterCancel = OpenFiles();
    });
    Send({path}, true);
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(afterCancel, before);
}

// Counters are 64-bit: a file past 21,474,836 bytes (where 32-bit byte counter x 100
// overflows) is sent whole, with rising percentages up to 100 and the final 0.
TEST_F(Attachments, LargeFileIsSentWholeWithItsPercentages) {
    const std::string path = "large.bin";
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary).close();
    // Growing the empty file fills it with zero bytes without writing 25 MB from the test; each
    // group of three then encodes as "AAAA".
    std::filesystem::resize_file(path, 25'000'000);
    Send({path}, false);
    std::size_t encoded = 0;
    // A full line is 76 characters and a line break, 78 in all. The shorter last line does not
    // match and is left out of the sum.
    for (const auto& send : sends)
        if (send.size() == 78 && send.starts_with("AAAA")) encoded += 57;
    // Integer division drops the tail: 438,596 full lines hold 24,999,972 bytes and the other 28
    // go in the last line.
    EXPECT_EQ(encoded, 25'000'000u / 57 * 57);
    EXPECT_EQ(sends.back(), "\r\n.\r\n");
    std::vector<int> percentages;
    for (const auto& line : Only("PercentageSent ")) percentages.push_back(std::stoi(line.substr(15)));
    ASSERT_EQ(percentages.size(), 101u);  // 1 to 100 in whole steps, then the final 0
    EXPECT_EQ(percentages.back(), 0);
    // The final 0 is taken off first, since it would break the rising order checked next.
    percentages.pop_back();
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    EXPECT_EQ(percentages.back(), 100);
    std::filesystem::remove(path);
}

// A cancel from a PercentageSent handler closes the file under the encoder: it is never
// reported as a failed read. It is reported as the cancel, or, where a full line was due
// right after the event, as the failed send of that line (as after a cancel in a yield).
struct CancelAtPercent {
    const char* name;
    bool uuencode;
    std::size_t bytes;
};

class CancelFromProgress : public Attachments, public ::testing::WithParamInterface<CancelAtPercent> {};

TEST_P(CancelFromProgress, IsReportedAsCancelAtEveryPercentage) {
    const std::string path = Write("p.bin", std::string(GetParam().bytes, 'p'));
    Send({path}, GetParam().uuencode);
    // A first run without a cancel counts the rises, so that the loop can cancel at each of them
    // in turn.
    const std::size_t rises = Only("PercentageSent ").size() - 1;  // all but the final 0
    // Without a rise the loop would not run and the test would pass without checking anything.
    ASSERT_GT(rises, 0u);
    for (std::size_t k = 1; k <= rises; ++k) {
        Recreate();
        std::size_t seen = 0;
        onEvent = [&](const std::string& event) {
            // The count goes up only for values other than 0, and the equality holds once per run,
            // so each run cancels exactly once.
            if (event.starts_with("PercentageSent ") && event != "PercentageSent 0" && ++seen == k) smtp->CancelSend();
        };
        Send({path}, GetParam().uuencode);
        // The space after each number keeps the two codes apart, as "LastError 4" would match
        // 40006 too.
        const Lines cancelled = Only("LastError 4 "), failedSend = Only("LastError 40006 ");
        EXPECT_EQ(cancelled.size() + failedSend.size(), 1u) << "cancel at rise " << k;
        EXPECT_TRUE(Only("LastError 57").empty()) << "cancel at rise " << k;
        // The cancel is seen at the next group: no percentage rises after it.
        const Lines rises = Only("PercentageSent ");
        EXPECT_EQ(
            std::count_if(rises.begin(), rises.end(), [](const std::string& l) { return l != "PercentageSent 0"; }),
            static_cast<std::ptrdiff_t>(k))
            << "cancel at rise " << k;
    }
}

// Sizes with and without a full line, with and without a tail, for both encoders. Each rise costs
// a whole transfer, so the two large files take up to 100 runs each.
INSTANTIATE_TEST_SUITE_P(Sizes, CancelFromProgress,
                         ::testing::Values(CancelAtPercent{"Base64TenBytes", false, 10},
                                           CancelAtPercent{"Base64ThreeLinesAndTail", false, 57 * 3 + 1},
                                           CancelAtPercent{"Base64Large", false, 57 * 200 + 2},
                                           CancelAtPercent{"UuencodeThreeLines", true, 45 * 3},
                                           CancelAtPercent{"UuencodeLinesAndTail", true, 45 * 150 + 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file name is outside input: its line breaks cannot add header lines to the part.
TEST_F(Attachments, LineBreakInAFileNameIsFlattened) {
    const std::string path = Write("evil\nX-Injected: 1.txt", "x");
    Send({path}, false);
    // The line break becomes a single space, so the header stays one line, and the type is still
    // chosen from the .txt ending.
    EXPECT_EQ(Part(1)[0], "Content-Type: text/plain; name=\"evil X-Injected: 1.txt\"\r\n");
}

}  // namespace
}  // namespace tolvane
