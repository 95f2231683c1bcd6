// What the fuzz targets share: a check that aborts with its place, in every build (an assert
// would vanish with NDEBUG).
#ifndef VARNOK_FUZZ_CHECK_H
#define VARNOK_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

#endif
