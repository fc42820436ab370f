#pragma once
// PPMd-compressed zip members. No system codec library decodes PPMd but libarchive does,
// so the raw member is handed to libarchive's streaming zip reader behind a made-up local
// header. libarchive is opened on the first PPMd member, as no other archive needs it.
//
// A reader belongs to one thread at a time (opening libarchive is thread-safe). Failures
// are error texts: "cannot set up the PPMd decoder[: {why}]", "invalid PPMd data: {why}",
// "unsupported Zip archive: PPMd member too large", or the raw stream's own error.
#include <memory>

#include "archive/byte_stream.h"
#include "archive/zip_reader.h"
#include "core/result.h"

namespace dorvane::archive {

// The decoded content of the PPMd member m, whose compressed bytes raw yields.
Result<std::unique_ptr<ByteReader>> ppmd_member_reader(std::unique_ptr<ByteReader> raw, const ZipMember& m);

}  // namespace dorvane::archive
