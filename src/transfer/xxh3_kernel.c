/* Streaming XXH3-128 with every xxHash function inlined into this file. The file is
 * compiled once per instruction set; XXH3_KERNEL_SET names the set ("base" or "avx2") and
 * the compiler flags of that build choose xxHash's vector code. */
#include <string.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "transfer/xxh3_kernel.h"

#ifndef XXH3_KERNEL_SET
#error "XXH3_KERNEL_SET must name the instruction set of this build"
#endif

#define KERNEL_FN_(set, name) dorvane_xxh3_##set##_##name
#define KERNEL_FN(set, name) KERNEL_FN_(set, name)

void* KERNEL_FN(XXH3_KERNEL_SET, create)(void) {
  XXH3_state_t* s = XXH3_createState();
  if (s) XXH3_128bits_reset(s);
  return s;
}

void KERNEL_FN(XXH3_KERNEL_SET, release)(void* state) { XXH3_freeState((XXH3_state_t*)state); }

void KERNEL_FN(XXH3_KERNEL_SET, update)(void* state, const void* data, size_t n) {
  XXH3_128bits_update((XXH3_state_t*)state, data, n);
}

void KERNEL_FN(XXH3_KERNEL_SET, digest)(const void* state, unsigned char out[16]) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits_digest((const XXH3_state_t*)state));
  memcpy(out, c.digest, sizeof c.digest);
}
