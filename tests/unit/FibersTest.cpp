// The Qt host's fibers with a queue of their own for the loop: the order of one control's
// calls across yields, two controls' calls side by side, a handler's own loop letting its
// control go on (and the calls that loop brings), and closing with calls still suspended.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "runtime/qt/Fibers.h"

namespace tolvane {
namespace {

class FibersTest : public ::testing::Test {
protected:
    // One turn of the loop: what was queued before it, after the loop's signal that it turns.
    void Turn() {
        fibers_->LoopTurns();
        for (auto work = std::exchange(queue_, {}); !work.empty(); work.pop_front()) work.front()();
    }
    void Log(const std::string& step) { log_ += (log_.empty() ? "" : " ") + step; }
    void HandlerWithALoop(std::function<void()> inLoop);

    std::deque<std::function<void()>> queue_;
    std::shared_ptr<Fibers> fibers_ =
        std::make_shared<Fibers>([this](std::function<void()> work) { queue_.push_back(std::move(work)); });
    std::string log_;
    const int owner_ = 0, other_ = 0;
};

TEST_F(FibersTest, ACallResumesOnlyOnceTheCallThatCameDuringItsYieldHasEnded) {
    fibers_->Enter(&owner_, [&] {
        Log("a1");
        fibers_->Suspend(false);
        Log("a2");
    });
    fibers_->Enter(&owner_, [&] {
        Log("b1");
        fibers_->Suspend(false);
        Log("b2");
    });
    for (int i = 0; i < 4; ++i) Turn();
    EXPECT_EQ(log_, "a1 b1 b2 a2");
}

TEST_F(FibersTest, TwoOwnersCallsGoOnSideBySide) {
    for (const int* owner : {&owner_, &other_}) {
        const std::string name = owner == &owner_ ? "a" : "b";
        fibers_->Enter(owner, [&, name] {
            for (int step = 1; step <= 3; ++step) {
                Log(name + std::to_string(step));
                fibers_->Suspend(false);
            }
        });
    }
    for (int i = 0; i < 4; ++i) Turn();
    EXPECT_EQ(log_, "a1 b1 a2 b2 a3 b3");
}

// A control's call raises an event whose handler turns the loop (as a modal dialog's loop
// would) until the call has gone on to its end; `inLoop` is queued for that loop first.
void FibersTest::HandlerWithALoop(std::function<void()> inLoop) {
    bool ended = false;
    fibers_->Enter(&owner_, [&] {
        Log("c1");
        fibers_->Raise([&] {
            Log("h1");
            if (inLoop) queue_.push_back(inLoop);
            for (int turns = 0; !ended && turns < 100; ++turns) Turn();
            Log("h2");
        });
        Log("c2");
        fibers_->Suspend(false);
        Log("c3");
        ended = true;
    });
    for (int i = 0; i < 4; ++i) Turn();
}

// Without the control going on, the handler's loop would wait for ever.
TEST_F(FibersTest, AHandlersOwnLoopLetsItsControlGoOn) {
    HandlerWithALoop(nullptr);
    EXPECT_EQ(log_, "c1 h1 c2 c3 h2");
}

// A call that the handler's loop brings to the same control (a socket's report, a button
// of the dialog) runs on a fiber of its own: its yield returns to that loop, and the
// control's first call goes on once it has ended.
TEST_F(FibersTest, ACallFromAHandlersLoopYieldsBackToThatLoop) {
    HandlerWithALoop([&] {
        fibers_->Enter(&owner_, [&] {
            Log("f1");
            fibers_->Suspend(false);
            Log("f2");
        });
    });
    EXPECT_EQ(log_, "c1 h1 c2 f1 f2 c3 h2");
}

TEST_F(FibersTest, ClosingRunsSuspendedCallsToTheirEnd) {
    fibers_->Enter(&owner_, [&] {
        Log("a1");
        fibers_->Suspend(true);  // parked: only its resumption would wake it
        Log(fibers_->Suspend(false) ? "suspended" : "went on");
    });
    fibers_->Close();
    EXPECT_EQ(log_, "a1 went on");
}

}  // namespace
}  // namespace tolvane
