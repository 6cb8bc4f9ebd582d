// An attachment's part headers and begin line, as readers take them: the exact lines of
// short names, and for long and non-ASCII names lines within 78 octets (998 at most where
// no blank allows a fold), whose RFC 2231 continuations and quoted name give the name back.
#include <gtest/gtest.h>

#include <map>

#include "FieldLines.h"
#include "attach/PartHeader.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

// The parameters of an unfolded field, "attribute" -> value, split at "; " outside quotes.
std::map<std::string, std::string> Parameters(const std::string& field) {
    std::string value;
    for (const auto& line : LinesOf(field)) value += line;
    std::map<std::string, std::string> parameters;
    bool quoted = false;
    std::string item;
    const auto finish = [&] {
        if (const auto equals = item.find('='); equals != std::string::npos)
            parameters[item.substr(0, equals)] = item.substr(equals + 1);
        item.clear();
    };
    for (std::size_t i = value.find(';') + 1; i < value.size(); ++i) {
        if (value[i] == '"' && value[i - 1] != '\\') quoted = !quoted;
        if (!quoted && value[i] == ';') {
            finish();
            continue;
        }
        if (item.empty() && value[i] == ' ') continue;
        item += value[i];
    }
    finish();
    return parameters;
}

// What an RFC 2231 reader makes of attribute*= or attribute*0*=, attribute*1*=, ...
std::string Extended(const std::map<std::string, std::string>& parameters, const std::string& attribute) {
    std::string value;
    if (const auto whole = parameters.find(attribute + "*"); whole != parameters.end()) value = whole->second;
    for (int i = 0; parameters.contains(attribute + "*" + std::to_string(i) + "*"); ++i)
        value += parameters.at(attribute + "*" + std::to_string(i) + "*");
    const auto start = value.find("''");
    if (start == std::string::npos) return "";
    std::string name;
    for (std::size_t i = start + 2; i < value.size(); ++i) {
        if (value[i] != '%') {
            name += value[i];
            continue;
        }
        name += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return name;
}

TEST(PartHeader, ShortNamesKeepTheirExactLines) {
    EXPECT_EQ(ContentTypeLine("a.pdf"), "Content-Type: application/pdf; name=\"a.pdf\"\r\n");
    EXPECT_EQ(DispositionLines("a.pdf"), "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n");
    EXPECT_EQ(ContentTypeLine("Gr\xC3\xBC\xC3\x9F"
                              "e.txt"),
              "Content-Type: text/plain; name=\"=?UTF-8?B?R3LDvMOfZS50eHQ=?=\"\r\n");
    EXPECT_EQ(DispositionLines("Gr\xC3\xBC\xC3\x9F"
                               "e.txt"),
              "Content-Disposition: attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt\r\n\r\n");
}

struct LongName {
    const char* label;
    std::string name;
    bool ascii;
};

TEST(PartHeader, LongNamesFoldWithinTheLineAndReadBackWhole) {
    std::string euros, accents, spaced;
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    for (int i = 0; i < 80; ++i) euros += "\xE2\x82\xAC";
    for (int i = 0; i < 30; ++i) spaced += "word " + std::to_string(i) + " ";
    const std::vector<LongName> names = {
        {"200 two-octet characters", accents + ".pdf", false},
        {"80 three-octet characters, a %-triplet at every cut", euros + ".txt", false},
        {"ASCII with blanks", spaced + "\"quoted\".doc", true},
        {"ASCII without a blank", std::string(300, 'x') + ".bin", true},
    };
    for (const auto& [label, name, ascii] : names) {
        SCOPED_TRACE(label);
        const std::string type = ContentTypeLine(name), disposition = DispositionLines(name);
        for (const auto& field : {type, disposition})
            for (const auto& line : LinesOf(field))
                EXPECT_LE(line.size(), name.find(' ') == std::string::npos && ascii ? 998u : 78u) << line;
        // Content-Disposition: the RFC 2231 form alone, each segment on whole characters.
        const auto parameters = Parameters(disposition);
        EXPECT_EQ(Extended(parameters, "filename"), name);
        EXPECT_FALSE(parameters.contains("filename"));
        for (int i = 1; parameters.contains("filename*" + std::to_string(i) + "*"); ++i) {
            const std::string alone = "x''" + parameters.at("filename*" + std::to_string(i) + "*");
            EXPECT_TRUE(IsValidUtf8(Extended({{"filename*", alone}}, "filename")))
                << "segment " << i << " does not begin with a whole character";
        }
        // Content-Type: the quoted form for older readers, which take it as one text: the
        // name itself, or for a name outside ASCII too long for one encoded word its ASCII
        // form, each run outside ASCII one "_" (several words come out with blanks between
        // them, or as a file name too long).
        const auto legacy = Parameters(type);
        ASSERT_TRUE(legacy.contains("name"));
        EXPECT_FALSE(legacy.contains("name*0*"));
        const std::string& quoted = legacy.at("name");
        if (ascii) {
            EXPECT_EQ(quoted.find(name.substr(0, 20)), 1u) << quoted;
        } else {
            EXPECT_EQ(quoted, "\"_" + name.substr(name.size() - 4) + "\"");
        }
    }
}

TEST(PartHeader, TheBeginLineCarriesEightBitOnlyInAnEightBitMessage) {
    const struct {
        std::string name;
        bool eightBit;
        std::string line;
    } cases[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC.pdf",
         true,
         "begin 644 Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC.pdf\r\n"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC.pdf",
         false, "begin 644 Gr_e _.pdf\r\n"},
        {"Gr\xFC\xDF"
         "e.pdf",
         false, "begin 644 Gr_e.pdf\r\n"},  // not UTF-8 either
        {"plain.pdf", false, "begin 644 plain.pdf\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(BeginLine(c.name, c.eightBit), c.line) << c.name;
}

}  // namespace
}  // namespace tolvane
