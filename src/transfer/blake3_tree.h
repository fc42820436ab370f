#pragma once
/* BLAKE3 taken apart along its tree, so that pieces of one input can be hashed on several
 * threads and joined after: the chaining value of a subtree, and of a parent node from its
 * two children. Built on the compression and many-input kernels of the BLAKE3 C library
 * (which picks SSE2, SSE4.1, AVX2 or AVX-512 at run time); plain, unkeyed hashing only.
 * Any thread, no shared state; nothing fails. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DORVANE_B3_CHUNK 1024
#define DORVANE_B3_CV 32

/* Has the library look up the processor's features, which it otherwise does on its first
 * hash, in whichever thread that is, writing a global that the other threads read. Called
 * once before any worker starts, it leaves them only reading. */
void dorvane_b3_detect(void);

/* The chaining value of the len bytes at input (len >= 1) as a node that is not the root,
 * the first of its chunks being chunk number chunk_counter of the whole input. The bytes
 * must form a node of the whole input's tree: either 2^k full chunks starting at a
 * multiple of 2^k, or the input's last bytes starting at a multiple of the smallest power
 * of two chunks that holds them. */
void dorvane_b3_subtree_cv(const uint8_t* input, size_t len, uint64_t chunk_counter, uint8_t out[DORVANE_B3_CV]);

/* The parent of two chaining values: its own chaining value, or with root set the first 32
 * bytes of the whole input's digest. */
void dorvane_b3_parent(const uint8_t left[DORVANE_B3_CV], const uint8_t right[DORVANE_B3_CV], bool root,
                       uint8_t out[DORVANE_B3_CV]);

#ifdef __cplusplus
}
#endif
