// byte-checksums: CRC-32 and Adler-32 over bytes, the checks of the gzip and zlib framings
// (deflate) and two of the `checksum` native's methods. Plain computations over caller-supplied
// bytes: nothing here allocates or raises.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kov::byte_checksums {

// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320); the empty input gives 0.
uint32_t crc32(const uint8_t* data, size_t length);
// Adler-32 of RFC 1950; the empty input gives 1.
uint32_t adler32(const uint8_t* data, size_t length);

}  // namespace kov::byte_checksums
