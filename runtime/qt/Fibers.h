#pragma once
// The fibers on which QtHost runs the control's calls, so that a yield returns to the
// application's event loop instead of nesting one: the yielding fiber is suspended and
// resumed from queued work. Not part of the installed interface.
//
// - A call from outside into a control (Enter) runs on a fiber of its own unless it comes
//   from that control's own call; it returns to its caller when it ends or first yields.
// - A control's calls keep the order nesting gave them: a fiber resumes only when every
//   call entered after it (a socket event during its yield) has ended.
// - An event handler runs on a fiber of its own while its control's fiber waits for it.
//   When the handler runs an event loop of its own (a modal dialog), the control goes on
//   as if the handler had returned, from that loop (LoopTurns tells that a loop starts
//   taking events).
// - Closing finishes every suspended fiber at once: its yields then return at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <vector>

namespace tolvane {

class Fibers : public std::enable_shared_from_this<Fibers> {
public:
    // `post` queues work for a later turn of the loop.
    explicit Fibers(std::function<void(std::function<void()>)> post);
    ~Fibers();
    Fibers(const Fibers&) = delete;
    Fibers& operator=(const Fibers&) = delete;

    void Enter(const void* owner, std::function<void()> call);
    void Raise(std::function<void()> event);
    void LoopTurns();
    // Suspends the running fiber until the loop resumes it: at its next turn, or when parked,
    // once ResumeParked is called. False when nothing runs on a fiber (or after Close).
    bool Suspend(bool park);
    void ResumeParked();
    // A control's call is running (not the loop, nor a handler's own loop).
    bool InControl() const;
    void Close();

private:
    struct Context;
    struct Fiber;

    Fiber& Make(bool handler);
    Fiber* Start(const void* owner, std::function<void()> work);
    static void Main(void* fibers);
    static void HandlerMain(void* fibers);
    void Finish(Fiber& fiber);
    void SwitchTo(Context& target);
    void Resume(Fiber& fiber, std::uint64_t id, std::uint64_t ticket);
    void ResumeNow(Fiber& fiber);
    void PostResume(Fiber& fiber);
    void Leave(const void* owner, Fiber& fiber);
    static void RunInline(Fiber& fiber, const std::function<void()>& call);
    bool IsTopOf(const void* owner, const Fiber& fiber) const;
    bool IsTop(const Fiber& fiber) const;
    Context& Current();
    static Fiber& Root(Fiber& fiber);
    static bool RunsOn(const Fiber& fiber);

    std::function<void(std::function<void()>)> post_;
    std::unique_ptr<Context> main_;
    Fiber* current_ = nullptr;   // none: the loop's own stack
    Fiber* finished_ = nullptr;  // freed by whoever runs next
    Context* switchedFrom_ = nullptr;
    std::vector<std::unique_ptr<Fiber>> fibers_;         // the pool
    std::vector<Fiber*> idle_[2];                        // control fibers, handler fibers
    std::map<const void*, std::vector<Fiber*>> owners_;  // the fibers inside each owner's calls, in order
    std::vector<std::pair<Fiber*, std::uint64_t>> parked_;
    std::uint64_t nextId_ = 1;
    bool closing_ = false;
};

}  // namespace tolvane
