// The Qt host's fibers with a queue of their own for the loop: the order of one control's
// calls across yields, two controls' calls side by side, and closing with calls still
// suspended.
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
    // One turn of the loop: what was queued before it.
    void Turn() {
        for (auto work = std::exchange(queue_, {}); !work.empty(); work.pop_front()) work.front()();
    }
    void Log(const std::string& step) { log_ += (log_.empty() ? "" : " ") + step; }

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
