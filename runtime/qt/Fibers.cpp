#include "runtime/qt/Fibers.h"

#include "runtime/qt/StackSwitch.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_FIBERS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_FIBERS_ASAN 1
#endif
#endif
#ifdef TOLVANE_FIBERS_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace tolvane {
namespace {

// Room for the control's calls and the handlers of their events (a modal dialog: painting,
// text shaping);
// the kernel commits only the pages a fiber touches.
#ifdef TOLVANE_FIBERS_ASAN
constexpr std::size_t kStackBytes = 8u << 20;
#else
constexpr std::size_t kStackBytes = 1u << 20;
#endif
constexpr std::size_t kGuardBytes = 4096;  // below the stack, so an overflow faults

void* MapStack() {
    void* base = mmap(nullptr, kGuardBytes + kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    mprotect(base, kGuardBytes, PROT_NONE);
    return base;
}

char* StackOf(void* base) { return static_cast<char*>(base) + kGuardBytes; }

}  // namespace

struct Fibers::Context {
    StackContext context;
    const void* stackBottom = nullptr;  // for AddressSanitizer's view of the switches
    std::size_t stackSize = 0;
};

struct Fibers::Fiber : Context {
    std::uint64_t id = 0;
    void* stack = nullptr;
    std::function<void()> work;
    const void* owner = nullptr;
    Context* returnTo = nullptr;  // where the chain goes when it suspends or ends
    int inControl = 0;            // the owner's calls running on this fiber
    std::uint64_t ticket = 0;     // counts its suspensions: a resume is for one of them
    bool suspended = false;
    bool parked = false;
    bool resumeWanted = false;  // its turn came while a later call of its owner was running
    bool inUse = false;         // from Start until its end
};

Fibers::Fibers(std::function<void(std::function<void()>)> post)
    : post_(std::move(post)), main_(std::make_unique<Context>()) {}

Fibers::~Fibers() {
    for (const auto& fiber : fibers_) munmap(fiber->stack, kGuardBytes + kStackBytes);
}

Fibers::Context& Fibers::Current() { return current_ ? *current_ : *main_; }

bool Fibers::IsTopOf(const void* owner, const Fiber& fiber) const {
    const auto found = owners_.find(owner);
    return found != owners_.end() && !found->second.empty() && found->second.back() == &fiber;
}

bool Fibers::IsTop(const Fiber& fiber) const { return IsTopOf(fiber.owner, fiber); }

void Fibers::RunInline(Fiber& fiber, const std::function<void()>& call) {
    ++fiber.inControl;
    call();
    --fiber.inControl;
}

bool Fibers::InControl() const { return current_ && current_->inControl > 0; }

// A fiber of the pool (each keeps its stack), or a new one when all are in use.
Fibers::Fiber* Fibers::Start(const void* owner, std::function<void()> work) {
    if (idle_.empty()) {
        fibers_.push_back(std::make_unique<Fiber>());
        fibers_.back()->stack = MapStack();
        idle_.push_back(fibers_.back().get());
    }
    Fiber& fiber = *idle_.back();
    idle_.pop_back();
    void* const stack = fiber.stack;
    fiber = Fiber();
    fiber.id = nextId_++;
    fiber.stack = stack;
    fiber.work = std::move(work);
    fiber.owner = owner;
    fiber.inUse = true;
#ifdef TOLVANE_FIBERS_ASAN
    // A stack used before still has the old frames' red zones.
    __asan_unpoison_memory_region(StackOf(fiber.stack), kStackBytes);
#endif
    PrepareStack(fiber.context, StackOf(fiber.stack), kStackBytes, &Fibers::Main, this);
    fiber.stackBottom = StackOf(fiber.stack);
    fiber.stackSize = kStackBytes;
    return &fiber;
}

void Fibers::Main(void* fibers) {
    auto* const self = static_cast<Fibers*>(fibers);
#ifdef TOLVANE_FIBERS_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->switchedFrom_->stackBottom, &self->switchedFrom_->stackSize);
#endif
    self->Run(*self->current_);
}

void Fibers::Run(Fiber& fiber) {
    try {
        fiber.work();
    } catch (...) {}
    fiber.work = nullptr;
    Finish(fiber);
}

// The fiber's last switch: to where it came from.
void Fibers::Finish(Fiber& fiber) {
    Leave(fiber.owner, fiber);
    Context& target = *fiber.returnTo;
    finished_ = &fiber;
    SwitchTo(target);
}

void Fibers::SwitchTo(Context& target) {
    Context& from = Current();
    current_ = &target == main_.get() ? nullptr : static_cast<Fiber*>(&target);
    switchedFrom_ = &from;
#ifdef TOLVANE_FIBERS_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(finished_ == &from ? nullptr : &fake, target.stackBottom, target.stackSize);
#endif
    SwitchStack(from.context, target.context);
#ifdef TOLVANE_FIBERS_ASAN
    __sanitizer_finish_switch_fiber(fake, &switchedFrom_->stackBottom, &switchedFrom_->stackSize);
#endif
    if (finished_ && finished_ != current_) {
        Fiber* const done = std::exchange(finished_, nullptr);
        done->inUse = false;
        idle_.push_back(done);
    }
}

void Fibers::Enter(const void* owner, std::function<void()> call) {
    Fiber* const current = current_;
    if (current && IsTopOf(owner, *current)) return RunInline(*current, call);
    if (closing_) return call();
    Fiber* const fiber = Start(owner, std::move(call));
    owners_[owner].push_back(fiber);
    fiber->inControl = 1;
    fiber->returnTo = &Current();
    const std::uint64_t id = fiber->id;
    SwitchTo(*fiber);
    // Once the call has ended, the owner's call it came during goes on now (as a nested call's
    // return would), not after the loop's next turn: the loop may be about to stop.
    if (fiber->inUse && fiber->id == id) return;
    if (const auto found = owners_.find(owner); found != owners_.end()) {
        Fiber& below = *found->second.back();
        if (below.suspended && !below.parked) ResumeNow(below);
    }
}

bool Fibers::Suspend(bool park) {
    Fiber* const fiber = current_;
    if (!fiber || closing_ || fiber->inControl == 0) return false;
    fiber->suspended = true;
    fiber->parked = park;
    ++fiber->ticket;
    if (park)
        parked_.push_back({fiber, fiber->id});
    else
        PostResume(*fiber);
    SwitchTo(*fiber->returnTo);
    fiber->suspended = fiber->parked = false;
    return true;
}

void Fibers::ResumeParked() {
    for (const auto& [fiber, id] : std::exchange(parked_, {})) {
        if (fiber->id != id || !fiber->parked) continue;
        fiber->parked = false;
        PostResume(*fiber);
    }
}

void Fibers::PostResume(Fiber& fiber) {
    if (closing_) return;
    post_([weak = weak_from_this(), fiber = &fiber, id = fiber.id, ticket = fiber.ticket] {
        if (const auto self = weak.lock()) self->Resume(*fiber, id, ticket);
    });
}

// Fibers stay in the pool as long as this object, so a queued resumption can name one.
void Fibers::Resume(Fiber& fiber, std::uint64_t id, std::uint64_t ticket) {
    if (fiber.id != id || !fiber.suspended || fiber.ticket != ticket) return;
    if (!IsTop(fiber)) {
        fiber.resumeWanted = true;
        return;
    }
    ResumeNow(fiber);
}

void Fibers::ResumeNow(Fiber& fiber) {
    fiber.resumeWanted = false;
    ++fiber.ticket;
    fiber.returnTo = &Current();
    SwitchTo(fiber);
}

// A fiber left its owner's calls: the one below may now take the turn it was given.
void Fibers::Leave(const void* owner, Fiber& fiber) {
    const auto found = owners_.find(owner);
    if (found == owners_.end()) return;
    auto& stack = found->second;
    if (const auto at = std::find(stack.rbegin(), stack.rend(), &fiber); at != stack.rend())
        stack.erase(std::next(at).base());
    if (stack.empty()) {
        owners_.erase(found);
        return;
    }
    Fiber& top = *stack.back();
    if (top.suspended && top.resumeWanted) {
        top.resumeWanted = false;
        PostResume(top);
    }
}

// Every suspended fiber runs on, newest of its owner first; its yields now return at once.
void Fibers::Close() {
    closing_ = true;
    for (bool ran = true; ran;) {
        ran = false;
        for (const auto& fiber : fibers_) {
            if (!fiber->suspended || !IsTop(*fiber)) continue;
            ResumeNow(*fiber);
            ran = true;
            break;
        }
    }
    post_ = nullptr;
}

}  // namespace tolvane
