// The system routines behind the codecs of the boot library: Kovbin encoding and decoding, the
// JSON reader's direct decoding and its unescaping, the JSON writer's direct encoding, the CSV
// reader's direct decoding, the image codecs' encoders and decoder, and the count of UTF-8
// characters between two positions of a binary! that the text decoders use.
#pragma once

#include <span>

#include "boot/routine_frame.hpp"

namespace kov::codec_routines {

// The routines of this module by name, for system_routines.cpp.
std::span<const routine_frame::Entry> entries();

}  // namespace kov::codec_routines
