// Attachment lines gathered while the host's next line yield runs nothing: the same bytes
// reach the sink as when every line goes on its own, and at every percentage, every yield
// that runs anything and every event after it the sink holds exactly what it held then.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "attach/AttachmentWriter.h"

namespace tolvane {
namespace {

struct Recording : MessageSink {
    void Write(std::string_view text, Kind) override {
        bytes += text;
        ++writes;
    }
    std::string bytes;
    int writes = 0;
};

// Each observation: what happened and how many bytes the sink held by then.
using Observations = std::vector<std::pair<std::string, std::size_t>>;

struct Watching : SmtpEvents {
    void ControlState(std::int16_t state) override {
        seen->emplace_back("state " + std::to_string(state), sink->bytes.size());
    }
    void PercentageSent(std::int32_t percent) override {
        seen->emplace_back("percent " + std::to_string(percent), sink->bytes.size());
    }
    Observations* seen = nullptr;
    Recording* sink = nullptr;
};

// A host whose line yields run something only every `busyEvery` yields (1: every yield).
struct LineHost : Host {
    void Yield() override {}
    void YieldBetweenLines() override {
        ++yields;
        const bool busy = yields % busyEvery == 0;
        seen->emplace_back(busy ? "busy yield" : "idle yield", busy ? sink->bytes.size() : 0);
    }
    bool NextLineYieldIsIdle() const override { return (yields + 1) % busyEvery != 0; }
    std::optional<std::string> ComputerName(std::size_t) override { return "pc"; }
    LocalDateTime Now() override { return {}; }
    std::uint32_t Seed() override { return 1; }
    int yields = 0, busyEvery = 1;
    Observations* seen = nullptr;
    Recording* sink = nullptr;
};

struct Sent {
    std::string bytes;
    Observations seen;
    int writes = 0;
};

Sent Send(const std::string& content, bool uuencode, int busyEvery) {
    Sent run;
    Recording sink;
    Watching events;
    events.seen = &run.seen;
    events.sink = &sink;
    LineHost host;
    host.busyEvery = busyEvery;
    host.seen = &run.seen;
    host.sink = &sink;
    Transfer transfer;
    AttachmentSource source;
    source.bytes = std::make_shared<const std::string>(content);
    source.name = "a.bin";
    AttachmentWriter writer(sink, events, host, transfer, uuencode, false);
    EXPECT_EQ(writer.SendInlineParts({source}, "--b"), 0);
    run.bytes = sink.bytes;
    run.writes = sink.writes;
    return run;
}

struct BatchCase {
    const char* name;
    bool uuencode;
    std::size_t bytes;
};

class LineBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(LineBatches, KeepTheBytesAndWhatEachEventSees) {
    std::string content(GetParam().bytes, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    const Sent oneByOne = Send(content, GetParam().uuencode, 1);
    for (const int busyEvery : {3, 64, 100000}) {
        const Sent batched = Send(content, GetParam().uuencode, busyEvery);
        EXPECT_EQ(batched.bytes, oneByOne.bytes) << busyEvery;
        ASSERT_EQ(batched.seen.size(), oneByOne.seen.size()) << busyEvery;
        // Lines may wait in the batch from an idle yield on, until the next busy one; a
        // yield that ran something may have ended the sink, and the next line shows it.
        bool sinceBusyYield = true;
        for (std::size_t i = 0; i < batched.seen.size(); ++i) {
            const auto& [what, held] = batched.seen[i];
            const auto& [whatThen, heldThen] = oneByOne.seen[i];
            if (what.ends_with("yield")) sinceBusyYield = what == "busy yield";
            if (what == "idle yield") {
                EXPECT_EQ(whatThen, "busy yield") << i;
                continue;
            }
            EXPECT_EQ(what, whatThen) << i;
            if (what.starts_with("state") && !sinceBusyYield) continue;
            EXPECT_EQ(held, heldThen) << what << " " << i << " of " << busyEvery;
        }
        if (busyEvery > 3 && content.size() > 10'000) {
            EXPECT_LT(batched.writes * 10, oneByOne.writes) << busyEvery;  // a percentage flushes too
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, LineBatches,
                         ::testing::Values(BatchCase{"Base64AcrossManyBatches", false, 100'003},
                                           BatchCase{"Base64OneLineAndATail", false, 59},
                                           BatchCase{"UuencodeAcrossManyBatches", true, 100'001}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
