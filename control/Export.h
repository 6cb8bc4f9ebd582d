#pragma once
// Marks what the shared libraries export; everything else in them stays hidden.
#if defined(TOLVANE_SMTP_STATIC)
#define TOLVANE_SMTP_API
#else
#define TOLVANE_SMTP_API __attribute__((visibility("default")))
#endif
