// CRC-32 and Adler-32 (see byte_checksums.hpp).
#include "platform/os/byte_checksums.hpp"

namespace kov::byte_checksums {

namespace {

// crc_table[0] is the byte table of the polynomial; tables 1 to 7 advance a byte's remainder
// through 1 to 7 more zero bytes, so that eight bytes are folded in per step.
uint32_t crc_table[8][256];
bool crc_table_made = false;

void make_crc_table() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc_table[0][i] = c;
    }
    for (int t = 1; t < 8; t++)
        for (uint32_t i = 0; i < 256; i++)
            crc_table[t][i] = (crc_table[t - 1][i] >> 8) ^ crc_table[0][crc_table[t - 1][i] & 0xFF];
    crc_table_made = true;
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t length) {
    if (!crc_table_made) make_crc_table();
    const auto& t = crc_table;
    uint32_t c = 0xFFFFFFFFu;
    for (; length >= 8; length -= 8, data += 8) {
        uint32_t lo = c ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; length; length--) c = (c >> 8) ^ t[0][(c ^ *data++) & 0xFF];
    return ~c;
}

uint32_t adler32(const uint8_t* data, size_t length) {
    constexpr uint32_t BASE = 65521;
    constexpr size_t RUN = 3854;  // the longest run after which both sums fit in 31 bits
    uint32_t s1 = 1, s2 = 0;
    while (length) {
        size_t run = length < RUN ? length : RUN;
        length -= run;
        for (; run >= 16; run -= 16, data += 16)
            for (int k = 0; k < 16; k++) {
                s1 += data[k];
                s2 += s1;
            }
        for (; run; run--) {
            s1 += *data++;
            s2 += s1;
        }
        s1 %= BASE;
        s2 %= BASE;
    }
    return s2 << 16 | s1;
}

}  // namespace kov::byte_checksums
