// How CarbonCopies and BlindCarbonCopies become the recipient list.
#include "ControlFixture.h"

namespace tolvane {
namespace {

using List = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string cc, bcc;
    List expected;  // elements 1..N; element 0 is always empty
};

class RecipientList : public ControlFixture, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(RecipientList, IsBuiltByTheSendRequest) {
    smtp->CarbonCopies(GetParam().cc);
    smtp->BlindCarbonCopies(GetParam().bcc);
    smtp->SendMessage();  // refused (no sender), but the list is built first
    List expected{""};
    expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
    EXPECT_EQ(S::Recipients(state()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Splitting, RecipientList,
    ::testing::Values(
        SplitCase{"BothBlank", "", "  ", {}}, SplitCase{"OneTrimmedAddress", "  a@x  ", "", {"a@x"}},
        SplitCase{"SecondKeepsLeadingBlank", "a@x; b@x", "", {"a@x", " b@x"}},
        SplitCase{"TrailingSeparator", "a@x;b@x;", "", {"a@x", "b@x"}},
        SplitCase{"DoubleSeparator", "a@x;;b@x", "", {"a@x", "b@x"}},
        SplitCase{"BlankBetweenSeparators", "a@x; ;b@x", "", {"a@x", "b@x"}}, SplitCase{"OnlySeparator", ";", "", {}},
        SplitCase{"TwoSeparators", ";;", "", {}}, SplitCase{"SeparatorWithBlanks", " ; ", "", {}},
        SplitCase{"LeadingSeparator", ";a@x", "", {"a@x"}},
        SplitCase{"CopiesThenBlindCopies", "a@x;b@x", "c@x", {"a@x", "b@x", "c@x"}},
        SplitCase{"OnlyBlindCopies", "", "c@x;d@x", {"c@x", "d@x"}},
        SplitCase{"EntryKeepsInnerAndTrailingBlanks", "a@x ;b c@x", "", {"a@x ", "b c@x"}},
        SplitCase{"NamedEntriesGiveTheirAddress", " Ann <a@x> ;\"Doe, J\" <j@x>", "<b@x>", {"a@x", "j@x", "b@x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The envelope copy of MessageTo announces its first entry itself; its further entries come
// first in the list.
TEST_F(ControlFixture, MessageToEntriesAfterTheFirstLeadTheList) {
    smtp->MessageTo(" ;Ann <a@x>; b@x;Carl <c@x>");
    smtp->CarbonCopies("d@x");
    smtp->SendMessage();
    EXPECT_EQ(S::Recipients(state()), (List{"", " b@x", "c@x", "d@x"}));
}

TEST_F(ControlFixture, EachRequestRebuildsTheList) {
    smtp->CarbonCopies("a@x;b@x");
    smtp->SendMessage();
    smtp->CarbonCopies("c@x");
    smtp->SendMessage();
    EXPECT_EQ(S::Recipients(state()), (List{"", "c@x"}));
}

TEST_F(ControlFixture, YieldsOncePerPassOverASeparatedSetting) {
    smtp->CarbonCopies("a@x;b@x");   // passes: "a@x", then "b@x" without separator
    smtp->BlindCarbonCopies("c@x");  // no separator: no yield
    smtp->SendMessage();
    EXPECT_EQ(host.Yields(), 2);
}

}  // namespace
}  // namespace tolvane
