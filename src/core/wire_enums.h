#pragma once
// The enumerations that cross the bridge, with their wire names. Wire names match
// exactly, letter case included.
// Constant tables, read from any thread; a wire name that is not known parses to none.
#include <array>
#include <optional>
#include <string_view>

namespace dorvane {

enum class TransferOp { Copy, Move };
enum class ConflictPolicy { Overwrite, Older, Skip, Rename, Resume };
enum class VerifyHash { Xxh3, Sha256, Blake3 };
enum class PackFormat { Zip, TarGz, TarXz, TarZst, SevenZip };

template <class E, size_t N>
struct WireNames {
  std::array<std::pair<E, std::string_view>, N> names;

  std::optional<E> parse(std::string_view s) const {
    for (const auto& [value, name] : names)
      if (name == s) return value;
    return std::nullopt;
  }
  std::string_view name(E value) const {
    for (const auto& [v, name] : names)
      if (v == value) return name;
    return {};
  }
};

inline constexpr WireNames<TransferOp, 2> kTransferOps{{{{TransferOp::Copy, "copy"}, {TransferOp::Move, "move"}}}};
inline constexpr WireNames<ConflictPolicy, 5> kConflictPolicies{{{{ConflictPolicy::Overwrite, "overwrite"},
                                                                  {ConflictPolicy::Older, "older"},
                                                                  {ConflictPolicy::Skip, "skip"},
                                                                  {ConflictPolicy::Rename, "rename"},
                                                                  {ConflictPolicy::Resume, "resume"}}}};
inline constexpr WireNames<VerifyHash, 3> kVerifyHashes{
    {{{VerifyHash::Xxh3, "xxh3"}, {VerifyHash::Sha256, "sha256"}, {VerifyHash::Blake3, "blake3"}}}};
inline constexpr WireNames<PackFormat, 5> kPackFormats{{{{PackFormat::Zip, "zip"},
                                                         {PackFormat::TarGz, "tar-gz"},
                                                         {PackFormat::TarXz, "tar-xz"},
                                                         {PackFormat::TarZst, "tar-zst"},
                                                         {PackFormat::SevenZip, "7z"}}}};

}  // namespace dorvane
