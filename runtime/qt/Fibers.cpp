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

// A control's calls need little room; a handler runs the application's own code (a modal
// dialog: painting, text shaping), so it gets what a main thread gets. The kernel commits
// only the pages a fiber touches.
#ifdef TOLVANE_FIBERS_ASAN
constexpr std::size_t kControlStackBytes = 8u << 20;
#else
constexpr std::size_t kControlStackBytes = 1u << 20;
#endif
constexpr std::size_t kHandlerStackBytes = 8u << 20;
constexpr std::size_t kGuardBytes = 4096;  // below the stack, so an overflow faults

void* MapStack(std::size_t bytes) {
    void* base =
        mmap(nullptr, kGuardBytes + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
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
    std::size_t stackBytes = 0;
    std::function<void()> work;
    const void* owner = nullptr;
    Fiber* raisedBy = nullptr;    // a handler's: the fiber waiting for it to return
    Context* returnTo = nullptr;  // where the chain goes when it suspends or ends
    int inControl = 0;            // the owner's calls running on this fiber
    std::uint64_t ticket = 0;     // counts its suspensions: a resume is for one of them
    bool handler = false;
    bool suspended = false;
    bool parked = false;
    bool resumeWanted = false;  // its turn came while a later call of its owner was running
    bool inUse = false;         // from Start until its end
};

Fibers::Fibers(std::function<void(std::function<void()>)> post)
    : post_(std::move(post)), main_(std::make_unique<Context>()) {}

Fibers::~Fibers() {
    for (const auto& fiber : fibers_) munmap(fiber->stack, kGuardBytes + fiber->stackBytes);
}

Fibers::Context& Fibers::Current() { return current_ ? *current_ : *main_; }

Fibers::Fiber& Fibers::Root(Fiber& fiber) {
    Fiber* root = &fiber;
    while (root->raisedBy) root = root->raisedBy;
    return *root;
}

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

// Whether the code asking runs on `fiber`'s stack (and not deeper, on a fiber of another
// host that `fiber` called into).
bool Fibers::RunsOn(const Fiber& fiber) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto bottom = reinterpret_cast<std::uintptr_t>(StackOf(fiber.stack));
    return here >= bottom && here < bottom + fiber.stackBytes;
}

Fibers::Fiber& Fibers::Make(bool handler) {
    Fiber& made = *fibers_.emplace_back(std::make_unique<Fiber>());
    made.handler = handler;
    made.stackBytes = handler ? kHandlerStackBytes : kControlStackBytes;
    made.stack = MapStack(made.stackBytes);
    made.stackBottom = StackOf(made.stack);
    made.stackSize = made.stackBytes;
    return made;
}

// A control fiber of the pool (each keeps its stack), or a new one when all are in use.
Fibers::Fiber* Fibers::Start(const void* owner, std::function<void()> work) {
    if (idle_[0].empty()) idle_[0].push_back(&Make(false));
    Fiber& fiber = *idle_[0].back();
    idle_[0].pop_back();
    fiber.id = nextId_++;
    fiber.work = std::move(work);
    fiber.owner = owner;
    fiber.raisedBy = nullptr;
    fiber.inUse = true;
#ifdef TOLVANE_FIBERS_ASAN
    // A stack used before still has the old frames' red zones.
    __asan_unpoison_memory_region(StackOf(fiber.stack), fiber.stackBytes);
#endif
    PrepareStack(fiber.context, StackOf(fiber.stack), fiber.stackBytes, &Fibers::Main, this);
    return &fiber;
}

void Fibers::Main(void* fibers) {
    auto* const self = static_cast<Fibers*>(fibers);
#ifdef TOLVANE_FIBERS_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->switchedFrom_->stackBottom, &self->switchedFrom_->stackSize);
#endif
    Fiber& fiber = *self->current_;
    try {
        fiber.work();
    } catch (...) {}
    fiber.work = nullptr;
    self->Finish(fiber);
}

// The fiber's last switch: to where its chain goes.
void Fibers::Finish(Fiber& fiber) {
    Leave(fiber.owner, fiber);
    Context& target = *fiber.returnTo;
    finished_ = &fiber;
    SwitchTo(target);
}

// A handler fiber never ends: it runs one event after another, each raised from a fiber
// that takes it from the pool, and goes back to the pool between them, so raising an event
// costs two switches.
void Fibers::HandlerMain(void* fibers) {
    auto* const self = static_cast<Fibers*>(fibers);
#ifdef TOLVANE_FIBERS_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->switchedFrom_->stackBottom, &self->switchedFrom_->stackSize);
#endif
    for (Fiber* handler = self->current_;;) {
        try {
            handler->work();
        } catch (...) {}
        handler->work = nullptr;
        Context& target = handler->raisedBy ? *handler->raisedBy : *handler->returnTo;
        handler->raisedBy = nullptr;
        handler->returnTo = nullptr;
        self->idle_[1].push_back(handler);
        self->SwitchTo(target);
    }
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
        idle_[0].push_back(done);
    }
}

void Fibers::Enter(const void* owner, std::function<void()> call) {
    Fiber* const current = current_;
    if (current && IsTopOf(owner, *current)) return RunInline(*current, call);
    if (current && current->raisedBy && current->owner == owner && RunsOn(*current)) {
        // A handler calling back into the control whose event it handles, which waits for it.
        owners_[owner].push_back(current);
        RunInline(*current, call);
        Leave(owner, *current);
        return;
    }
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

void Fibers::Raise(std::function<void()> event) {
    Fiber* const current = current_;
    if (!current || closing_) return event();
    if (idle_[1].empty()) {
        Fiber& made = Make(true);
        PrepareStack(made.context, StackOf(made.stack), made.stackBytes, &Fibers::HandlerMain, this);
        idle_[1].push_back(&made);
    }
    Fiber& handler = *idle_[1].back();
    idle_[1].pop_back();
    handler.id = nextId_++;
    handler.owner = current->owner;
    handler.raisedBy = current;
    handler.work = std::move(event);
    SwitchTo(handler);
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
    SwitchTo(*Root(*fiber).returnTo);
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
    Root(fiber).returnTo = &Current();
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

// The thread's loop is about to take its events. When that loop runs inside a handler (a
// modal dialog), the fiber waiting for the handler goes on as if it had returned; the
// handler's chain then ends where the waiting one would have gone, and the waiting one's
// yields return to the handler's loop, the innermost one.
void Fibers::LoopTurns() {
    Fiber* const handler = current_;
    if (!handler || !handler->raisedBy || handler->inControl > 0 || !RunsOn(*handler)) return;
    Fiber* const waiting = handler->raisedBy;
    if (!IsTop(*waiting)) return;
    Fiber& root = Root(*waiting);
    handler->raisedBy = nullptr;
    handler->returnTo = root.returnTo;
    root.returnTo = handler;
    SwitchTo(*waiting);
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
