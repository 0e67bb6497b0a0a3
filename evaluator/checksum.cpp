// Checksums: method words, digests and HMACs through libcrypto, the Internet checksum, and the
// `checksum` native (CRC-32 and Adler-32 are byte_checksums').
#include "evaluator/checksum.hpp"

#include <cstring>
#include <string>

#include "core/cells.hpp"
#include "core/output.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/unicode.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/file.hpp"
#include "evaluator/crypto_api.hpp"
#include "evaluator/natives_rows.hpp"
#include "platform/os/byte_checksums.hpp"

namespace kov::checksum {

namespace {

// In the order of the Word enum: method_word returns the position found here as the Word itself.
const char* const word_spellings[WORD_COUNT] = {
    "tcp", "md5", "sha1", "crc32", "adler32", "sha256", "sha384", "sha512", "hash",
};
uint32_t word_symbols[WORD_COUNT] = {};  // canonical symbol ids, set by init

// The digest of a method index, null for the methods that are no digest; raises internal
// feature-na when libcrypto cannot be loaded.
const EVP_MD* digest_of(int32_t index) {
    // Tested before the library is asked for, so a tcp or crc32 index never causes a load. The
    // test relies on the digest indexes being contiguous, 2 to 6. Callers turn the null into
    // invalid-arg.
    if (index < I_MD5 || index > I_SHA512) return nullptr;
    const crypto_api::Api* api = crypto_api::get();
    if (!api) stack::raise_error("internal", "feature-na");
    switch (index) {
        case I_MD5: return api->md5();
        case I_SHA1: return api->sha1();
        case I_SHA256: return api->sha256();
        case I_SHA384: return api->sha384();
        case I_SHA512: return api->sha512();
        default: return nullptr;
    }
}

[[noreturn]] void raise_bad_index(int32_t index) {
    Cell n = cells::make_integer(index);
    stack::raise_error("script", "invalid-arg", {&n});
}

}  // namespace

void init() {
    // Resolved to canonical ids here because method_word resolves its argument the same way; both
    // sides must do so for the comparison to ignore case.
    for (int i = 0; i < WORD_COUNT; i++) word_symbols[i] = symbol::resolve(symbol::make(word_spellings[i]));
}

uint32_t word_symbol(Word w) { return word_symbols[w]; }

int32_t method_word(const Cell* word) {
    uint32_t t = word->type();
    // A range test: it relies on the word datatypes being numbered together from T_WORD to
    // T_ISSUE.
    if (t < T_WORD || t > T_ISSUE) return -1;
    uint32_t s = symbol::resolve(cells::word_symbol(*word));
    // Zero is what the table holds before init, so a zero symbol must not reach the loop, where it
    // could match an unfilled entry.
    if (s == 0) return -1;
    for (int i = 0; i < WORD_COUNT; i++)
        if (word_symbols[i] == s) return i;
    return -1;
}

int32_t method_index(const Cell* word) {
    // Words and indexes are numbered differently (crc32 is word 3 but index 1, md5 word 1 but
    // index 2), so a word must not be used as an index directly. Callers have to exclude adler32,
    // hash and unknown words first, since those are fatal here.
    switch (method_word(word)) {
        case W_TCP: return I_TCP;
        case W_CRC32: return I_CRC32;
        case W_MD5: return I_MD5;
        case W_SHA1: return I_SHA1;
        case W_SHA256: return I_SHA256;
        case W_SHA384: return I_SHA384;
        case W_SHA512: return I_SHA512;
        default: runtime::runtime_error(FATAL_NO_CASE, 0);
    }
}

int32_t digest_size(int32_t index) {
    // Besides sizing results, this is what the lengths reported by the library are checked
    // against.
    switch (index) {
        case I_MD5: return 16;
        case I_SHA1: return 20;
        case I_SHA256: return 32;
        case I_SHA384: return 48;
        case I_SHA512: return 64;
        default: return 0;
    }
}

void crypto_hash(const uint8_t* data, size_t length, int32_t index, uint8_t out[DIGEST_MAX]) {
    // This call also settles that the library is loaded, so the later crypto_api::get() can be
    // used without a null test.
    const EVP_MD* md = digest_of(index);
    if (!md) raise_bad_index(index);
    std::memset(out, 0, DIGEST_MAX);
    unsigned int n = 0;
    // Gives empty input a real address, whatever pointer the caller passed.
    static const uint8_t none = 0;
    // Success takes both a return of 1 and a reported length equal to the method's digest size.
    if (crypto_api::get()->digest(length ? data : &none, length, out, &n, md, nullptr) != 1 ||
        int32_t(n) != digest_size(index))
        stack::raise_error("internal", "feature-na");
}

uint32_t hmac(const uint8_t* data, size_t length, const uint8_t* key, size_t key_length,
              const Cell* method, uint8_t out[DIGEST_MAX]) {
    // These four are turned away before method_index, for which adler32 and hash would be fatal.
    // The 0 answered here leaves out unwritten, so a caller must read no more bytes than the
    // returned length.
    switch (method_word(method)) {
        case W_CRC32: case W_TCP: case W_HASH: case W_ADLER32:
            output::write_c_string("The selected algorithm doesn't support HMAC calculation\n");
            return 0;
        default: break;
    }
    return hmac_compute(data, length, key, key_length, method_index(method), out);
}

uint32_t hmac_compute(const uint8_t* data, size_t length, const uint8_t* key, size_t key_length,
                      int32_t index, uint8_t out[DIGEST_MAX]) {
    // As in crypto_hash, the index is validated and the library loaded here, before the output is
    // touched.
    const EVP_MD* md = digest_of(index);
    if (!md) raise_bad_index(index);
    std::memset(out, 0, DIGEST_MAX);
    unsigned int n = 0;
    // The library takes a null key as "no new key": an empty key is given as an address.
    static const uint8_t none = 0;
    if (!crypto_api::get()->hmac(md, key_length ? key : &none, int(key_length), length ? data : &none,
                                 length, out, &n) ||
        int32_t(n) != digest_size(index))
        stack::raise_error("internal", "feature-na");
    // Equal to digest_size(index) by the check above.
    return n;
}

int32_t tcp(const uint8_t* data, size_t length) {
    // Sums wrap as 32-bit patterns; the folds shift the signed value (the sign bit copied in).
    uint32_t sum = 0;
    size_t i = 0;
    // Writing the test as i + 1 < length keeps it right for length 0, where length - 1 would wrap.
    // Bytes 1, 2, 3 give 0x0102 + 3 = 0x0105, whose complement in 16 bits is 0xFEFA, or 65274.
    // Empty data gives 65535.
    for (; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (i < length) sum += data[i];
    int32_t s = int32_t(sum);
    // The first fold adds the high half to the low half; the second adds the carry that this may
    // produce. Bytes FF FF 00 02 sum to 0x10001, fold to 2, stay 2 in the second fold and answer
    // 0xFFFD.
    s = int32_t(uint32_t(s >> 16) + (uint32_t(s) & 0xFFFFu));
    s = int32_t(uint32_t(s) + uint32_t(s >> 16));
    return int32_t(~uint32_t(s) & 0xFFFFu);
}

int32_t hash_stub() {
    output::write_c_string("** /hash support not yet implemented; algorithm TBD.\n");
    return 0;
}

// ---- the native ----

namespace {

[[noreturn]] void raise_refine_arg(const Cell* spec) {
    // The error names the refinement and its value; a null spec, meaning /with was not given, is
    // shown as none.
    Cell w = cells::make_word(T_WORD, 0, symbol::make("with"));
    Cell v = spec ? *spec : cells::make_none();
    stack::raise_error("script", "invalid-refine-arg", {&w, &v});
}

// The bytes of a data or key argument from its head: a binary's own bytes, read in place (the
// services below do not allocate in the value arena, so the address stays good while they run),
// or a string's UTF-8.
struct Bytes {
    // When this is null the bytes are those of utf8. The cell is referred to, not copied, so it
    // must keep its value for as long as data() and size() are called.
    const Cell* binary = nullptr;
    std::string utf8;
    const uint8_t* data() const {
        return binary ? binary::ks_head(binary) : reinterpret_cast<const uint8_t*>(utf8.data());
    }
    size_t size() const { return binary ? size_t(binary::ks_length(binary)) : utf8.size(); }
};

void bytes_of(const Cell* value, Bytes& out) {
    switch (value->type()) {
        // Only the cell's address is noted here; a string is converted at once into storage that
        // out owns.
        case T_BINARY: out.binary = value; return;
        case T_STRING: unicode::append_utf8(out.utf8, value); return;
        default: stack::raise_error("script", "invalid-arg", {value});
    }
}

}  // namespace

Status native(const int32_t* refs) {
    const natives::Refinements<"checksum"> ref{refs};
    const Cell* method = stack::arg(1);
    const Cell* spec = ref.arg_if_given<"with">();
    Bytes data;
    // A file is read as binary; its bytes stay in the frame's first argument.
    if (stack::arg(0)->is(T_FILE)) {
        Cell* bytes = file::read(stack::arg(0), nullptr, nullptr, true, false, false, nullptr);
        *stack::arg(0) = *bytes;
        // The read may leave its result as the top cell. It is popped only in that case, and only
        // after being copied into the argument.
        if (bytes == stack::top - 1) stack::pop(1);
        // Both pointers are fetched again, so none taken before the read is used after it.
        method = stack::arg(1);
        spec = ref.arg_if_given<"with">();
    }
    // The data is checked before the method, so when both are wrong the error names the data.
    bytes_of(stack::arg(0), data);
    int32_t w = method_word(method);
    if (w < 0) stack::raise_error("script", "invalid-arg", {method});
    size_t n = data.size();

    if (w == W_CRC32 || w == W_TCP || w == W_ADLER32) {
        // These checksums take no key, so any /with value is refused.
        if (spec) raise_refine_arg(spec);
        const uint8_t* p = data.data();
        // The 32-bit pattern is kept when it becomes an integer!, so a CRC-32 or Adler-32 of
        // 0x80000000 or more comes out negative. The tcp result stays within 0 to 65535.
        uint32_t r = w == W_CRC32   ? byte_checksums::crc32(p, n)
                     : w == W_TCP ? uint32_t(tcp(p, n))
                                  : byte_checksums::adler32(p, n);
        *stack::arguments = cells::make_integer(int32_t(r));
        return Status::normal;
    }

    uint8_t digest[DIGEST_MAX];
    uint32_t size;
    if (spec) {
        uint32_t t = spec->type();
        if (t != T_BINARY && t != T_STRING && t != T_INTEGER)
            stack::raise_error("script", "invalid-arg", {spec});
        // An integer! spec goes with hash and nothing else: sha256 with an integer! is refused,
        // and so is hash with a string or binary key.
        if ((t == T_INTEGER) != (w == W_HASH)) raise_refine_arg(spec);
        if (t == T_INTEGER) {
            *stack::arguments = cells::make_integer(hash_stub());
            return Status::normal;
        }
        Bytes key;
        bytes_of(spec, key);
        // Only digest words get this far (the integer checksums returned earlier and hash was
        // settled above), so the size is the digest's and never hmac's 0.
        size = hmac(data.data(), n, key.data(), key.size(), method, digest);
    } else {
        // Hash needs its table size from /with. Refusing it here also keeps method_index from
        // meeting a word that is fatal to it.
        if (w == W_HASH) raise_refine_arg(nullptr);
        int32_t index = method_index(method);
        crypto_hash(data.data(), n, index, digest);
        size = uint32_t(digest_size(index));
    }
    // The result slot is the data argument's own cell, so it may be overwritten only now that the
    // digest stands in the local buffer.
    binary::make_at(stack::arguments, size);
    binary::append_bytes(stack::arguments, digest, size);
    return Status::normal;
}

}  // namespace kov::checksum
