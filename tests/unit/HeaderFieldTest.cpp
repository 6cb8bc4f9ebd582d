// The header writer against literal bytes: folding points, quoting, encoded words at the
// 76-character limit, the charset choice, and the host's extra lines.
#include <gtest/gtest.h>

#include "FieldLines.h"
#include "message/ExtraHeaders.h"
#include "message/HeaderField.h"
#include "runtime/EventLog.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

std::string DecodeBase64(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
        if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xFF);
    }
    return out;
}

// The text an RFC 2047 reader makes of a field's value: lines unfolded, the encoded words
// (UTF-8, B) decoded and the blanks between them dropped.
std::string Decoded(const std::string& field) {
    std::string value, text;
    for (const auto& line : LinesOf(field)) value += line;
    value = value.substr(value.find(": ") + 2);
    for (std::size_t at = 0; at < value.size();) {
        if (value.compare(at, 10, "=?UTF-8?B?") == 0) {
            const auto end = value.find("?=", at + 10);
            text += DecodeBase64(value.substr(at + 10, end - at - 10));
            at = end + 2;
            while (at < value.size() && value[at] == ' ' && value.compare(at + 1, 2, "=?") == 0) ++at;
        } else {
            text += value[at++];
        }
    }
    return text;
}

struct FieldCase {
    const char* name;
    std::string field;     // what the writer made
    std::string expected;  // literal bytes
};

class HeaderBytes : public ::testing::TestWithParam<FieldCase> {};

TEST_P(HeaderBytes, AreExactly) { EXPECT_EQ(GetParam().field, GetParam().expected); }

const std::string k60(60, 'a'), k20(20, 'b');

INSTANTIATE_TEST_SUITE_P(
    Writer, HeaderBytes,
    ::testing::Values(
        FieldCase{"AsciiUnchanged", TextField("Subject", "Hello  world", ""), "Subject: Hello  world\r\n"},
        FieldCase{"FoldedBeforeTheBlankThatPassesSeventyEight", TextField("Subject", k60 + " " + k20 + " c", ""),
                  "Subject: " + k60 + "\r\n " + k20 + " c\r\n"},
        FieldCase{
            "AddressListFoldedAfterAComma",
            FoldedField("Cc", "a01@x.test, a02@x.test, a03@x.test, a04@x.test, a05@x.test, a06@x.test, a07@x.test")
                .value_or("none"),
            "Cc: a01@x.test, a02@x.test, a03@x.test, a04@x.test, a05@x.test, a06@x.test,\r\n a07@x.test\r\n"},
        FieldCase{"NameWithCommaQuoted", Phrase("Doe, John", ""), "\"Doe, John\""},
        FieldCase{"QuotesAndBackslashEscaped", Phrase("Ann \"Q\" O\\Neil", ""), "\"Ann \\\"Q\\\" O\\\\Neil\""},
        FieldCase{"PlainNameAsItIs", Phrase("Ann O'Neil", ""), "Ann O'Neil"},
        FieldCase{"NonAsciiNameWithSpecialsOnlyEncoded", Phrase("Müller, Jürgen", ""),
                  "=?UTF-8?B?TcO8bGxlciwgSsO8cmdlbg==?="},
        FieldCase{"Utf8Subject", TextField("Subject", "Grüße aus Köln", ""),
                  "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n"},
        FieldCase{"NotUtf8IsLatin1", TextField("Subject", "Gr\xFC\xDF", ""), "Subject: =?ISO-8859-1?B?R3L83w==?=\r\n"},
        FieldCase{"NotUtf8InTheTextCharset", TextField("Subject", "Gr\xFC\xDF", "windows-1252"),
                  "Subject: =?windows-1252?B?R3L83w==?=\r\n"},
        FieldCase{"LookalikeEncodedOnlyWhenAsked", TextField("Subject", "=?utf-8?q?x?=", ""),
                  "Subject: =?utf-8?q?x?=\r\n"},
        FieldCase{"LookalikeEncoded", TextField("Subject", "=?utf-8?q?x?=", "", true),
                  "Subject: =?UTF-8?B?PT91dGYtOD9xP3g/PQ==?=\r\n"},
        FieldCase{"ExtraLinesKeptAndEncoded", ExtraHeaderFields("X-A:1\nX-Note: Grüße\r\n", "").value_or("none"),
                  "X-A:1\r\nX-Note: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines that hold encoded words stay within 76 characters, every word within 75, no word
// begins inside a character, and the text decodes to what was given, for long texts and
// a long unbroken ASCII word alike.
TEST(HeaderWriter, EncodedWordsStayWithinTheirLimits) {
    std::string mixed;
    for (int i = 0; i < 60; ++i) mixed += "Grüße €uro Привет 日本語 ";
    for (const std::string& text : {mixed, std::string(2000, 'x')}) {
        const std::string field = TextField("Subject", text, "");
        for (const auto& line : LinesOf(field)) {
            EXPECT_LE(line.size(), 76u) << line;
            const auto word = line.find("=?UTF-8?B?");
            ASSERT_NE(word, std::string::npos) << line;
            EXPECT_LE(line.size() - word, 75u) << line;
            const auto payload = DecodeBase64(line.substr(word + 10, line.rfind("?=") - word - 10));
            EXPECT_NE(static_cast<unsigned char>(payload.front()) & 0xC0, 0x80u) << "a word began inside a character";
        }
        EXPECT_EQ(Decoded(field), text);
    }
}

// Folding never makes a line of blanks only, and gives up only where no blank is near enough.
TEST(HeaderWriter, FoldsAtBlanksOrGivesUp) {
    const auto field = FoldedField("X-Gaps", std::string("a").append(100, ' ').append("b ").append(90, 'c'));
    ASSERT_TRUE(field);
    for (const auto& line : LinesOf(*field))
        EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << QuoteText(*field);
    EXPECT_FALSE(FoldedField("X-Long", std::string(1000, 'x')));
    EXPECT_FALSE(ExtraHeaderFields("X-A: 1\r\nX-Long: " + std::string(1000, 'x'), ""));
    std::string words;
    for (int i = 0; i < 250; ++i) words += "word" + std::to_string(i) + " ";
    const auto extra = ExtraHeaderFields("X-Long: " + words, "");
    ASSERT_TRUE(extra);
    for (const auto& line : LinesOf(*extra)) EXPECT_LE(line.size(), 78u) << line;
}

}  // namespace
}  // namespace tolvane
