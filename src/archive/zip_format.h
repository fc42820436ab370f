#pragma once
// The layout of the zip format, shared by the reader and the writer: record signatures,
// where each field sits in the fixed part of a record, the compression method numbers,
// and the little-endian field readers. Constants and pure functions only: usable from any
// thread, and nothing here fails (a malformed extra field simply ends the walk over them).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dorvane::archive::zip {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;

// A 32-bit size or offset (or a 16-bit disk number) of all ones: the real value is in the
// ZIP64 extra field or the ZIP64 end record.
constexpr std::uint32_t kZip64Marker32 = 0xffffffffu;
constexpr std::uint16_t kZip64Marker16 = 0xffffu;

// The end of central directory record: its fixed part, then a comment of up to 65,535
// bytes, so it starts somewhere in the file's last kSize + kMaxComment bytes.
namespace eocd {
constexpr std::size_t kSize = 22;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kDisk = 4;
constexpr std::size_t kCentralDisk = 6;
constexpr std::size_t kEntries = 10;  // on all disks
constexpr std::size_t kCentralSize = 12;
constexpr std::size_t kCentralOffset = 16;
constexpr std::size_t kCommentLength = 20;
}  // namespace eocd

// The ZIP64 end of central directory locator, just before the end record.
namespace eocd64_locator {
constexpr std::size_t kSize = 20;
constexpr std::size_t kEnd64Offset = 8;
}  // namespace eocd64_locator

// The fixed part of the ZIP64 end of central directory record.
namespace eocd64 {
constexpr std::size_t kSize = 56;
constexpr std::size_t kDisk = 16;
constexpr std::size_t kCentralDisk = 20;
constexpr std::size_t kEntries = 32;  // on all disks
constexpr std::size_t kCentralSize = 40;
constexpr std::size_t kCentralOffset = 48;
}  // namespace eocd64

// The fixed part of a central directory record; the name, extra field and comment follow.
namespace central {
constexpr std::size_t kSize = 46;
constexpr std::size_t kVersionMadeBy = 4;
constexpr std::size_t kFlags = 8;
constexpr std::size_t kMethod = 10;
constexpr std::size_t kTime = 12;
constexpr std::size_t kDate = 14;
constexpr std::size_t kCrc32 = 16;
constexpr std::size_t kCompressedSize = 20;
constexpr std::size_t kUncompressedSize = 24;
constexpr std::size_t kNameLength = 28;
constexpr std::size_t kExtraLength = 30;
constexpr std::size_t kCommentLength = 32;
constexpr std::size_t kDiskStart = 34;
constexpr std::size_t kExternalAttributes = 38;
constexpr std::size_t kLocalHeaderOffset = 42;
}  // namespace central

// The fixed part of a local file header; the name and extra field follow, then the data.
namespace local_header {
constexpr std::size_t kSize = 30;
constexpr std::size_t kVersionNeeded = 4;
constexpr std::size_t kFlags = 6;
constexpr std::size_t kMethod = 8;
constexpr std::size_t kCrc32 = 14;
constexpr std::size_t kCompressedSize = 18;
constexpr std::size_t kUncompressedSize = 22;
constexpr std::size_t kNameLength = 26;
constexpr std::size_t kExtraLength = 28;
}  // namespace local_header

// Compression method numbers.
namespace method {
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDeflate64 = 9;
constexpr std::uint16_t kBzip2 = 12;
constexpr std::uint16_t kLzma = 14;
constexpr std::uint16_t kZstd = 93;
constexpr std::uint16_t kXz = 95;
constexpr std::uint16_t kPpmd = 98;
}  // namespace method

// General purpose flag bits.
constexpr std::uint16_t kFlagEncrypted = 1;

// Extra field ids, and the size of an extra field's own header (id and length).
constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraUnicodePath = 0x7075;
constexpr std::size_t kExtraHeaderSize = 4;

inline std::uint16_t le16(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
inline std::uint32_t le32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) |
         (static_cast<std::uint32_t>(u[2]) << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}
inline std::uint64_t le64(const char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Calls fn(id, data) for each well-formed extra field; stops at a malformed one.
template <class Fn>
void each_extra(std::string_view extra, Fn&& fn) {
  while (extra.size() >= kExtraHeaderSize) {
    std::uint16_t id = le16(extra.data());
    std::uint16_t n = le16(extra.data() + 2);
    if (extra.size() - kExtraHeaderSize < n) return;
    fn(id, extra.substr(kExtraHeaderSize, n));
    extra.remove_prefix(kExtraHeaderSize + std::size_t{n});
  }
}

}  // namespace dorvane::archive::zip
