#pragma once
// Switching between stacks for the Qt host's fibers. On x86-64 a switch saves the
// callee-saved registers and the floating-point control words on the stack it leaves: a
// few nanoseconds, where ucontext's swapcontext also makes two system calls for the signal
// mask (the per-line events of a send switch millions of times). Elsewhere, ucontext.
#include <cstddef>

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace tolvane {

struct StackContext {
#if defined(__x86_64__)
    void* stackPointer = nullptr;
#else
    ucontext_t context{};
#endif
};

// Makes `context` start `entry(argument)` on the stack [bottom, bottom + size) when first
// switched to; `entry` never returns.
void PrepareStack(StackContext& context, char* bottom, std::size_t size, void (*entry)(void*), void* argument);
// Saves the running stack's state in `from` and continues where `to` was saved or prepared.
void SwitchStack(StackContext& from, StackContext& to);

}  // namespace tolvane
