// Checksums: digests and HMACs against published vectors and python3's hashlib, CRC-32,
// Adler-32 and the Internet checksum, the method words, and the `checksum` native's frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/boot.hpp"
#include "core/output.hpp"
#include "core/symbol.hpp"
#include "datatypes/binary.hpp"
#include "evaluator/checksum.hpp"
#include "evaluator/lexer.hpp"
#include "evaluator/natives.hpp"
#include "platform/os/byte_checksums.hpp"
#include "tests/datatypes/scalar_fixture.hpp"
#include "tests/evaluator/lexer_fixture.hpp"

namespace kov {
namespace {

using testing::Outcome;

// Tests that make cells or symbols, or that expect script errors, use this fixture. The
// ChecksumCodes tests below run over plain bytes and do without it.
class Checksum : public testing::RuntimeTest {};

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Writes the high four bits first, so 0x1F gives "1f". The digits are lowercase because the
// expected strings and python3's hexdigest are, and the comparisons are by exact text.
std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Only the first digest_size(index) bytes of the buffer are shown, so the index must be one of the
// digest methods, I_MD5 to I_SHA512; any other makes crypto_hash raise a script error.
std::string digest_hex(const std::vector<uint8_t>& data, int32_t index) {
    uint8_t out[checksum::DIGEST_MAX];
    checksum::crypto_hash(data.data(), data.size(), index, out);
    return hex(out, size_t(checksum::digest_size(index)));
}

std::string hmac_hex(const std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                     int32_t index) {
    uint8_t out[checksum::DIGEST_MAX];
    uint32_t n = checksum::hmac_compute(data.data(), data.size(), key.data(), key.size(), index, out);
    // The returned length must agree with the digest_size table, and that same length then decides
    // how much of the buffer is shown.
    EXPECT_EQ(int32_t(n), checksum::digest_size(index));
    return hex(out, n);
}

// The spelling goes in as given, so "SHA1" or "Sha256" checks that the method lookup ignores case.
Cell word(const char* spelling) { return cells::make_word(T_WORD, 0, symbol::make(spelling)); }

TEST_F(Checksum, DigestsOfPublishedVectors) {
    const struct { int32_t index; const char* data; const char* expected; } cases[] = {
        {checksum::I_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {checksum::I_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {checksum::I_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {checksum::I_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {checksum::I_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {checksum::I_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {checksum::I_SHA384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {checksum::I_SHA512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {checksum::I_SHA512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
         "63b931bd47417a81a538327af927da3e"},
    };
    for (const auto& c : cases) EXPECT_EQ(digest_hex(bytes_of(c.data), c.index), c.expected) << c.data;
}

TEST_F(Checksum, DigestBufferHoldsTheDigestThenZeros) {
    uint8_t out[checksum::DIGEST_MAX];
    // The filler makes unwritten bytes visible: unless crypto_hash clears the tail itself, bytes
    // 16 and up would still read 0xAA.
    std::memset(out, 0xAA, sizeof out);
    checksum::crypto_hash(reinterpret_cast<const uint8_t*>("abc"), 3, checksum::I_MD5, out);
    EXPECT_EQ(hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
    for (int i = 16; i < checksum::DIGEST_MAX; i++) EXPECT_EQ(out[i], 0) << i;
}

TEST_F(Checksum, DigestSizesAndBadIndexes) {
    // The position is the method index: 2 (MD5) gives 16 bytes and 6 (SHA-512) gives 64, while 0,
    // 1 and 7 have no digest and give 0.
    const int32_t sizes[] = {0, 0, 16, 20, 32, 48, 64, 0};
    for (int32_t i = 0; i < 8; i++) EXPECT_EQ(checksum::digest_size(i), sizes[i]) << i;
    EXPECT_EQ(checksum::digest_size(-1), 0);
    // The indexes lie on both sides of the valid range 2 to 6. The data is null with length 0, so
    // the index is the only thing to refuse.
    for (int32_t index : {0, 1, 7, -3}) {
        Outcome o = testing::run({}, [&]() -> Cell* {
            uint8_t out[checksum::DIGEST_MAX];
            checksum::crypto_hash(nullptr, 0, index, out);
            return nullptr;
        });
        EXPECT_EQ(o.error, "script/invalid-arg") << index;
        EXPECT_TRUE(o.arg1.is(T_INTEGER));
        // The error carries the refused index itself as its first argument, so a script can see
        // which value was wrong.
        EXPECT_EQ(cells::integer(o.arg1), index);
        o = testing::run({}, [&]() -> Cell* {
            uint8_t out[checksum::DIGEST_MAX];
            checksum::hmac_compute(nullptr, 0, nullptr, 0, index, out);
            return nullptr;
        });
        EXPECT_EQ(o.error, "script/invalid-arg") << index;
    }
}

TEST_F(Checksum, HmacOfPublishedVectors) {
    // RFC 2202 and RFC 4231: key "Jefe", data "what do ya want for nothing?".
    const auto key = bytes_of("Jefe");
    const auto data = bytes_of("what do ya want for nothing?");
    const struct { int32_t index; const char* expected; } cases[] = {
        {checksum::I_MD5, "750c783e6ab0b503eaa86e310a5db738"},
        {checksum::I_SHA1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {checksum::I_SHA256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {checksum::I_SHA384,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {checksum::I_SHA512,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
    };
    for (const auto& c : cases) EXPECT_EQ(hmac_hex(data, key, c.index), c.expected) << c.index;
    // An empty key and empty data.
    EXPECT_EQ(hmac_hex({}, {}, checksum::I_MD5), "74e6f7298a9c2d168935f58c001bad88");
    EXPECT_EQ(hmac_hex({}, {}, checksum::I_SHA256),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// HMAC written out from its definition over our own digests, as a reference for key lengths
// around the pad size (64 bytes, or 128 for SHA-384 and SHA-512).
std::string hmac_by_definition(const std::vector<uint8_t>& data, std::vector<uint8_t> key,
                               int32_t index) {
    // This relies on the order of the indexes: I_SHA384 and I_SHA512 must come after the three
    // methods that have 64-byte blocks.
    size_t block = index >= checksum::I_SHA384 ? 128 : 64;
    size_t size = size_t(checksum::digest_size(index));
    uint8_t d[checksum::DIGEST_MAX];
    // The comparison is strict: a key of exactly one block is used whole, and one byte more
    // replaces it by its digest. It also keeps the key no longer than the pads, which the loop
    // below needs in order to stay in range.
    if (key.size() > block) {
        checksum::crypto_hash(key.data(), key.size(), index, d);
        key.assign(d, d + size);
    }
    // Starting from full blocks of the pad byte pads a short key with zeros, since the positions
    // past the key keep 0x36 and 0x5C. A key byte of 0x01 turns them into 0x37 and 0x5D.
    std::vector<uint8_t> inner(block, 0x36), outer(block, 0x5C);
    for (size_t i = 0; i < key.size(); i++) {
        inner[i] ^= key[i];
        outer[i] ^= key[i];
    }
    inner.insert(inner.end(), data.begin(), data.end());
    checksum::crypto_hash(inner.data(), inner.size(), index, d);
    // The buffer d holds the inner digest here and must be copied into outer before the next hash
    // overwrites it with the final result.
    outer.insert(outer.end(), d, d + size);
    checksum::crypto_hash(outer.data(), outer.size(), index, d);
    return hex(d, size);
}

TEST_F(Checksum, HmacKeysAroundThePadSize) {
    const auto data = bytes_of("message");
    // Walking from I_MD5 to I_SHA512 needs the five digest indexes to be consecutive. A method
    // placed between them would be tested as a digest too.
    for (int32_t index = checksum::I_MD5; index <= checksum::I_SHA512; index++) {
        for (size_t len : {0, 1, 63, 64, 65, 127, 128, 129, 300}) {
            std::vector<uint8_t> key(len);
            // The multiplier is odd, so the bytes (1, 14, 27 and so on) do not repeat within 256
            // positions, and a key byte that is dropped or moved changes the input.
            for (size_t i = 0; i < len; i++) key[i] = uint8_t(i * 13 + 1);
            EXPECT_EQ(hmac_hex(data, key, index), hmac_by_definition(data, key, index))
                << "index " << index << " key length " << len;
        }
    }
    // A 65-byte MD5 key is the same key as its 16-byte digest; a 64-byte key is not reduced.
    std::vector<uint8_t> long_key(65, 'k');
    uint8_t d[checksum::DIGEST_MAX];
    checksum::crypto_hash(long_key.data(), 65, checksum::I_MD5, d);
    EXPECT_EQ(hmac_hex(data, long_key, checksum::I_MD5),
              hmac_hex(data, std::vector<uint8_t>(d, d + 16), checksum::I_MD5));
    std::vector<uint8_t> key64(64, 'k');
    // Now d holds the digest of the 64-byte key. If the key were reduced at 64 bytes instead of
    // above 64, both HMACs would be equal and the check below would fail.
    checksum::crypto_hash(key64.data(), 64, checksum::I_MD5, d);
    EXPECT_NE(hmac_hex(data, key64, checksum::I_MD5),
              hmac_hex(data, std::vector<uint8_t>(d, d + 16), checksum::I_MD5));
}

// This is a global because the output hook is a plain function with no context argument of its
// own.
std::string raw_seen;
// Appends, so a message that arrives in several writes is still collected whole. The buffer is
// taken by its length, not up to a terminating zero.
void capture_raw(const void* buffer, uint32_t length, uint32_t) {
    raw_seen.append(static_cast<const char*>(buffer), length);
}

TEST_F(Checksum, HmacByMethodWord) {
    const auto data = bytes_of("what do ya want for nothing?");
    const auto key = bytes_of("Jefe");
    uint8_t out[checksum::DIGEST_MAX];
    Cell sha1 = word("SHA1");
    // The return value is the length of the MAC, 20 bytes for SHA-1, and 0 in the refused cases
    // below.
    EXPECT_EQ(checksum::hmac(data.data(), data.size(), key.data(), key.size(), &sha1, out), 20u);
    EXPECT_EQ(hex(out, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // The hook stays in place only for the loop. The loop uses EXPECT and not ASSERT, so a failed
    // check does not return from the test before the hook is removed.
    output::add_hooks(nullptr, capture_raw);
    // A method without HMAC support is not a script error at this level: hmac prints a message and
    // returns 0, so the caller has to check the length.
    for (const char* name : {"crc32", "tcp", "adler32", "hash"}) {
        raw_seen.clear();
        Cell w = word(name);
        EXPECT_EQ(checksum::hmac(data.data(), data.size(), key.data(), key.size(), &w, out), 0u)
            << name;
        EXPECT_EQ(raw_seen, "The selected algorithm doesn't support HMAC calculation\n") << name;
    }
    output::remove_hooks(nullptr, capture_raw);
}

TEST_F(Checksum, MethodWords) {
    // An index of -1 marks a method word that has no index. The loop must not call method_index
    // for it, because that ends the process, as the death test below shows for adler32.
    const struct { const char* spelling; int32_t word; int32_t index; } cases[] = {
        {"tcp", checksum::W_TCP, checksum::I_TCP},
        {"md5", checksum::W_MD5, checksum::I_MD5},
        {"sha1", checksum::W_SHA1, checksum::I_SHA1},
        {"crc32", checksum::W_CRC32, checksum::I_CRC32},
        {"adler32", checksum::W_ADLER32, -1},
        {"sha256", checksum::W_SHA256, checksum::I_SHA256},
        {"sha384", checksum::W_SHA384, checksum::I_SHA384},
        {"sha512", checksum::W_SHA512, checksum::I_SHA512},
        {"hash", checksum::W_HASH, -1},
        {"CRC32", checksum::W_CRC32, checksum::I_CRC32},
        {"Sha256", checksum::W_SHA256, checksum::I_SHA256},
        {"MD5", checksum::W_MD5, checksum::I_MD5},
    };
    for (const auto& c : cases) {
        Cell w = word(c.spelling);
        EXPECT_TRUE(checksum::method_q(&w)) << c.spelling;
        EXPECT_EQ(checksum::method_word(&w), c.word) << c.spelling;
        if (c.index >= 0) {
            EXPECT_EQ(checksum::method_index(&w), c.index) << c.spelling;
        }
    }
    // Other kinds of word name the method as well.
    Cell lit = cells::make_word(T_LIT_WORD, 0, symbol::make("sha1"));
    EXPECT_EQ(checksum::method_word(&lit), checksum::W_SHA1);
    // Near misses: the beginning of a valid name, such as "sha" or "crc", must not be accepted as
    // the name.
    for (const char* other : {"sha", "md4", "crc", "zlib"}) {
        Cell w = word(other);
        EXPECT_FALSE(checksum::method_q(&w)) << other;
    }
    // 2 is the value of I_MD5, yet an integer! cell is still no method: only words are.
    Cell n = cells::make_integer(2);
    EXPECT_FALSE(checksum::method_q(&n));
}

using MethodIndexDeath = Checksum;
TEST_F(MethodIndexDeath, WordWithoutIndexEndsTheProcess) {
    // In this style the child process runs the test binary again from its start instead of
    // continuing from a fork in the middle of the parent, which matters when the parent has
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the exit does not stop the test run. The exit code
    // must be FATAL_NO_CASE; the empty pattern puts no condition on what is written to stderr.
    EXPECT_EXIT(
        {
            Cell w = word("adler32");
            checksum::method_index(&w);
        },
        ::testing::ExitedWithCode(FATAL_NO_CASE), "");
}

TEST(ChecksumCodes, Crc32) {
    // The empty input gives 0 because the initial value of all ones and the final inversion cancel
    // out.
    const struct { const char* data; uint32_t expected; } cases[] = {
        {"", 0}, {"abc", 0x352441C2u}, {"123456789", 0xCBF43926u}, {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byte_checksums::crc32(reinterpret_cast<const uint8_t*>(c.data), std::strlen(c.data)),
                  c.expected)
            << c.data;
}

// Adler-32 by its definition, reducing after every byte.
uint32_t adler_by_definition(const std::vector<uint8_t>& d) {
    // Starting a at 1 makes the empty input give 1. For "abc", a runs 98, 196, 295 and b runs 98,
    // 294, 589, which is 0x0127 and 0x024D, so the result is 0x024D0127.
    uint32_t a = 1, b = 0;
    for (uint8_t x : d) {
        a = (a + x) % 65521;
        b = (b + a) % 65521;
    }
    // Both sums are below 65521 and fit in 16 bits, so the halves cannot overlap. The shift binds
    // tighter than the or.
    return b << 16 | a;
}

TEST(ChecksumCodes, Adler32) {
    const struct { const char* data; uint32_t expected; } cases[] = {
        {"", 1}, {"abc", 0x024D0127u}, {"Wikipedia", 0x11E60398u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byte_checksums::adler32(reinterpret_cast<const uint8_t*>(c.data), std::strlen(c.data)),
                  c.expected)
            << c.data;
    // Long runs of the largest byte stress the reduction between runs.
    for (size_t len : {15, 16, 17, 3853, 3854, 3855, 7708, 100000}) {
        // With both sums starting at their largest value, 65520, 3854 bytes of 0xFF bring an
        // unreduced b to 2,146,868,775, just within a signed 32-bit integer. One byte more gives
        // 2,147,917,320, which is past it.
        std::vector<uint8_t> ff(len, 0xFF);
        EXPECT_EQ(byte_checksums::adler32(ff.data(), len), adler_by_definition(ff)) << len;
        std::vector<uint8_t> mixed(len);
        // Varied bytes make the order count: b depends on the position of each byte, which a run
        // of equal bytes cannot show.
        for (size_t i = 0; i < len; i++) mixed[i] = uint8_t(i * 31 + 7);
        EXPECT_EQ(byte_checksums::adler32(mixed.data(), len), adler_by_definition(mixed)) << len;
    }
}

TEST(ChecksumCodes, InternetChecksum) {
    // The sum is over big-endian 16-bit words, with the carries folded back in and the result
    // inverted. For 01 02 03 it is 0x0102 + 0x03 = 0x0105, inverted 0xFEFA. The IPv4 header sums
    // to 0x2479C, folds to 0x479E and inverts to 0xB861.
    const struct { std::vector<uint8_t> data; int32_t expected; } cases[] = {
        {{}, 0xFFFF},
        {{0x01, 0x02, 0x03}, 0xFEFA},  // the odd last byte is added unshifted
        {{0x01, 0x02}, 0xFEFD},
        {{0xFF, 0xFF}, 0},
        {{0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00, 0xC0, 0xA8, 0x00,
          0x01, 0xC0, 0xA8, 0x00, 0xC7},
         0xB861},  // an IPv4 header with its checksum field zeroed
    };
    for (const auto& c : cases)
        EXPECT_EQ(checksum::tcp(c.data.data(), c.data.size()), c.expected) << c.data.size();
    // 70,000 bytes of 0xFF sum to 2,293,725,000, negative as a signed 32-bit sum: the folds
    // shift the sign in and the result is 1 (an unsigned fold would give 0).
    std::vector<uint8_t> ff(70000, 0xFF);
    // The sum is 0x88B77748. Its high half taken as signed is -30537, and adding the low half,
    // 30536, gives -1. The next fold leaves 0xFFFE in the low 16 bits, which inverts to 1.
    EXPECT_EQ(checksum::tcp(ff.data(), ff.size()), 1);
}

// python3's hashlib, hmac and zlib as a peer over data of assorted lengths and keys: the data of
// length n is byte i = (i * 7 + n) mod 251, the key length n mod 150 with byte i = (i * 3 + 1)
// mod 256.
TEST_F(Checksum, AgreesWithPython) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::vector<size_t> lengths = {0, 1, 2, 3, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129,
                                         1000, 3854, 3855, 65537, 1000003};
    // This has to be a writable array, because mkstemp replaces the six X characters with the name
    // it picked. It also creates the file, so the descriptor is only checked and closed, and the
    // stream reopens the file by name.
    char path[] = "/tmp/kov_checksum_peer_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The stream lives in its own block so that it is flushed and closed before python3 opens
        // the script.
        std::ofstream script(path);
        script << "import hashlib, hmac, zlib\n"
                  "for n in [";
        for (size_t n : lengths) script << n << ",";
        // Each printed line holds the length, the CRC-32, the Adler-32 and then a digest and an
        // HMAC for each method. The order of the method list must follow I_MD5 to I_SHA512,
        // because the reading loop pairs the fields with indexes by position alone.
        script << "]:\n"
                  "    d = bytes((i * 7 + n) % 251 for i in range(n))\n"
                  "    k = bytes((i * 3 + 1) % 256 for i in range(n % 150))\n"
                  "    f = [str(n), '%08x' % zlib.crc32(d), '%08x' % zlib.adler32(d)]\n"
                  "    for m in ['md5', 'sha1', 'sha256', 'sha384', 'sha512']:\n"
                  "        f += [hashlib.new(m, d).hexdigest(), hmac.new(k, d, m).hexdigest()]\n"
                  "    print(' '.join(f))\n";
    }
    // With its input taken from /dev/null, python3 cannot read from the terminal or the input of
    // the test run.
    std::string command = std::string("python3 ") + path + " </dev/null";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
    // The pipe has been read to its end before this wait; a script still blocked on a full pipe
    // would never exit.
    int status = pclose(p);
    // Removed before the status is checked, since a failing ASSERT returns at once and would leave
    // the file behind.
    std::remove(path);
    ASSERT_EQ(status, 0) << text;

    std::istringstream lines(text);
    size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        size_t n;
        std::string crc, adler;
        fields >> n >> crc >> adler;
        std::vector<uint8_t> d(n), k(n % 150);
        // Data and key are rebuilt here from the same formulas as in the script, so the two must
        // change together. The lengths also vary the key: 65537 gives a key of 137 bytes, longer
        // than either pad size.
        for (size_t i = 0; i < n; i++) d[i] = uint8_t((i * 7 + n) % 251);
        for (size_t i = 0; i < k.size(); i++) k[i] = uint8_t((i * 3 + 1) % 256);
        char want[16];
        // The zero padding to eight digits matches the script's format; without it a checksum with
        // leading zeros would differ as text.
        std::snprintf(want, sizeof want, "%08x", byte_checksums::crc32(d.data(), n));
        EXPECT_EQ(crc, want) << "crc32 " << n;
        std::snprintf(want, sizeof want, "%08x", byte_checksums::adler32(d.data(), n));
        EXPECT_EQ(adler, want) << "adler32 " << n;
        for (int32_t index = checksum::I_MD5; index <= checksum::I_SHA512; index++) {
            std::string digest, mac;
            fields >> digest >> mac;
            EXPECT_EQ(digest_hex(d, index), digest) << "index " << index << " length " << n;
            EXPECT_EQ(hmac_hex(d, k, index), mac) << "index " << index << " length " << n;
        }
        seen++;
    }
    // Without this count, empty or shortened output from python3 would pass, since the loop would
    // simply make fewer comparisons.
    EXPECT_EQ(seen, lengths.size());
}

// ---- the native ----

// An argument of the native, built in its frame slot (so that it is rooted from the start).
struct Arg {
    uint32_t type;           // T_STRING, T_FILE, T_BINARY, T_BLOCK or T_INTEGER
    std::string bytes = {};  // the text or the bytes
    int32_t number = 0;      // an integer!'s value, a binary's head index
};
Arg text(const char* s) { return {T_STRING, s}; }
Arg bin(const std::string& b, int32_t head = 0) { return {T_BINARY, b, head}; }

void build(Cell* slot, const Arg& a) {
    switch (a.type) {
        case T_STRING: case T_FILE:
            testing::make_text(slot, a.bytes.c_str());
            // The slot is built as a string and then only its type bits are replaced, so a file!
            // keeps the rest of the header and the same text.
            slot->header = (slot->header & ~CELL_TYPE_MASK) | a.type;
            break;
        case T_BINARY:
            binary::make_at(slot, uint32_t(a.bytes.size()));
            binary::append_bytes(slot, reinterpret_cast<const uint8_t*>(a.bytes.data()),
                                 uint32_t(a.bytes.size()));
            // Sets where the series begins: with the bytes "xxabc" and number 2, the native sees
            // "abc".
            slot->data1 = uint32_t(a.number);
            break;
        case T_BLOCK: testing::make_block(slot, {}); break;
        default: *slot = cells::make_integer(a.number);
    }
}

// Runs the native on data and method, with /with spec when given, under a try frame. The
// outcome's binary is read before anything allocates again.
struct NativeOutcome {
    Outcome o;
    std::string hex;  // a binary! result's bytes
};
NativeOutcome call_native(const Arg& data, const char* method, const Arg* spec = nullptr) {
    // Taken before the two marks and the arguments are pushed, so the restore at the end drops
    // them all, whether the native returned or threw.
    stack::Snapshot saved;
    NativeOutcome out;
    stack::mark_try(nullptr);
    stack::mark_native(nullptr);
    // The order of the pushes is the layout of the frame: data in slot 0, method in slot 1 and the
    // argument of /with, when there is one, in slot 2.
    build(stack::push_slot(), data);
    Cell w = word(method);
    stack::push(&w);
    if (spec) build(stack::push_slot(), *spec);
    // One entry for the one refinement: the slot of its argument, or -1 when /with is not used.
    const int32_t refs[1] = {spec ? 2 : -1};
    // Native numbers start at 1 and the table at 0. The 87 must match the number at the end of the
    // spec in boot/checksum.kov.
    EXPECT_EQ(natives::table[87 - 1], &checksum::native);
    try {
        EXPECT_EQ(checksum::native(refs), Status::normal);
        // The native leaves its result in the first argument slot, over the data it was given.
        out.o.value = *stack::arguments;
        if (out.o.value.is(T_BINARY))
            out.hex = hex(binary::ks_head(&out.o.value), size_t(binary::ks_length(&out.o.value)));
    } catch (const Unwind&) {
        // On an error the error value is on top of the stack, so it has to be read before the
        // snapshot is restored.
        const Cell* e = stack::top_value();
        out.o.error = error::category_word(e) + "/" + error::id_word(e);
        out.o.arg1 = *error::field(e, error::F_ARG1);
    }
    saved.restore();
    return out;
}

TEST_F(Checksum, NativeIntegerMethods) {
    // For "abc" the tcp sum is 0x6162 + 0x63 = 0x61C5, which inverts to 0x9E3A.
    const struct { const char* method; int32_t expected; } cases[] = {
        {"crc32", 0x352441C2}, {"CRC32", 0x352441C2}, {"adler32", 0x024D0127},
        {"tcp", int32_t(~uint32_t(0x6162 + 0x63) & 0xFFFF)},
    };
    for (const auto& c : cases) {
        for (const Arg& data : {text("abc"), bin("abc")}) {
            Outcome o = call_native(data, c.method).o;
            // These are ASSERTs because the value below may be read as an integer only when the
            // call succeeded and returned one.
            ASSERT_EQ(o.error, "") << c.method;
            ASSERT_TRUE(o.value.is(T_INTEGER)) << c.method;
            EXPECT_EQ(cells::integer(o.value), c.expected) << c.method;
        }
    }
    // A CRC-32 with the top bit set comes back as a negative integer!.
    EXPECT_EQ(cells::integer(call_native(text("a"), "crc32").o.value), int32_t(0xE8B7BE43u));
}

TEST_F(Checksum, NativeDigestsAndHmacs) {
    // The table below keeps pointers to these, so they must outlive it. A null spec means a plain
    // digest and an empty key still means an HMAC: md5 of "" is d41d8cd9... without a key and
    // 74e6f729... with the empty one.
    const Arg jefe = text("Jefe"), jefe_bytes = bin("Jefe"), none_key{T_STRING, ""};
    const struct { Arg data; const char* method; const Arg* spec; const char* expected; } cases[] = {
        {text("abc"), "md5", nullptr, "900150983cd24fb0d6963f7d28e17f72"},
        {text("abc"), "Sha1", nullptr, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {bin("abc"), "sha256", nullptr,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {bin("xxabc", 2), "md5", nullptr, "900150983cd24fb0d6963f7d28e17f72"},  // from the head
        {text("\xE9"), "md5", nullptr, "66ddcd97cfdeabb2f6fb8a999b4bc76f"},  // é, hashed as UTF-8
        {text("abc"), "SHA512", nullptr,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {text("what do ya want for nothing?"), "sha256", &jefe,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {text("what do ya want for nothing?"), "md5", &jefe_bytes, "750c783e6ab0b503eaa86e310a5db738"},
        {text(""), "md5", &none_key, "74e6f7298a9c2d168935f58c001bad88"},
    };
    for (const auto& c : cases) {
        NativeOutcome r = call_native(c.data, c.method, c.spec);
        ASSERT_EQ(r.o.error, "") << c.method;
        EXPECT_TRUE(r.o.value.is(T_BINARY)) << c.method;
        EXPECT_EQ(r.hex, c.expected) << c.method;
    }
    // hash with an integer table size answers 0.
    const Arg size{T_INTEGER, "", 100};
    Outcome o = call_native(text("abc"), "hash", &size).o;
    ASSERT_EQ(o.error, "");
    ASSERT_TRUE(o.value.is(T_INTEGER));
    EXPECT_EQ(cells::integer(o.value), 0);
}

TEST_F(Checksum, NativeRefusals) {
    const Arg key = text("k"), size{T_INTEGER, "", 10}, block{T_BLOCK}, five{T_INTEGER, "", 5},
              file{T_FILE, "/nonexistent-dir/a.txt"};
    // The argument of /with must suit the method: crc32, tcp and adler32 take none, hash requires
    // an integer, and md5 takes a key but no integer. A mismatch is invalid-refine-arg, while a
    // block as key, an unknown method or integer data is invalid-arg.
    const struct { Arg data; const char* method; const Arg* spec; const char* error; } cases[] = {
        {text("abc"), "crc32", &key, "script/invalid-refine-arg"},
        {text("abc"), "tcp", &size, "script/invalid-refine-arg"},
        {text("abc"), "adler32", &key, "script/invalid-refine-arg"},
        {text("abc"), "hash", nullptr, "script/invalid-refine-arg"},
        {text("abc"), "hash", &key, "script/invalid-refine-arg"},
        {text("abc"), "md5", &size, "script/invalid-refine-arg"},
        {text("abc"), "md5", &block, "script/invalid-arg"},
        {text("abc"), "md4", nullptr, "script/invalid-arg"},
        {five, "md5", nullptr, "script/invalid-arg"},
        {file, "md5", nullptr, "access/cannot-open"},  // a file is read: this one is missing
    };
    for (const auto& c : cases) EXPECT_EQ(call_native(c.data, c.method, c.spec).o.error, c.error) << c.method;
    // The refusal of /with names the refinement.
    Outcome o = call_native(text("abc"), "crc32", &key).o;
    ASSERT_TRUE(o.arg1.is(T_WORD));
    EXPECT_EQ(symbol::name(cells::word_symbol(o.arg1)), "with");
}

// The spec of the native, as the boot library will make it.
TEST_F(Checksum, NativeSpecText) {
    // The source directory is a string literal joined at compile time, so the file is found
    // whatever directory the tests run from.
    std::ifstream in(KOV_SOURCE_DIR "/boot/checksum.kov");
    ASSERT_TRUE(in) << "boot/checksum.kov";
    std::stringstream s;
    s << in.rdbuf();
    std::string shown = testing::loaded(s.str());
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with this prefix.
    EXPECT_EQ(shown.rfind("checksum: make native! [[\"Computes a checksum, CRC, hash, or HMAC\" data "
                          "[binary! string! file!] method [word!]",
                          0),
              0u)
        << shown;
    EXPECT_NE(shown.find("/with"), std::string::npos);
    EXPECT_NE(shown.find("spec [any-string! binary! integer!]"), std::string::npos);
    EXPECT_NE(shown.find("return: [integer! binary!]] 87]"), std::string::npos) << shown;
}

}  // namespace
}  // namespace kov
