// A host may destroy the control from inside any of its events or yields: the send ends,
// nothing runs on freed memory (the sanitizer build checks), and no event follows.
#include <filesystem>
#include <fstream>

#include "ControlFixture.h"
#include "DkimKeys.h"

namespace tolvane {
namespace {

struct DestroyPoint {
    const char* name;
    std::string event;  // the host destroys the control when this event line is raised; "" : see yield
    int yield = 0;      // or during this yield of the host
    bool uuencode = false;
    std::vector<std::string> replies{"220 mx\r\n", "250 hi\r\n", "250 ok\r\n",
                                     "250 ok\r\n", "354 go\r\n", "250 queued\r\n"};
    bool signs = false;  // DKIM: the signing pass before MAIL FROM reads the file too
};

class DestroyedFromInside : public ControlFixture, public ::testing::WithParamInterface<DestroyPoint> {};

TEST_P(DestroyedFromInside, EndsTheSendWithoutAnotherEvent) {
    std::filesystem::current_path(TestFolder());
    std::ofstream("file.bin", std::ios::binary) << std::string(57 * 40, 'x');
    bool destroyed = false;
    std::vector<std::string> after;
    const auto destroy = [&] {
        destroyed = true;
        smtp.reset();
    };
    onEvent = [&](const std::string& event) {
        if (destroyed) return after.push_back(event);
        if (event == GetParam().event) destroy();
    };
    if (GetParam().yield > 0) host.OnYield(GetParam().yield, destroy);
    ValidSettings();
    smtp->MessageText(std::string("hello"));
    smtp->EncodeType(GetParam().uuencode ? 1 : 0);
    if (GetParam().signs) {
        smtp->DkimDomain("example.org");
        smtp->DkimSelector("sel");
        smtp->DkimKey(test::Ed25519Pem());
        smtp->DkimAlgorithm("ed25519-sha256");
    }
    smtp->AttachFiles(TextArray::FromIndex1({"file.bin"}));
    smtp->SendMessageWithFiles();
    if (!destroyed) socket->DeliverConnected();
    for (const auto& reply : GetParam().replies)
        if (!destroyed) socket->DeliverData(reply);
    EXPECT_TRUE(destroyed) << "the point never came";
    EXPECT_TRUE(after.empty()) << after.front();
}

INSTANTIATE_TEST_SUITE_P(
    Points, DestroyedFromInside,
    ::testing::Values(
        DestroyPoint{"Connecting", "ControlState 1"}, DestroyPoint{"YieldBeforeConnecting", "", 1},
        DestroyPoint{"Connected", "Status 1 \"Connected to mx.example.org\""},
        DestroyPoint{"ShowingAReply", "DataReturn \"250 hi\\r\\n\""},
        DestroyPoint{"SendingMessage", "Status 6 \"Sending Message\""},
        DestroyPoint{"AttachmentStarts", "ControlState 5"}, DestroyPoint{"Base64Progress", "PercentageSent 50"},
        DestroyPoint{"UuencodeProgress", "PercentageSent 50", 0, true}, DestroyPoint{"YieldBetweenBase64Lines", "", 10},
        DestroyPoint{"YieldBetweenUuencodeLines", "", 10, true}, DestroyPoint{"Accepted", "SendComplete True"},
        DestroyPoint{"Refused", "SendComplete False", 0, false, {"220 mx\r\n", "250 hi\r\n", "550 no\r\n"}},
        DestroyPoint{"YieldInTheSigningPass", "", 5, false, {"220 mx\r\n", "250 hi\r\n"}, true},
        DestroyPoint{"YieldBetweenSignedLines", "", 60, false, DestroyPoint{}.replies, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
