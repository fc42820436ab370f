#pragma once
/* Streaming XXH3-128, compiled from the installed xxhash.h once per instruction set
 * (xxh3_kernel.c): "base" for any processor of the architecture, "avx2" on x86-64 only.
 * Debian's libxxhash is built for the baseline processor alone, which leaves XXH3 at well
 * under half the speed the machine allows; digest.cpp picks the set at run time. A state
 * made by one set must only be given to the functions of that set. Any thread; a state
 * belongs to one thread at a time, and create gives NULL when no memory is left. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DORVANE_XXH3_DECLARE(set)                                                      \
  void* dorvane_xxh3_##set##_create(void); /* a fresh, reset state, or NULL */         \
  void dorvane_xxh3_##set##_release(void* state);                                      \
  void dorvane_xxh3_##set##_update(void* state, const void* data, size_t n);           \
  /* The digest so far in its canonical form (big-endian high half, then low half). */ \
  void dorvane_xxh3_##set##_digest(const void* state, unsigned char out[16]);

DORVANE_XXH3_DECLARE(base)
#if defined(DORVANE_XXH3_AVX2)
DORVANE_XXH3_DECLARE(avx2)
#endif

#undef DORVANE_XXH3_DECLARE

#ifdef __cplusplus
}
#endif
