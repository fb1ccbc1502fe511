#pragma once
// Symbol visibility of the SDK's shared libraries.
//
// Every library is built with hidden visibility; only what carries
// KAV_EXPORT (public classes and free functions of the installed headers)
// is reachable by applications. Internals stay private to their library,
// so they can change without breaking programs built against the SDK.
#if defined(__GNUC__) || defined(__clang__)
#define KAV_EXPORT __attribute__((visibility("default")))
#else
#define KAV_EXPORT
#endif
