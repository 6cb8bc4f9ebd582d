// How each setter normalises what it stores, and the state of a new control.
#include <functional>

#include "ControlFixture.h"

namespace tolvane {
namespace {

struct SetterCase {
    const char* name;
    std::function<void(Smtp&)> set;
    std::function<std::string(const Smtp&)> read;
    std::string expected;
};

class Setters : public ControlFixture, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(Setters, StoreTheNormalisedValue) {
    GetParam().set(*smtp);
    EXPECT_EQ(GetParam().read(*smtp), GetParam().expected);
}

std::string Flag(bool b) { return b ? "True" : "False"; }

INSTANTIATE_TEST_SUITE_P(
    Rules, Setters,
    ::testing::Values(
        SetterCase{"ContentTypeTrimmed", [](Smtp& s) { s.TextContentType("  text/x-a;  "); }, S::TextContentType, "text/x-a;"},
        SetterCase{"ContentTypeCannotBeBlankedByEmpty",
                   [](Smtp& s) { s.TextContentType("text/x-a;"); s.TextContentType(""); }, S::TextContentType, "text/x-a;"},
        SetterCase{"StyledTypeCannotBeBlankedBySpaces",
                   [](Smtp& s) { s.StyledTextContentType("text/x-b;"); s.StyledTextContentType("   "); },
                   S::StyledTextContentType, "text/x-b;"},
        SetterCase{"CharSetTrimmed", [](Smtp& s) { s.TextCharSet("  utf-8  "); }, S::TextCharSet, "utf-8"},
        SetterCase{"StyledCharSetCannotBeBlanked",
                   [](Smtp& s) { s.StyledTextCharSet("utf-8"); s.StyledTextCharSet("  "); }, S::StyledTextCharSet, "utf-8"},
        SetterCase{"TabIsNotTrimmed", [](Smtp& s) { s.TextCharSet("\tutf-8"); }, S::TextCharSet, "\tutf-8"},
        SetterCase{"ExtraHeadersKeepSpaces", [](Smtp& s) { s.ExtraHeaders("  X-A: 1  "); }, S::ExtraHeaders, "  X-A: 1  "},
        SetterCase{"ExtraHeadersIgnoreBlank", [](Smtp& s) { s.ExtraHeaders("X-A: 1"); s.ExtraHeaders("    "); },
                   S::ExtraHeaders, "X-A: 1"},
        SetterCase{"PriorityZeroIsEmpty", [](Smtp& s) { s.MessagePriority(2); s.MessagePriority(0); }, S::Priority, ""},
        SetterCase{"PriorityNegativeIsEmpty", [](Smtp& s) { s.MessagePriority(1); s.MessagePriority(-3); }, S::Priority, ""},
        SetterCase{"PriorityTwo", [](Smtp& s) { s.MessagePriority(2); }, S::Priority, "2"},
        SetterCase{"PriorityFiveLeavesOld", [](Smtp& s) { s.MessagePriority(4); s.MessagePriority(5); }, S::Priority, "4"},
        SetterCase{"PriorityNinetyNineLeavesOld", [](Smtp& s) { s.MessagePriority(1); s.MessagePriority(99); }, S::Priority, "1"},
        SetterCase{"EncodeOneIsUuencode", [](Smtp& s) { s.EncodeType(1); }, [](const Smtp& s) { return Flag(S::EncodeFlag(s)); }, "True"},
        SetterCase{"EncodeTwoIsBase64", [](Smtp& s) { s.EncodeType(1); s.EncodeType(2); },
                   [](const Smtp& s) { return Flag(S::EncodeFlag(s)); }, "False"},
        SetterCase{"EncodeMinusOneIsBase64", [](Smtp& s) { s.EncodeType(1); s.EncodeType(-1); },
                   [](const Smtp& s) { return Flag(S::EncodeFlag(s)); }, "False"},
        SetterCase{"PortStoredUnchecked", [](Smtp& s) { s.ServerPort(-25); },
                   [](const Smtp& s) { return std::to_string(S::ServerPort(s)); }, "-25"},
        SetterCase{"SubjectUntrimmed", [](Smtp& s) { s.MessageSubject("  Hi  "); }, S::Subject, "  Hi  "},
        SetterCase{"FromUntrimmedEmptyAllowed", [](Smtp& s) { s.MessageFrom("a@b"); s.MessageFrom(""); }, S::From, ""},
        SetterCase{"MessageToSetsEnvelopeCopy", [](Smtp& s) { s.MessageTo(" a@b; c@d "); }, S::EnvelopeTo, " a@b; c@d "},
        SetterCase{"MessageToSetsHeaderCopy", [](Smtp& s) { s.MessageTo(" a@b; c@d "); }, S::HeaderTo, " a@b; c@d "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlFixture, CreationRaisesOnlyControlOfflineAndStartsClosed) {
    EXPECT_EQ(log, (std::vector<std::string>{"ControlState 0"}));
    EXPECT_EQ(smtp->WinsockState(), 0);
    EXPECT_TRUE(S::Recipients(state()).empty());
    EXPECT_TRUE(S::Attachments(state()).empty());
}

TEST_F(ControlFixture, SettersRaiseNoEventAndTouchNoSocket) {
    Take();
    smtp->ServerName("x");
    smtp->ServerPort(25);
    smtp->MessageText(Variant(3.5));
    smtp->CarbonCopies("a;b");
    EXPECT_TRUE(Take().empty());
}

TEST_F(ControlFixture, WinsockStateIsTheSocketState) {
    socket->SetState(sckConnected);
    EXPECT_EQ(smtp->WinsockState(), 7);
}

TEST(VariantText, EachKindBecomesItsUsualText) {
    EXPECT_EQ(Variant().ToText(), "");
    EXPECT_EQ(Variant("x").ToText(), "x");
    EXPECT_EQ(Variant(42).ToText(), "42");
    EXPECT_EQ(Variant(2.5).ToText(), "2.5");
    EXPECT_EQ(Variant(0.1).ToText(), "0.1");
    EXPECT_EQ(Variant(true).ToText(), "True");
    EXPECT_EQ(Variant(Date{2026, 12, 22, 17, 5, 9}).ToText(), "12/22/2026 5:05:09 PM");
}

}  // namespace
}  // namespace tolvane
