/*
 * Decodes a PPMd member by feeding libarchive a tiny one-member zip stream: a local header built
 * from the directory's values, then the raw compressed bytes. The constructor only builds the
 * header; init() opens the library, starts the stream and parses that header, and must succeed
 * before read() is called. From then on libarchive pulls its input through feed() whenever a call
 * needs more. The library's function table is loaded once and shared by all readers.
 */
#include "archive/zip_ppmd.h"

#include <archive.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "archive/zip_format.h"
#include "core/shared_library.h"

namespace dorvane::archive {
namespace {

using namespace zip;

// The version of the format the made-up header says is needed: 6.3.
constexpr std::uint16_t kPpmdVersionNeeded = 63;
// How much of the raw member is handed to libarchive at a time.
constexpr std::size_t kFeedChunk = 65536;

// libarchive, opened on the first PPMd member: no other archive needs it.
struct Libarchive {
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_support_format_zip_streamable) support_zip = nullptr;
  decltype(&archive_read_open) read_open = nullptr;
  decltype(&archive_read_next_header) next_header = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
};

Result<Libarchive> load_libarchive() {
  auto lib = SharedLibrary::open("libarchive.so.13");
  if (!lib) return fail(std::move(lib.error()));
  Libarchive a;
  // The whole list is evaluated before the loop starts, so every symbol is looked up and the first
  // failure in list order is the one reported.
  for (Status st : {lib->bind("archive_read_new", a.read_new), lib->bind("archive_read_free", a.read_free),
                    lib->bind("archive_read_support_format_zip_streamable", a.support_zip),
                    lib->bind("archive_read_open", a.read_open), lib->bind("archive_read_next_header", a.next_header),
                    lib->bind("archive_read_data", a.read_data), lib->bind("archive_error_string", a.error_string)}) {
    if (!st) return fail(std::move(st.error()));
  }
  return a;
}

const Result<Libarchive>& libarchive() {
  // A function-local static is initialised once even with several threads calling. A failed load
  // is kept too: later calls return the same error and do not try again.
  static const Result<Libarchive> a = load_libarchive();
  return a;
}

// PPMd members: no system codec library but libarchive decodes them, so the raw member is
// handed to its streaming zip reader behind a made-up local header.
class PpmdReader final : public ByteReader {
 public:
  PpmdReader(std::unique_ptr<ByteReader> raw, const ZipMember& m) : m_raw(std::move(raw)) {
    char h[local_header::kSize + 1]{};  // the header and a one-letter name
    auto put16 = [&](int at, std::uint16_t v) {
      h[at] = static_cast<char>(v & 0xff);
      h[at + 1] = static_cast<char>(v >> 8);
    };
    // Zip fields are little-endian, so the low half goes first: 0x04034b50 is stored as 50 4b 03
    // 04.
    auto put32 = [&](int at, std::uint32_t v) {
      put16(at, static_cast<std::uint16_t>(v & 0xffff));
      put16(at + 2, static_cast<std::uint16_t>(v >> 16));
    };
    put32(0, kLocalSig);
    put16(local_header::kVersionNeeded, kPpmdVersionNeeded);
    // With no flag bits set, the sizes and the CRC are read from this header and not from a data
    // descriptor after the data.
    put16(local_header::kFlags, 0);
    put16(local_header::kMethod, method::kPpmd);
    put32(local_header::kCrc32, m.crc32);
    // The clamp keeps the cast from dropping high bits. A size of 0xffffffff or more also sets
    // m_raw_size_too_big, so init() refuses the member before this header is used.
    put32(local_header::kCompressedSize,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(m.compressed_size, kZip64Marker32)));
    put32(local_header::kUncompressedSize,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(m.uncompressed_size, kZip64Marker32)));
    put16(local_header::kNameLength, 1);
    h[local_header::kSize] = 'x';
    m_head.assign(h, sizeof h);
    m_raw_size_too_big = m.compressed_size >= kZip64Marker32 || m.uncompressed_size >= kZip64Marker32;
    m_buf = std::make_unique<char[]>(kFeedChunk);
  }
  ~PpmdReader() override {
    // m_ar is set only after the library has loaded, so the table can be used here. This also
    // frees the handle when init() failed half way.
    if (m_ar != nullptr) libarchive()->read_free(m_ar);
  }
  Status init() {
    if (m_raw_size_too_big) return fail("unsupported Zip archive: PPMd member too large");
    const Result<Libarchive>& lib = libarchive();
    if (!lib) return fail(fmt::format("cannot set up the PPMd decoder: {}", lib.error()));
    m_ar = lib->read_new();
    if (m_ar == nullptr) return fail("cannot set up the PPMd decoder");
    lib->support_zip(m_ar);
    // libarchive keeps this pointer for its callbacks, so the reader must stay at one address; it
    // lives on the heap and only the owning pointer is moved.
    if (lib->read_open(m_ar, this, nullptr, &PpmdReader::feed, nullptr) != ARCHIVE_OK) return fail(error_text());
    archive_entry* e = nullptr;
    if (lib->next_header(m_ar, &e) != ARCHIVE_OK) return fail(error_text());
    return {};
  }
  Result<std::size_t> read(char* buf, std::size_t len) override {
    // Returns 0 at the end of the member's data; negative values are libarchive's error codes.
    la_ssize_t n = libarchive()->read_data(m_ar, buf, len);
    if (n < 0) return fail(error_text());
    return static_cast<std::size_t>(n);
  }

 private:
  std::string error_text() {
    // A failure of the raw stream comes first and goes out unchanged, since libarchive would only
    // see that its callback failed.
    if (!m_feed_error.empty()) return m_feed_error;
    const char* s = m_ar ? libarchive()->error_string(m_ar) : nullptr;
    return fmt::format("invalid PPMd data: {}", s ? s : "decoder error");
  }
  // Supplies libarchive's input: the header on the first call, then up to 65536 raw bytes per
  // call. The memory handed out must stay valid until the next call, so both buffers are members.
  // Returning 0 signals the end of input and -1 an error.
  static la_ssize_t feed(struct archive*, void* self_, const void** out) {
    auto* self = static_cast<PpmdReader*>(self_);
    if (!self->m_head_sent) {
      self->m_head_sent = true;
      *out = self->m_head.data();
      return static_cast<la_ssize_t>(self->m_head.size());
    }
    auto got = self->m_raw->read(self->m_buf.get(), kFeedChunk);
    if (!got) {
      self->m_feed_error = got.error();
      return -1;
    }
    *out = self->m_buf.get();
    return static_cast<la_ssize_t>(*got);
  }
  std::unique_ptr<ByteReader> m_raw;
  std::string m_head, m_feed_error;
  std::unique_ptr<char[]> m_buf;
  struct archive* m_ar = nullptr;
  bool m_head_sent = false, m_raw_size_too_big = false;
};

}  // namespace

Result<std::unique_ptr<ByteReader>> ppmd_member_reader(std::unique_ptr<ByteReader> raw, const ZipMember& m) {
  auto p = std::make_unique<PpmdReader>(std::move(raw), m);
  if (auto st = p->init(); !st) return fail(st.error());
  return std::unique_ptr<ByteReader>(std::move(p));
}

}  // namespace dorvane::archive
