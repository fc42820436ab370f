#pragma once
// The second pass of audio_info over the containers that hold more than the tag reader
// gives: MPEG audio (the exact layer, the channel and bitrate modes, the encoder tag),
// MPEG-4 (the track's codec, its sample entry's numbers, its exact length) and WAV or RF64
// (the chunks' rows, and the "fmt " chunk's numbers where the tag reader has none). Each
// refinement reads a fresh source of its own on the calling thread. A failing read or seek
// fails with the system's text and a WAV chunk cut short with "unexpected end of file"; an
// MPEG-4 track that cannot be read never fails, it leaves the format table's values.
#include "audioinfo/record.h"
#include "audioinfo/sniff.h"
#include "audioinfo/source.h"
#include "core/result.h"

namespace dorvane::audioinfo {

// Adds a container's details to info. seconds is the exact length, from which lossless
// streams count their frames; a refinement that knows the length better updates it.
using Refinement = Status (*)(AudioSource& src, AudioInfo& info, double& seconds);

// The refinement of the container, or nullptr when the first pass said everything.
Refinement refinement_for(AudioFormat format);

}  // namespace dorvane::audioinfo
