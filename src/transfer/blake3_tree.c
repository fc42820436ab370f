#include "transfer/blake3_tree.h"

#include <string.h>

#include "blake3_impl.h"

/* Full chunks are hashed this many at a time with the library's many-input kernel, and
 * their chaining values joined in a buffer on the stack (8 KiB); a larger subtree is split
 * in halves first. */
#define WIDE_CHUNKS 256

void dorvane_b3_detect(void) { (void)blake3_simd_degree(); }

static void store_cv(const uint32_t cv[8], uint8_t out[DORVANE_B3_CV]) {
  for (int i = 0; i < 8; ++i) {
    out[4 * i + 0] = (uint8_t)(cv[i] >> 0);
    out[4 * i + 1] = (uint8_t)(cv[i] >> 8);
    out[4 * i + 2] = (uint8_t)(cv[i] >> 16);
    out[4 * i + 3] = (uint8_t)(cv[i] >> 24);
  }
}

/* One chunk of 1 to 1024 bytes, block by block; the last block is padded with zeros and
 * carries its true length. */
static void chunk_cv(const uint8_t* input, size_t len, uint64_t counter, uint8_t out[DORVANE_B3_CV]) {
  uint32_t cv[8];
  memcpy(cv, IV, sizeof cv);
  const size_t blocks = len == 0 ? 1 : (len + BLAKE3_BLOCK_LEN - 1) / BLAKE3_BLOCK_LEN;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t block[BLAKE3_BLOCK_LEN] = {0};
    const size_t off = b * BLAKE3_BLOCK_LEN;
    const size_t n = len - off < BLAKE3_BLOCK_LEN ? len - off : BLAKE3_BLOCK_LEN;
    memcpy(block, input + off, n);
    uint8_t flags = 0;
    if (b == 0) flags |= CHUNK_START;
    if (b == blocks - 1) flags |= CHUNK_END;
    blake3_compress_in_place(cv, block, (uint8_t)n, counter, flags);
  }
  store_cv(cv, out);
}

void dorvane_b3_parent(const uint8_t left[DORVANE_B3_CV], const uint8_t right[DORVANE_B3_CV], bool root,
                       uint8_t out[DORVANE_B3_CV]) {
  uint8_t block[BLAKE3_BLOCK_LEN];
  memcpy(block, left, DORVANE_B3_CV);
  memcpy(block + DORVANE_B3_CV, right, DORVANE_B3_CV);
  uint32_t cv[8];
  memcpy(cv, IV, sizeof cv);
  /* The root's first output block is its compression at counter 0, of which the first
   * eight words are exactly what a chaining value keeps. */
  blake3_compress_in_place(cv, block, BLAKE3_BLOCK_LEN, 0, (uint8_t)(PARENT | (root ? ROOT : 0)));
  store_cv(cv, out);
}

/* 2^k full chunks (1 <= 2^k <= WIDE_CHUNKS): every chunk at once, then every level of
 * parents at once, each level into the other buffer. */
static void wide_cv(const uint8_t* input, size_t chunks, uint64_t counter, uint8_t out[DORVANE_B3_CV]) {
  if (chunks == 1) {
    chunk_cv(input, DORVANE_B3_CHUNK, counter, out);
    return;
  }
  const uint8_t* inputs[WIDE_CHUNKS] = {0};
  uint8_t a[WIDE_CHUNKS * DORVANE_B3_CV];
  uint8_t b[WIDE_CHUNKS / 2 * DORVANE_B3_CV];
  for (size_t i = 0; i < chunks; ++i) inputs[i] = input + i * DORVANE_B3_CHUNK;
  blake3_hash_many(inputs, chunks, DORVANE_B3_CHUNK / BLAKE3_BLOCK_LEN, IV, counter, true, 0, CHUNK_START, CHUNK_END,
                   a);
  uint8_t* from = a;
  uint8_t* to = b;
  for (size_t n = chunks; n > 2; n /= 2) {
    for (size_t i = 0; i < n / 2; ++i) inputs[i] = from + i * 2 * DORVANE_B3_CV;
    blake3_hash_many(inputs, n / 2, 1, IV, 0, false, PARENT, 0, 0, to);
    uint8_t* t = from;
    from = to;
    to = t;
  }
  dorvane_b3_parent(from, from + DORVANE_B3_CV, false, out);
}

/* 2^k full chunks, any k. */
static void full_cv(const uint8_t* input, size_t chunks, uint64_t counter, uint8_t out[DORVANE_B3_CV]) {
  if (chunks <= WIDE_CHUNKS) {
    wide_cv(input, chunks, counter, out);
    return;
  }
  const size_t half = chunks / 2;
  uint8_t left[DORVANE_B3_CV], right[DORVANE_B3_CV];
  full_cv(input, half, counter, left);
  full_cv(input + half * DORVANE_B3_CHUNK, half, counter + half, right);
  dorvane_b3_parent(left, right, false, out);
}

void dorvane_b3_subtree_cv(const uint8_t* input, size_t len, uint64_t chunk_counter, uint8_t out[DORVANE_B3_CV]) {
  if (len <= DORVANE_B3_CHUNK) {
    chunk_cv(input, len, chunk_counter, out);
    return;
  }
  const uint64_t chunks = len / DORVANE_B3_CHUNK;
  if (len % DORVANE_B3_CHUNK == 0 && (chunks & (chunks - 1)) == 0) {
    full_cv(input, (size_t)chunks, chunk_counter, out);
    return;
  }
  /* The left child holds the largest power of two of full chunks that leaves at least one
   * byte to the right. */
  const size_t left_chunks = (size_t)round_down_to_power_of_2((len - 1) / DORVANE_B3_CHUNK);
  const size_t left_len = left_chunks * DORVANE_B3_CHUNK;
  uint8_t left[DORVANE_B3_CV], right[DORVANE_B3_CV];
  full_cv(input, left_chunks, chunk_counter, left);
  dorvane_b3_subtree_cv(input + left_len, len - left_len, chunk_counter + left_chunks, right);
  dorvane_b3_parent(left, right, false, out);
}
