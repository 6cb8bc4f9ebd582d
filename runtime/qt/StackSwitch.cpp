#include "runtime/qt/StackSwitch.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
// tolvane_switch_stack(from, to): pushes rbp, rbx, r12–r15 and MXCSR and the x87 control
// word, stores rsp in *from, loads rsp from `to` and pops the same from there.
// tolvane_start_stack: where a prepared stack first returns to; calls r13(r12).
asm(R"(
    .text
    .globl tolvane_switch_stack
    .type tolvane_switch_stack,@function
tolvane_switch_stack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size tolvane_switch_stack,.-tolvane_switch_stack

    .globl tolvane_start_stack
    .type tolvane_start_stack,@function
tolvane_start_stack:
    endbr64
    movq %r12, %rdi
    callq *%r13
    ud2
    .size tolvane_start_stack,.-tolvane_start_stack
)");

extern "C" void tolvane_switch_stack(void** from, void* to);
extern "C" void tolvane_start_stack();
#endif

namespace tolvane {

#if defined(__x86_64__)

void PrepareStack(StackContext& context, char* bottom, std::size_t size, void (*entry)(void*), void* argument) {
    // From the saved stack pointer up: the control words, r15, r14, r13 (entry), r12
    // (argument), rbx, rbp, and the address the first switch returns to.
    const auto top = reinterpret_cast<std::uintptr_t>(bottom + size) & ~std::uintptr_t{15};
    auto* const slots = reinterpret_cast<std::uint64_t*>(top - 64);
    const std::uint32_t controlWords[2] = {0x1F80, 0x037F};  // the defaults: all exceptions masked
    std::memcpy(&slots[0], controlWords, sizeof controlWords);
    slots[1] = slots[2] = slots[5] = slots[6] = 0;
    slots[3] = reinterpret_cast<std::uint64_t>(entry);
    slots[4] = reinterpret_cast<std::uint64_t>(argument);
    slots[7] = reinterpret_cast<std::uint64_t>(&tolvane_start_stack);
    context.stackPointer = slots;
}

void SwitchStack(StackContext& from, StackContext& to) { tolvane_switch_stack(&from.stackPointer, to.stackPointer); }

#else

namespace {

void StartFromHalves(unsigned entryHigh, unsigned entryLow, unsigned argumentHigh, unsigned argumentLow) {
    const auto join = [](unsigned high, unsigned low) { return (std::uintptr_t{high} << 32) | low; };
    reinterpret_cast<void (*)(void*)>(join(entryHigh, entryLow))(
        reinterpret_cast<void*>(join(argumentHigh, argumentLow)));
}

}  // namespace

void PrepareStack(StackContext& context, char* bottom, std::size_t size, void (*entry)(void*), void* argument) {
    getcontext(&context.context);
    context.context.uc_stack.ss_sp = bottom;
    context.context.uc_stack.ss_size = size;
    context.context.uc_link = nullptr;
    const auto e = reinterpret_cast<std::uintptr_t>(entry);
    const auto a = reinterpret_cast<std::uintptr_t>(argument);
    makecontext(&context.context, reinterpret_cast<void (*)()>(&StartFromHalves), 4, static_cast<unsigned>(e >> 32),
                static_cast<unsigned>(e), static_cast<unsigned>(a >> 32), static_cast<unsigned>(a));
}

void SwitchStack(StackContext& from, StackContext& to) { swapcontext(&from.context, &to.context); }

#endif

}  // namespace tolvane
