#pragma once
// The byte sources the audio readers work on: a file on disk opened read-only, or the bytes
// of an archive member already in memory. Every opening gives a fresh source positioned at
// the start, so each reader makes its own pass. A source belongs to one thread. Failures
// are the system's texts ("{description} (os error {n})").
//
// Only regular files are opened: a folder fails with EISDIR's text and a FIFO, socket or
// device with EINVAL's, before anything is read, because reading them could block for ever
// or never end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/open_regular.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace dorvane::audioinfo {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Up to len bytes at the position; fewer only at the end of the data.
  virtual Result<std::size_t> read(char* buf, std::size_t len) = 0;
  // Any position is allowed; reading past the end gives 0 bytes.
  virtual Status seek(std::uint64_t pos) = 0;
  virtual std::uint64_t position() const = 0;
  virtual std::uint64_t size() const = 0;
};

// Bytes of an archive member, shared read-only between the sources opened on them.
using MemberBytes = std::shared_ptr<const std::string>;

// A source over the member bytes when given, otherwise over the file at path.
Result<std::unique_ptr<AudioSource>> open_audio_source(const std::string& path, const MemberBytes& member = nullptr);

// A regular file opened read-only (never blocking on a FIFO, never a terminal), with its size;
// anything else that is not a folder fails with the EINVAL text.
Result<RegularFile> open_regular_file(const std::string& path);

}  // namespace dorvane::audioinfo
