// Marks a function as exported from the shared library that contains it. A
// header that the library's users include too keeps the mark: only a
// definition exports, and a declaration alone changes nothing for a caller.
#pragma once

#ifdef _WIN32
#define TZ6_EXPORT __declspec(dllexport)
#else
#define TZ6_EXPORT __attribute__((visibility("default")))
#endif
