// smtpsend loads OpenSSL on its first call into it, not at start-up: loading libssl and
// libcrypto costs more than the rest of a plain send's process (1.5 ms of 2.7 for
// --version here), and only TLS and DKIM need them. Each function of OpenSslFunctions.h
// gets a stub that jumps through its slot; an empty slot goes to the resolver, which
// loads libssl.so.3 (and with it libcrypto.so.3), fills the slot and goes on into the
// function with the caller's arguments untouched. None of these functions takes a
// floating-point or variable argument list, so the six integer argument registers (and
// %rax) are all a call needs kept. x86-64 Linux only; elsewhere smtpsend links OpenSSL.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "cli/OpenSslFunctions.h"

extern "C" {
#define TOLVANE_SLOT(name) __attribute__((visibility("hidden"))) void* tolvane_slot_##name = nullptr;
TOLVANE_OPENSSL_FUNCTIONS(TOLVANE_SLOT)
#undef TOLVANE_SLOT
}

#define TOLVANE_STUB(name)                                           \
    asm(".text\n.globl " #name "\n.type " #name ",@function\n" #name \
        ":\n"                                                        \
        "    movq tolvane_slot_" #name                               \
        "(%rip), %r11\n"                                             \
        "    testq %r11, %r11\n"                                     \
        "    jz 1f\n"                                                \
        "    jmp *%r11\n"                                            \
        "1:  leaq tolvane_slot_" #name                               \
        "(%rip), %r11\n"                                             \
        "    jmp tolvane_openssl_resolve_stub\n"                     \
        ".size " #name ", .-" #name "\n");
TOLVANE_OPENSSL_FUNCTIONS(TOLVANE_STUB)
#undef TOLVANE_STUB

// %r11: the slot. Seven pushes keep the stack 16-byte aligned for the call.
asm(".text\n"
    "tolvane_openssl_resolve_stub:\n"
    "    pushq %rdi\n    pushq %rsi\n    pushq %rdx\n    pushq %rcx\n    pushq %r8\n    pushq %r9\n    pushq %rax\n"
    "    movq %r11, %rdi\n"
    "    call tolvane_openssl_resolve\n"
    "    movq %rax, %r11\n"
    "    popq %rax\n    popq %r9\n    popq %r8\n    popq %rcx\n    popq %rdx\n    popq %rsi\n    popq %rdi\n"
    "    jmp *%r11\n");

namespace {

struct Function {
    void** slot;
    const char* name;
};

#define TOLVANE_ROW(name) {&tolvane_slot_##name, #name},
constexpr Function kFunctions[] = {TOLVANE_OPENSSL_FUNCTIONS(TOLVANE_ROW)};
#undef TOLVANE_ROW

void* library = nullptr;

void Nothing() {}

[[noreturn]] void Unavailable(const char* what) {
    std::fprintf(stderr, "smtpsend: TLS and DKIM are not available: %s\n", what);
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

extern "C" __attribute__((visibility("hidden"), used)) void* tolvane_openssl_resolve(void** slot) {
    const Function* function = nullptr;
    for (const Function& row : kFunctions)
        if (row.slot == slot) function = &row;
    if (!function) Unavailable("an OpenSSL function without its name");
    // Asio unloads OpenSSL's configuration modules at exit: nothing to do if it never loaded.
    if (!library && slot == &tolvane_slot_CONF_modules_unload) return reinterpret_cast<void*>(&Nothing);
    if (!library) library = dlopen("libssl.so.3", RTLD_NOW | RTLD_GLOBAL);
    if (!library) Unavailable(dlerror());
    void* const address = dlsym(library, function->name);
    if (!address) Unavailable(dlerror());
    __atomic_store_n(slot, address, __ATOMIC_RELEASE);
    return address;
}
