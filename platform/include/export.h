// Marks a function as exported from the shared library that contains it.
#pragma once

#ifdef _WIN32
#define TZ6_EXPORT __declspec(dllexport)
#else
#define TZ6_EXPORT __attribute__((visibility("default")))
#endif
