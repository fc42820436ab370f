#pragma once
// Decoders stacked on a ByteReader: gzip (concatenated members read as one), bzip2
// (concatenated streams as one), xz (concatenated streams, no memory limit; blocks that
// record their sizes are decoded on several threads within a share of the codec memory
// budget, codec_memory.h), zstd, and the
// raw forms that zip members use (deflate, LZMA with its zip header). Each decoder owns
// its input and belongs to one thread at a time. Damaged or truncated data is reported by
// the read that meets it, as an error text naming the format.
#include <cstdint>
#include <memory>

#include "archive/byte_stream.h"
#include "archive/kinds.h"
#include "core/result.h"

namespace dorvane::archive {

// The decompressed content of an open archive file (read through an 8 KiB buffer). Fails
// only when a decoder cannot be set up; a damaged header shows up on the first read.
Result<std::unique_ptr<ByteReader>> open_decompressor(FdHandle file, StreamCompression compression);

// The same, decoded ahead on a thread of its own into pieces of 1 MiB (at most four
// waiting), so that decoding overlaps with whatever the caller does with the bytes. For
// whole-archive passes (listing, extraction); a decoder's error reaches the caller at the
// read where the bytes before it ran out, as without the thread. Uncompressed files are
// read directly (they are skipped through by seeking).
Result<std::unique_ptr<ByteReader>> open_decompressor_ahead(FdHandle file, StreamCompression compression);

// The same decoders over any input stream.
Result<std::unique_ptr<ByteReader>> decompressing_reader(std::unique_ptr<ByteReader> in,
                                                         StreamCompression compression);

// A raw deflate stream (zip method 8); ends at the stream's final block.
Result<std::unique_ptr<ByteReader>> raw_deflate_reader(std::unique_ptr<ByteReader> in);

// A zip LZMA member (method 14): version, properties size and properties, then the raw
// stream, which ends at its end marker or after uncompressed_size bytes.
Result<std::unique_ptr<ByteReader>> zip_lzma_reader(std::unique_ptr<ByteReader> in, std::uint64_t uncompressed_size);

}  // namespace dorvane::archive
