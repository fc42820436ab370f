#pragma once
// The record signatures of the zip format, shared by the reader and the writer.
// Constants only; any thread.
#include <cstdint>

namespace dorvane::archive::zip {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;

}  // namespace dorvane::archive::zip
