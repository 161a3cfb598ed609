#pragma once

// FTOK_EXPORT marks the classes and functions that make up the libraries'
// interface. The libraries are compiled with hidden visibility, so a shared
// build exports these alone; a static build (FTOK_STATIC, set by the build
// and passed on to its users) marks nothing, so a program or module that
// links it statically exports none of it either.
#if defined(FTOK_STATIC)
#define FTOK_EXPORT
#else
#define FTOK_EXPORT __attribute__((visibility("default")))
#endif
