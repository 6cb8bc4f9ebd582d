// Compiled once per case by tests/compile/expect_failures.cmake: case 0 holds what must
// compile, every other case a mistake that must not.
#include <cstdint>
#include <string>
#include <string_view>

#include <tolvane/smtp/Variant.h>

using tolvane::Variant;

void Take(const Variant&) {}

#if TRAP == 0
void Accepted(const char* c, char* m, std::string_view v, const std::string& s, std::u8string_view u) {
    Take("text");
    Take(u8"Gr\u00FC\u00DFe");
    Take(c);
    Take(m);
    Take(v);
    Take(s);
    Take(u);
    Take(42);
    Take(std::int64_t{1} << 40);
    Take(std::uint64_t{1});
    Take(std::size_t{7});
    Take(2.5);
    Take(1.5f);
    Take(true);
    Take(tolvane::Date{});
}
#elif TRAP == 1
void Trap() { Take('c'); }
#elif TRAP == 2
void Trap() { Take(u8'c'); }
#elif TRAP == 3
void Trap() { Take(nullptr); }
#elif TRAP == 4
void Trap(const int* p) { Take(p); }
#elif TRAP == 5
void Trap() { Take(u"utf-16"); }
#elif TRAP == 6
void Trap(void* p) { Take(p); }
#elif TRAP == 7
void Trap(const wchar_t* p) { Take(p); }
#endif
