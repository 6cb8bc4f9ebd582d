// DKIM signing: the canonicalizations (RFC 6376, 3.4) as a stream, the signing key's checks,
// the DKIM-Signature field's shape and signature, the settings' rules and the control's
// checks before connecting; List-Unsubscribe's fields.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <fstream>
#include <span>
#include <variant>

#include "ControlFixture.h"
#include "DkimKeys.h"
#include "FieldLines.h"
#include "codec/Base64.h"
#include "codec/Sha256.h"
#include "control/SettingRules.h"
#include "dkim/Canonicalization.h"
#include "dkim/Signature.h"

namespace tolvane {
namespace {

using test::Ed25519Pem;
using test::RsaPem;

struct Collected final : Digest {
    void Update(std::string_view octets) override { text += octets; }
    std::string text;
};

std::string Body(Canonicalization mode, std::initializer_list<std::string_view> pieces) {
    Collected out;
    CanonicalBody body(mode, out);
    for (const std::string_view piece : pieces) body.Update(piece);
    body.Finish();
    return out.text;
}

struct BodyCase {
    const char* name;
    std::string input, simple, relaxed;
};

class BodyCanonicalization : public ::testing::TestWithParam<BodyCase> {};

// Each body gives the same octets whole and cut in two anywhere (between a CR and its LF,
// inside a run of blanks or of empty lines): only runs of empty lines are held back.
TEST_P(BodyCanonicalization, WholeAndCutAnywhere) {
    const BodyCase& c = GetParam();
    EXPECT_EQ(Body(Canonicalization::Simple, {c.input}), c.simple);
    EXPECT_EQ(Body(Canonicalization::Relaxed, {c.input}), c.relaxed);
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
        const std::string_view whole(c.input);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_EQ(Body(Canonicalization::Simple, {whole.substr(0, cut), whole.substr(cut)}), c.simple);
        EXPECT_EQ(Body(Canonicalization::Relaxed, {whole.substr(0, cut), whole.substr(cut)}), c.relaxed);
    }
}

INSTANTIATE_TEST_SUITE_P(Rfc6376AndEdges, BodyCanonicalization,
                         ::testing::Values(
                             // RFC 6376, 3.4.5.
                             BodyCase{"RfcExample", " C \r\nD \t E\r\n\r\n\r\n", " C \r\nD \t E\r\n", " C\r\nD E\r\n"},
                             BodyCase{"Empty", "", "\r\n", ""}, BodyCase{"OnlyEmptyLines", "\r\n\r\n\r\n", "\r\n", ""},
                             BodyCase{"NoFinalLineEnd", "last line", "last line\r\n", "last line\r\n"},
                             BodyCase{"NoFinalLineEndTrailingBlanks", "x \t ", "x \t \r\n", "x\r\n"},
                             BodyCase{"BlankOnlyLinesAtTheEnd", "a\r\n \r\n\t\r\n", "a\r\n \r\n\t\r\n", "a\r\n"},
                             BodyCase{"EmptyLinesInsideKept", "a\r\n\r\n\r\nb\r\n\r\n", "a\r\n\r\n\r\nb\r\n",
                                      "a\r\n\r\n\r\nb\r\n"},
                             BodyCase{"BlankLineInsideKept", "a\r\n  \r\nb\r\n", "a\r\n  \r\nb\r\n", "a\r\n\r\nb\r\n"},
                             BodyCase{"LeadingBlanksOneSpace", "\t\t x  y\r\n", "\t\t x  y\r\n", " x y\r\n"},
                             BodyCase{"DotsAsTheyAre", ".\r\n..x\r\n", ".\r\n..x\r\n", ".\r\n..x\r\n"},
                             BodyCase{"CrWithoutLfIsText", "a\rb \r\n", "a\rb \r\n", "a\rb\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BodyCanonicalizationStream, LongRunOfEmptyLinesThenTextIsAllHashed) {
    std::string input;
    for (std::size_t i = 0; i < 100000; ++i) input += "\r\n";
    EXPECT_EQ(Body(Canonicalization::Relaxed, {input, "x\r\n", input}), input + "x\r\n");
}

// Attachment lines come whole, one write each, after empty lines held before them: a base64
// line goes as it is, and an x-uuencode line (its zeros are blanks) is canonicalized as any
// text: relaxed makes a run of blanks one and drops those at the end.
TEST(BodyCanonicalizationStream, AttachmentLinesAfterHeldLines) {
    const std::pair<Canonicalization, std::string> modes[] = {
        {Canonicalization::Simple, "a\r\n\r\n\r\nQUJD\r\nM  !\"  \r\n"},
        {Canonicalization::Relaxed, "a\r\n\r\n\r\nQUJD\r\nM !\"\r\n"},
    };
    for (const auto& [mode, expected] : modes) {
        Collected out;
        CanonicalBody body(mode, out);
        for (const char* text : {"a\r\n\r\n\r\n", "QUJD\r\n", "M  !\"  \r\n"}) body.Update(text);
        body.Finish();
        EXPECT_EQ(out.text, expected);
    }
}

// The signing chain's way in: text, and encoded lines composed in the room the sink lends
// (as the attachment encoders do), which join the hash where they lie when nothing changes
// them. Each body gives what the octets give one at a time.
struct Piece {
    MessageSink::Kind kind;
    std::string octets;
};

Piece Text(std::string octets) { return {MessageSink::Kind::Text, std::move(octets)}; }
Piece Line(std::string octets) { return {MessageSink::Kind::EncodedLine, std::move(octets)}; }

std::string ThroughTheSink(Canonicalization mode, const std::vector<Piece>& pieces) {
    Collected out;
    CanonicalBody body(mode, out);
    BodyDigest digest(body);
    digest.BodyBegins();
    for (const Piece& piece : pieces) {
        if (piece.kind == MessageSink::Kind::Text) {
            digest.Write(piece.octets, piece.kind);
            continue;
        }
        const std::span<char> room = digest.Room(piece.octets.size());
        std::memcpy(room.data(), piece.octets.data(), piece.octets.size());
        digest.Write({room.data(), room.size()}, piece.kind);
    }
    body.Finish();
    return out.text;
}

std::string OctetByOctet(Canonicalization mode, const std::vector<Piece>& pieces) {
    Collected out;
    CanonicalBody body(mode, out);
    for (const Piece& piece : pieces)
        for (const char& octet : piece.octets) body.Update({&octet, 1});
    body.Finish();
    return out.text;
}

struct SinkCase {
    const char* name;
    std::vector<Piece> pieces;
};

std::vector<Piece> Repeated(std::size_t times, const Piece& piece) { return std::vector<Piece>(times, piece); }

std::vector<Piece> Joined(std::initializer_list<std::vector<Piece>> parts) {
    std::vector<Piece> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class BodyThroughTheSink : public ::testing::TestWithParam<SinkCase> {};

TEST_P(BodyThroughTheSink, AsOctetByOctet) {
    for (const Canonicalization mode : {Canonicalization::Simple, Canonicalization::Relaxed}) {
        SCOPED_TRACE(mode == Canonicalization::Simple ? "simple" : "relaxed");
        EXPECT_EQ(ThroughTheSink(mode, GetParam().pieces), OctetByOctet(mode, GetParam().pieces));
    }
}

const std::string kBase64Line = std::string(76, 'Q') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    EncodedLinesAndText, BodyThroughTheSink,
    ::testing::Values(
        // Past several buffer flushes, after the part header's blank line.
        SinkCase{"Base64AfterPartHeader", Joined({{Text("Content-Transfer-Encoding: base64\r\n\r\n")},
                                                  Repeated(3000, Line(kBase64Line)),
                                                  {Line("QUI=\r\n"), Text("\r\n--b--\r\n")}})},
        // A zero sextet is a space: runs of them inside, at the end, alone.
        SinkCase{"UuencodeBlanks",
                 {Text("x\r\n\r\n"), Line("M  !\"  \r\n"), Line("M !\r\n"), Line("M\t!\r\n"), Line("MABC \r\n"),
                  Line("  \r\n"), Line("M!\r\n"), Line(" \r\n"), Text(" \r\nend\r\n\r\n")}},
        SinkCase{"EmptyLinesAtTheEnd", {Line(kBase64Line), Line(kBase64Line), Text("\r\n\r\n\r\n")}},
        SinkCase{"LinesSplitAcrossWrites",
                 {Text("ab"), Text("c \t d\r"), Text("\nline\r"), Text("\n"), Line(kBase64Line), Text("tail  ")}},
        SinkCase{"BareCrBeforeALine", {Text("x\r"), Line(kBase64Line), Text("y\r"), Line("M  !\r\n")}},
        // Long runs go to the hash from the caller's text, after what waits in the buffer.
        SinkCase{"LongTextRuns", Joined({{Line(kBase64Line), Text("\r\n\r\n")},
                                         {Text([] {
                                             std::string run;
                                             for (int i = 0; i < 2000; ++i) run += "word" + std::to_string(i) + "\r\n";
                                             return run;
                                         }())},
                                         Repeated(900, Line(kBase64Line)),
                                         {Text(std::string(9000, 'z') + "  \r\n\r\n"), Line(kBase64Line)}})}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
    const char* name;
    std::string field, simple, relaxed;
};

class HeaderCanonicalization : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCanonicalization, OneField) {
    EXPECT_EQ(CanonicalHeader(GetParam().field, Canonicalization::Simple), GetParam().simple);
    EXPECT_EQ(CanonicalHeader(GetParam().field, Canonicalization::Relaxed), GetParam().relaxed);
}

INSTANTIATE_TEST_SUITE_P(Rfc6376AndEdges, HeaderCanonicalization,
                         ::testing::Values(HeaderCase{"RfcExampleA", "A: X\r\n", "A: X", "a:X"},
                                           HeaderCase{"RfcExampleB", "B : Y\t\r\n\tZ  \r\n", "B : Y\t\r\n\tZ  ",
                                                      "b:Y Z"},
                                           HeaderCase{"FoldedSubject", "Subject: one\r\n two  three\r\n",
                                                      "Subject: one\r\n two  three", "subject:one two three"},
                                           HeaderCase{"EmptyValue", "X-Empty:   \r\n", "X-Empty:   ", "x-empty:"},
                                           HeaderCase{"ColonInValue", "To: a:b@c\r\n", "To: a:b@c", "to:a:b@c"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderFieldsOfASection, FoldedFieldsStayWholeAndTheBlankLineEnds) {
    const std::string section = "A: 1\r\nB: 2\r\n  more\r\n\tand more\r\nC: 3\r\n\r\n";
    EXPECT_EQ(HeaderFields(section),
              (std::vector<std::string_view>{"A: 1\r\n", "B: 2\r\n  more\r\n\tand more\r\n", "C: 3\r\n"}));
}

std::string WriteFile(const std::string& name, const std::string& text) {
    const auto path = (TestFolder() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string EncryptedPem() {
    BIO* bio = BIO_new_mem_buf(RsaPem().data(), static_cast<int>(RsaPem().size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    BIO* out = BIO_new(BIO_s_mem());
    char phrase[] = "phrase";
    PEM_write_bio_PrivateKey(out, key, EVP_aes_128_cbc(), nullptr, 0, nullptr, phrase);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(out);
    EVP_PKEY_free(key);
    return pem;
}

struct KeyCase {
    const char* name;
    std::function<std::string()> key;  // the text DkimKey holds
    DkimAlgorithm algorithm;
    std::optional<KeyProblem> problem;
};

class KeyLoading : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyLoading, LoadsOrNamesTheProblem) {
    const auto loaded = SigningKey::Load(GetParam().key(), GetParam().algorithm);
    if (GetParam().problem) {
        ASSERT_TRUE(std::holds_alternative<KeyProblem>(loaded));
        EXPECT_EQ(std::get<KeyProblem>(loaded), *GetParam().problem);
    } else {
        EXPECT_TRUE(std::holds_alternative<SigningKey>(loaded));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyLoading,
    ::testing::Values(
        KeyCase{"RsaText", [] { return RsaPem(); }, DkimAlgorithm::RsaSha256, std::nullopt},
        KeyCase{"RsaFile", [] { return WriteFile("rsa.pem", RsaPem()); }, DkimAlgorithm::RsaSha256, std::nullopt},
        KeyCase{"Ed25519File", [] { return WriteFile("ed.pem", Ed25519Pem()); }, DkimAlgorithm::Ed25519Sha256,
                std::nullopt},
        KeyCase{"NoSuchFile", [] { return std::string("/nonexistent/key.pem"); }, DkimAlgorithm::RsaSha256,
                KeyProblem::NotLoaded},
        KeyCase{"BrokenPem",
                [] { return std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"); },
                DkimAlgorithm::RsaSha256, KeyProblem::NotLoaded},
        KeyCase{"FileWithoutKey", [] { return WriteFile("no.pem", "not a key\n"); }, DkimAlgorithm::RsaSha256,
                KeyProblem::NotLoaded},
        // A key with a pass phrase is refused at once, never asked for on a terminal.
        KeyCase{"PassPhrase", [] { return EncryptedPem(); }, DkimAlgorithm::RsaSha256, KeyProblem::NotLoaded},
        KeyCase{"Rsa512", [] { return RsaPem(512); }, DkimAlgorithm::RsaSha256, KeyProblem::RsaTooShort},
        KeyCase{"Ed25519ForRsa", [] { return Ed25519Pem(); }, DkimAlgorithm::RsaSha256, KeyProblem::WrongType},
        KeyCase{"RsaForEd25519", [] { return RsaPem(); }, DkimAlgorithm::Ed25519Sha256, KeyProblem::WrongType},
        KeyCase{"EcForRsa", [] { return test::EcPem(); }, DkimAlgorithm::RsaSha256, KeyProblem::WrongType}),
    [](const auto& info) { return std::string(info.param.name); });

DkimSigning Signing(const std::string& pem, DkimAlgorithm algorithm, Canonicalization header) {
    return DkimSigning{"example.org",
                       "sel",
                       header,
                       Canonicalization::Relaxed,
                       {"from", "subject", "x-twice", "absent"},
                       std::get<SigningKey>(SigningKey::Load(pem, algorithm))};
}

bool Verifies(const std::string& pem, DkimAlgorithm algorithm, const std::string& data, const std::string& signature) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const std::string digest = Sha256Of(data);
    const std::string& input = algorithm == DkimAlgorithm::Ed25519Sha256 ? digest : data;
    const bool ok =
        EVP_DigestVerifyInit(context, nullptr, algorithm == DkimAlgorithm::RsaSha256 ? EVP_sha256() : nullptr, nullptr,
                             key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

struct SignatureCase {
    const char* name;
    DkimAlgorithm algorithm;
    Canonicalization header;
    std::string signedFields;  // what the verifier hashes before the DKIM-Signature field
};

class SignatureShape : public ::testing::TestWithParam<SignatureCase> {};

const std::string kSection =
    "X-Twice: first\r\nFrom: Alice <alice@example.org>\r\nSubject: a  folded\r\n\tsubject\r\nX-Twice: second\r\n"
    "Mime-Version: 1.0 \r\n\r\n";

// Folded at 78 octets with b= last; h= names each field signed once per field, from the last
// up; the signature verifies over the fields and the field itself with b= emptied.
TEST_P(SignatureShape, FoldedSignedAndVerifiable) {
    const SignatureCase& c = GetParam();
    const std::string& pem = c.algorithm == DkimAlgorithm::RsaSha256 ? RsaPem() : Ed25519Pem();
    const std::string bodyHash = Sha256Of("");
    const std::string field = SignatureField(Signing(pem, c.algorithm, c.header), kSection, bodyHash);
    ASSERT_TRUE(field.ends_with("\r\n"));
    const auto lines = LinesOf(field);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_LE(line.size(), 78u) << line;
        if (i > 0) {
            EXPECT_EQ(line.front(), ' ') << line;
        }
    }
    std::string flat;
    for (const char ch : field)
        if (ch != '\r' && ch != '\n') flat += ch;
    EXPECT_TRUE(flat.starts_with("DKIM-Signature: v=1; a=" + std::string(AlgorithmTag(c.algorithm)) +
                                 "; c=" + (c.header == Canonicalization::Simple ? "simple" : "relaxed") +
                                 "/relaxed; d=example.org; s=sel;"))
        << flat;
    EXPECT_NE(flat.find(" h=from:subject:x-twice:x-twice; bh=" + Base64Text(bodyHash) + "; b="), std::string::npos)
        << flat;
    const std::size_t b = field.rfind("b=") + 2;
    std::string signature;
    for (const char ch : field.substr(b))
        if (ch != '\r' && ch != '\n' && ch != ' ') signature += ch;
    const std::string emptied = field.substr(0, b);
    EXPECT_TRUE(
        Verifies(pem, c.algorithm, c.signedFields + CanonicalHeader(emptied, c.header), Base64Bytes(signature)));
    EXPECT_FALSE(
        Verifies(pem, c.algorithm, c.signedFields + "x" + CanonicalHeader(emptied, c.header), Base64Bytes(signature)));
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, SignatureShape,
    ::testing::Values(SignatureCase{"RsaRelaxed", DkimAlgorithm::RsaSha256, Canonicalization::Relaxed,
                                    "from:Alice <alice@example.org>\r\nsubject:a folded subject\r\n"
                                    "x-twice:second\r\nx-twice:first\r\n"},
                      SignatureCase{"Ed25519Relaxed", DkimAlgorithm::Ed25519Sha256, Canonicalization::Relaxed,
                                    "from:Alice <alice@example.org>\r\nsubject:a folded subject\r\n"
                                    "x-twice:second\r\nx-twice:first\r\n"},
                      SignatureCase{"RsaSimple", DkimAlgorithm::RsaSha256, Canonicalization::Simple,
                                    "From: Alice <alice@example.org>\r\nSubject: a  folded\r\n\tsubject\r\n"
                                    "X-Twice: second\r\nX-Twice: first\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Many fields of one name signed: h= too long for one line folds after its colons, and the
// signature still verifies.
TEST(SignatureOfManyFields, HeaderListFoldsUnder78Octets) {
    std::string section = "From: a@example.org\r\n";
    for (int i = 0; i < 150; ++i) section += "X-Trace: hop " + std::to_string(i) + "\r\n";
    DkimSigning signing{"example.org",
                        "sel",
                        Canonicalization::Relaxed,
                        Canonicalization::Relaxed,
                        {"from", "x-trace"},
                        std::get<SigningKey>(SigningKey::Load(Ed25519Pem(), DkimAlgorithm::Ed25519Sha256))};
    const std::string field = SignatureField(signing, section + "\r\n", Sha256Of(""));
    ASSERT_TRUE(field.ends_with("\r\n"));
    for (const auto& line : LinesOf(field)) EXPECT_LE(line.size(), 78u) << line;
    std::string signedFields = "from:a@example.org\r\n";
    for (int i = 149; i >= 0; --i) signedFields += "x-trace:hop " + std::to_string(i) + "\r\n";
    const std::size_t b = field.rfind("b=") + 2;
    std::string signature;
    for (const char ch : field.substr(b))
        if (ch != '\r' && ch != '\n' && ch != ' ') signature += ch;
    EXPECT_TRUE(Verifies(Ed25519Pem(), DkimAlgorithm::Ed25519Sha256,
                         signedFields + CanonicalHeader(field.substr(0, b), Canonicalization::Relaxed),
                         Base64Bytes(signature)));
}

struct RuleCase {
    const char* name;
    std::optional<std::string> (*rule)(const std::string&);
    std::string given;
    std::optional<std::string> taken;
};

class DkimRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(DkimRules, TakeOrIgnore) { EXPECT_EQ(GetParam().rule(GetParam().given), GetParam().taken); }

INSTANTIATE_TEST_SUITE_P(
    Settings, DkimRules,
    ::testing::Values(
        RuleCase{"UnsubscribeOne", rules::UnsubscribeList, " https://example.org/u?a=1 ", "https://example.org/u?a=1"},
        RuleCase{"UnsubscribeBracketedList", rules::UnsubscribeList, "<mailto:u@example.org>, <https://x.example/u>",
                 "mailto:u@example.org,https://x.example/u"},
        RuleCase{"UnsubscribeBlank", rules::UnsubscribeList, "  ", ""},
        // Nothing that could end the header, add one or break out of the angle brackets.
        RuleCase{"UnsubscribeLineBreak", rules::UnsubscribeList, "https://x.example/u\r\nBcc: all@example.org",
                 std::nullopt},
        RuleCase{"UnsubscribeBracket", rules::UnsubscribeList, "https://x.example/u>, <https://evil", std::nullopt},
        RuleCase{"UnsubscribeBlankInside", rules::UnsubscribeList, "https://x.example/a b", std::nullopt},
        RuleCase{"UnsubscribeNoScheme", rules::UnsubscribeList, "example.org/u", std::nullopt},
        RuleCase{"AlgorithmEd25519", rules::DkimAlgorithmName, " Ed25519-SHA256 ", "ed25519-sha256"},
        RuleCase{"AlgorithmBlank", rules::DkimAlgorithmName, "", "rsa-sha256"},
        RuleCase{"AlgorithmSha1Ignored", rules::DkimAlgorithmName, "rsa-sha1", std::nullopt},
        RuleCase{"HeadersListed", rules::DkimHeaderNames, "From: Subject,TO:from", "from:subject:to"},
        RuleCase{"HeadersBlank", rules::DkimHeaderNames, " ", ""},
        RuleCase{"HeadersBlankInName", rules::DkimHeaderNames, "from:x y", std::nullopt},
        // A ";" or "=" would end h= and add a tag of the host's to the signature.
        RuleCase{"HeadersTagInName", rules::DkimHeaderNames, "from;x=y", std::nullopt},
        RuleCase{"HeadersNameTooLong", rules::DkimHeaderNames, "from:" + std::string(101, 'x'), std::nullopt},
        RuleCase{"CanonicalizationPair", rules::DkimCanonicalizationTag, "Simple/Relaxed", "simple/relaxed"},
        RuleCase{"CanonicalizationOneWord", rules::DkimCanonicalizationTag, "relaxed", "relaxed/simple"},
        RuleCase{"CanonicalizationBlank", rules::DkimCanonicalizationTag, "", "relaxed/relaxed"},
        RuleCase{"CanonicalizationUnknown", rules::DkimCanonicalizationTag, "nofws", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct CheckCase {
    const char* name;
    std::function<void(SmtpControl&)> set;
    std::string error;  // empty: the request connects
};

class DkimChecks : public ControlFixture, public ::testing::WithParamInterface<CheckCase> {};

// DKIM settings it cannot sign with refuse the request before connecting, each with its own
// LastError; signing is asked for only by all three of domain, selector and key.
TEST_P(DkimChecks, BeforeConnecting) {
    ValidSettings();
    smtp->DkimDomain("example.org");
    smtp->DkimSelector("mail2027");
    smtp->DkimKey(RsaPem());
    GetParam().set(*smtp);
    Take();
    smtp->SendMessage();
    const auto lines = Take();
    if (GetParam().error.empty()) {
        EXPECT_EQ(socket->Connects(), 1);
        return;
    }
    EXPECT_EQ(socket->Connects(), 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), GetParam().error), lines.end()) << ::testing::PrintToString(lines);
    for (const auto& line : lines) EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DkimChecks,
    ::testing::Values(CheckCase{"Valid", [](SmtpControl&) {}, ""},
                      CheckCase{"NoSelectorSendsUnsigned", [](SmtpControl& s) { s.DkimSelector(""); }, ""},
                      CheckCase{"DomainNotAName", [](SmtpControl& s) { s.DkimDomain("exa mple.org"); },
                                "LastError 120 \"DKIM domain is not a valid DNS name\""},
                      CheckCase{"DomainOneLabel", [](SmtpControl& s) { s.DkimDomain("localhost"); },
                                "LastError 120 \"DKIM domain is not a valid DNS name\""},
                      CheckCase{"SelectorWithSemicolon", [](SmtpControl& s) { s.DkimSelector("sel; d=evil.example"); },
                                "LastError 121 \"DKIM selector is not a valid DNS name\""},
                      CheckCase{"KeyNotLoaded", [](SmtpControl& s) { s.DkimKey("/nonexistent/dkim.pem"); },
                                "LastError 122 \"DKIM key does not load (no PEM private key without a pass phrase)\""},
                      CheckCase{"KeyTooShort", [](SmtpControl& s) { s.DkimKey(RsaPem(512)); },
                                "LastError 123 \"DKIM RSA key shorter than 1024 bits\""},
                      CheckCase{"KeyOfTheOtherKind", [](SmtpControl& s) { s.DkimAlgorithm("ed25519-sha256"); },
                                "LastError 124 \"DKIM key is not of the kind DkimAlgorithm signs with\""},
                      // The body hash would read the reader, which the send then cannot.
                      CheckCase{"AttachmentFromAReader",
                                [](SmtpControl& s) {
                                    s.AttachReader(
                                        "data.bin", [](std::span<unsigned char>) { return 0; }, 0);
                                },
                                "LastError 125 \"DKIM cannot sign an attachment from a reader: data.bin\""},
                      CheckCase{"AttachmentFromBytes", [](SmtpControl& s) { s.AttachData("data.bin", "bytes"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The message data after the 354, with the transparency dots taken out again.
std::string SentMessage(ScriptedSocket& socket) {
    std::string data;
    bool after = false;
    for (const auto& sent : socket.Sends()) {
        if (after) data += sent;
        after = after || sent == "DATA\r\n";
    }
    std::string message;
    for (std::size_t start = 0; start < data.size();) {
        const std::size_t end = std::min(data.find("\r\n", start), data.size() - 2) + 2;
        message += data.substr(start + (data[start] == '.' ? 1 : 0), end - start - (data[start] == '.' ? 1 : 0));
        start = end;
    }
    return message;
}

class SignedMessage : public ControlFixture {
protected:
    std::string Send(const std::string& text) {
        ValidSettings();
        smtp->DkimDomain("example.org");
        smtp->DkimSelector("sel");
        smtp->DkimKey(Ed25519Pem());
        smtp->DkimAlgorithm("ed25519-sha256");
        smtp->MessageText(text);
        smtp->SendMessage();
        socket->DeliverConnected();
        for (const char* reply : {"220 mx\r\n", "250 hello\r\n", "250 sender\r\n", "250 rcpt\r\n", "354 go\r\n"})
            socket->DeliverData(reply);
        return SentMessage(*socket);
    }
};

// The field goes first, and its bh= is the hash of the body as sent without the dots the
// transport doubles.
TEST_F(SignedMessage, SignatureFirstAndBodyHashOfTheUnstuffedBody) {
    const std::string message = Send(".leading dot\r\n..two\r\n");
    ASSERT_TRUE(message.starts_with("DKIM-Signature: v=1; a=ed25519-sha256;")) << message;
    const std::size_t body = message.find("\r\n\r\n") + 4;
    Collected canonical;
    CanonicalBody canonicalBody(Canonicalization::Relaxed, canonical);
    canonicalBody.Update(message.substr(body));
    canonicalBody.Finish();
    EXPECT_TRUE(canonical.text.starts_with(".leading dot\r\n..two\r\n")) << canonical.text;
    std::string flat;
    for (const char ch : message.substr(0, body))
        if (ch != '\r' && ch != '\n') flat += ch;
    EXPECT_NE(flat.find("bh=" + Base64Text(Sha256Of(canonical.text)) + ";"), std::string::npos) << flat;
}

// The signing pass before MAIL FROM reads the attachments with the send's yields: a cancel
// there stops it with nothing more sent, and a file gone since AttachFiles ends the
// transaction as the send would, before MAIL FROM.
class SigningPass : public ControlFixture {
protected:
    void Start(const std::string& path) {
        ValidSettings();
        smtp->DkimDomain("example.org");
        smtp->DkimSelector("sel");
        smtp->DkimKey(RsaPem());
        smtp->AttachFiles(TextArray::FromIndex1({path}));
        smtp->SendMessageWithFiles();
        socket->DeliverConnected();
        socket->DeliverData("220 mx\r\n");
        Take();
    }
    bool MailFromSent() {
        const auto& sends = socket->Sends();
        return std::any_of(sends.begin(), sends.end(), [](const std::string& s) { return s.starts_with("MAIL"); });
    }
};

TEST_F(SigningPass, CancelDuringItsYieldsSendsNoMailFrom) {
    const std::string path = WriteFile("lines.bin", std::string(57 * 20, 'x'));
    Start(path);
    const int yields = host.Yields();
    host.OnYield(yields + 3, [this] { smtp->CancelSend(); });
    socket->DeliverData("250 hello\r\n");
    EXPECT_EQ(host.Yields(), yields + 3);  // the pass stopped at the cancel
    EXPECT_FALSE(MailFromSent());
    const auto lines = Take();
    EXPECT_EQ(lines.back(), "Outcome 3 4 \"Send Canceled\"") << ::testing::PrintToString(lines);
}

TEST_F(SigningPass, FileGoneEndsTheTransactionBeforeMailFrom) {
    const std::string path = WriteFile("gone.bin", "abc");
    Start(path);
    std::filesystem::remove(path);
    socket->DeliverData("250 hello\r\n");
    EXPECT_FALSE(MailFromSent());
    const auto lines = Take();
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("SendComplete False")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("Send \"QUIT\\r\\n\"")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("LastError 53");
    })) << ::testing::PrintToString(lines);
}

struct UnsubscribeCase {
    const char* name;
    std::string setting;
    std::string fields;  // what the header block carries
};

class ListUnsubscribe : public SignedMessage, public ::testing::WithParamInterface<UnsubscribeCase> {};

TEST_P(ListUnsubscribe, FieldsAndSigned) {
    smtp->ListUnsubscribe(GetParam().setting);
    const std::string message = Send("text");
    const std::string header = message.substr(0, message.find("\r\n\r\n") + 2);
    EXPECT_NE(header.find(GetParam().fields), std::string::npos) << header;
    EXPECT_EQ(header.find("List-Unsubscribe-Post") != std::string::npos,
              GetParam().fields.find("One-Click") != std::string::npos)
        << header;
    std::string flat;
    for (const char ch : header)
        if (ch != '\r' && ch != '\n') flat += ch;
    const bool post = GetParam().fields.find("One-Click") != std::string::npos;
    EXPECT_NE(flat.find(post ? ":list-unsubscribe:list-unsubscribe-post;" : ":list-unsubscribe;"), std::string::npos)
        << flat;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ListUnsubscribe,
    ::testing::Values(UnsubscribeCase{"Mailto", "mailto:leave@example.org",
                                      "List-Unsubscribe: <mailto:leave@example.org>\r\n"},
                      UnsubscribeCase{"HttpsOneClick", "https://example.org/u/1",
                                      "List-Unsubscribe: <https://example.org/u/1>\r\n"
                                      "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"},
                      UnsubscribeCase{"Both", "mailto:leave@example.org, https://example.org/u/1",
                                      "List-Unsubscribe: <mailto:leave@example.org>, <https://example.org/u/1>\r\n"
                                      "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignedMessage, UnsubscribeValueThatCouldInjectIsIgnored) {
    smtp->ListUnsubscribe("https://example.org/u\r\nBcc: everyone@example.org");
    const std::string message = Send("text");
    EXPECT_EQ(message.find("List-Unsubscribe"), std::string::npos) << message;
    EXPECT_EQ(message.find("Bcc"), std::string::npos) << message;
}

}  // namespace
}  // namespace tolvane
