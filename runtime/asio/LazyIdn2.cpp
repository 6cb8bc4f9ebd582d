/*
 * Converts a domain through function pointers that the first call looks up in libidn2 at run time
 * and later calls share.
 */
#include "runtime/asio/LazyIdn2.h"

#include <dlfcn.h>
#include <idn2.h>

namespace tolvane {
namespace {

struct Idn2 {
    decltype(&idn2_to_ascii_8z) toAscii = nullptr;
    decltype(&idn2_free) release = nullptr;
};

const Idn2& Library() {
    // Initialized once, even with concurrent first calls; a failed load is kept too and not tried
    // again.
    static const Idn2 library = [] {
        Idn2 loaded;
        void* handle = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return loaded;
        loaded.toAscii = reinterpret_cast<decltype(loaded.toAscii)>(dlsym(handle, "idn2_to_ascii_8z"));
        loaded.release = reinterpret_cast<decltype(loaded.release)>(dlsym(handle, "idn2_free"));
        // Both functions or neither, so callers need to test only toAscii.
        return loaded.toAscii && loaded.release ? loaded : Idn2{};
    }();
    return library;
}

}  // namespace

std::optional<std::string> Idn2ToAscii(const std::string& domain) {
    const Idn2& idn2 = Library();
    char* ascii = nullptr;
    if (!idn2.toAscii || idn2.toAscii(domain.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
        return std::nullopt;
    std::string result(ascii);
    // The library allocated this text, so its own function frees it, once copied.
    idn2.release(ascii);
    return result;
}

}  // namespace tolvane
