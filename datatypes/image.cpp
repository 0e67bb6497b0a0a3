// image!: making, conversion (a face through the backend's image service), forming and
// molding, path access, pick and poke, comparison, the position actions, change and copy, the
// pixel data helpers, decoding and encoding through image_codec, and registration with the
// collector's image hook.
#include "datatypes/image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/output.hpp"
#include "core/ownership.hpp"
#include "core/resources.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_registry.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/block.hpp"
#include "datatypes/file.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/tuple.hpp"

namespace kov::image {

using collector::Root;
using image_codec::Bitmap;

// Stays null until a backend sets it, and then answers true once it has written an image into
// `out`. While it is null, converting a face raises the same error as any other unsuitable value.
bool (*face_image)(const Cell* value, Cell* out) = nullptr;

namespace {

[[noreturn]] void raise_with(const char* cat, const char* id, const Cell* v) {
    Cell c = *v;
    stack::raise_error(cat, id, {&c});
}

[[noreturn]] void no_memory() { stack::raise_error("internal", "no-memory"); }
[[noreturn]] void not_done() { stack::raise_error("internal", "not-done"); }

[[noreturn]] void bad_media() { stack::raise_error("access", "bad-media"); }

bool word_is(const Cell* c, const char* name) {
    // The test relies on the word types being numbered in one run from T_WORD to T_GET_WORD. Both
    // symbols are resolved first, so different spellings that share a resolved symbol match.
    return c->type() >= T_WORD && c->type() <= T_GET_WORD &&
           symbol::resolve(cells::word_symbol(*c)) == symbol::resolve(symbol::make(name));
}

// Tells the owner of an owned image about a change.
void report(const Cell* img, const char* action, int32_t index, int32_t part, const Cell* value) {
    // Images without the owned flag, and empty ones that have no record, have nobody to tell.
    if (!(img->header & ownership::IMAGE_OWNED) || !img->data2) return;
    Root w(cells::make_word(T_WORD, 0, symbol::make(action)));
    ownership::check(img, w.get(), value, index, part);
}

Cell binary_of(const std::vector<uint8_t>& bytes, Cell* out) {
    binary::make_at(out, uint32_t(bytes.size()));
    binary::append_bytes(out, bytes.data(), uint32_t(bytes.size()));
    return *out;
}

// ---- image records ----
// An image record is a small byte series naming the bitmap's slot in the external-resource table,
// whose finaliser frees the bitmap once the collector finds no image using it.

constexpr uint32_t RECORD_MAGIC = 0x31474D49;  // "IMG1": a record made here
// Four 32-bit words. Both bitmap_of and mark compare a buffer's size with this before they read
// any word.
constexpr uint32_t RECORD_BYTES = 16;          // magic, slot, size, spare

// Assigned by init, and must be set before the first record is made, since the slot's kind selects
// the finaliser.
uint32_t resource_kind = 0;

void finalise(void* object) { image_codec::free_bitmap(static_cast<Bitmap*>(object)); }

// The pointer leads into the series buffer, so take it afresh after anything that allocates in the
// arena.
uint32_t* record_words(Handle record) {
    return reinterpret_cast<uint32_t*>(memory::buffer_of(record)->data());
}

// A new record owning `bitmap` (taken over; freed by the finaliser, its pixel bytes counted
// toward the collector's trigger). Allocates.
Handle make_record(Bitmap* bitmap) {
    // The slot is taken only once the record exists, so that a collection inside the allocation
    // cannot sweep a slot that no image marks yet.
    Handle record = memory::make_bytes(RECORD_BYTES);
    // Widening to 64 bits before multiplying keeps a large image from overflowing. A 100x50 image
    // counts 20000 bytes plus the Bitmap structure.
    uint64_t bytes = uint64_t(bitmap->width) * bitmap->height * 4 + sizeof(Bitmap);
    int32_t slot = resources::alloc_slot(bitmap, resource_kind, bytes);
    uint32_t* w = record_words(record);
    w[0] = RECORD_MAGIC;
    w[1] = uint32_t(slot);
    // Height in the upper 16 bits, width in the lower, as in the image cell's data3: 640x480 packs
    // to 0x01E00280.
    w[2] = bitmap->height << 16 | bitmap->width;
    w[3] = 0;
    // Writing the words through a raw pointer does not move the tail, so it is set by hand to
    // cover all four of them.
    memory::buffer_of(record)->tail = memory::buffer_of(record)->head + RECORD_BYTES;
    return record;
}

// The bitmap of a record, or null (no record, or not one made here).
Bitmap* bitmap_of(Handle record) {
    if (!record) return nullptr;
    SeriesBuffer* b = memory::buffer_of(record);
    // Size, magic, slot range and the free flag are tested in this order, as each test makes the
    // next read possible. A record that fails one of them yields null, which callers treat as an
    // image without pixels.
    if (uint32_t(b->size) < RECORD_BYTES) return nullptr;
    const uint32_t* w = reinterpret_cast<const uint32_t*>(b->data());
    if (w[0] != RECORD_MAGIC) return nullptr;
    int32_t slot = int32_t(w[1]);
    if (slot < 0 || uint32_t(slot) >= resources::capacity()) return nullptr;
    const resources::Slot& s = resources::slot(slot);
    if (s.kind_flags & resources::SLOT_FREE) return nullptr;
    return static_cast<Bitmap*>(s.object);
}

// Collector hook: keeps the record's resource slot live.
void mark(Handle record) {
    // Without this mark the collector would take the slot for unused, and the finaliser would free
    // a bitmap that image cells still refer to.
    SeriesBuffer* b = memory::buffer_of(record);
    if (uint32_t(b->size) < RECORD_BYTES) return;
    const uint32_t* w = reinterpret_cast<const uint32_t*>(b->data());
    if (w[0] == RECORD_MAGIC) resources::mark_slot(int32_t(w[1]), nullptr);
}

}  // namespace

// ---- cells ----

Bitmap* bitmap(const Cell* c) {
    if (!c->data2) return nullptr;
    Bitmap* b = bitmap_of(c->data2);
    // The sides in the cell must agree with the bitmap's, because callers compute positions from
    // the cell's width and then index the bitmap's pixels with them.
    if (b && b->width == width(c) && b->height == height(c)) return b;
    return nullptr;
}

// This is zero whenever bitmap() is null, even if the cell names nonzero sides. A nonzero count
// therefore proves that bitmap() gives a usable pointer, and several callers below rely on that.
uint32_t pixel_count(const Cell* c) { return bitmap(c) ? width(c) * height(c) : 0; }

// Takes ownership of the bitmap on every path: it ends up in a record, or is freed here. A null
// bitmap means that the caller's allocation failed, so it raises no-memory.
Cell* adopt(Bitmap* b, Cell* out) {
    if (!b) no_memory();
    uint32_t size = b->height << 16 | b->width;
    // An image without area keeps its sides but gets no record: 0x5 is stored with data2 zero and
    // a height of 5.
    if (b->width == 0 || b->height == 0) {
        image_codec::free_bitmap(b);
        *out = Cell{T_IMAGE, 0, 0, size};
        return out;
    }
    Handle record;
    // Making the record can raise an error, and until it succeeds no finaliser knows the bitmap,
    // so it is freed here before the error goes on.
    try {
        record = make_record(b);
    } catch (...) {
        image_codec::free_bitmap(b);
        throw;
    }
    *out = Cell{T_IMAGE, 0, record, size};
    return out;
}

// Tests the upper bound alone; both callers raise negative sides to zero beforehand. The culprit
// is the value shown in the error.
static void check_sides(int64_t w, int64_t h, const Cell* culprit) {
    if (w > image_codec::MAX_SIDE || h > image_codec::MAX_SIDE) raise_with("script", "out-of-range", culprit);
}

Cell* make_blank(int64_t w, int64_t h, Cell* out) {
    // Negative sides count as zero, so -5x10 becomes an empty 0x10 image and raises no error.
    w = std::max<int64_t>(w, 0), h = std::max<int64_t>(h, 0);
    Cell size{T_PAIR, 0, 0, 0};
    // The pair exists for the error report. Its parts are 32-bit, so larger sides are capped
    // there, while the check itself uses the full 64-bit values.
    pair::make_at(&size, int32_t(std::min<int64_t>(w, INT32_MAX)), int32_t(std::min<int64_t>(h, INT32_MAX)));
    check_sides(w, h, &size);
    Bitmap* b = image_codec::new_bitmap(uint32_t(w), uint32_t(h));
    if (!b) no_memory();
    image_codec::fill_from(b, nullptr, 0, nullptr, 0, nullptr, 0);
    return adopt(b, out);
}

// A pixel word holds A, R, G and B from the top byte down, while the tuple's fourth part is
// transparency, 255 - A. So 0xFF102030 becomes 16.32.48.0.
Cell pixel_tuple(uint32_t word) {
    uint8_t bytes[4] = {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(255 - (word >> 24))};
    return tuple::make_cell(bytes, 4);
}

uint32_t tuple_pixel(const Cell* t) {
    tuple::Bytes b = tuple::bytes(t);
    uint32_t a = b.count >= 4 ? 255u - b.b[3] : 255u;
    return a << 24 | uint32_t(b.b[0]) << 16 | uint32_t(b.b[1]) << 8 | b.b[2];
}

// Turns an index relative to the head into an absolute, zero-based position clamped to 0..n.
// Whether the index was valid comes back separately in `oor`: at_ and skip_ ignore it and use the
// clamped place, while pick and poke_at refuse.
int64_t pixel_index(const Cell* img, const Cell* index, bool one_based, bool& oor) {
    int64_t w = width(img), h = height(img), n = pixel_count(img);
    int64_t head = img->data1;
    int64_t e;
    oor = false;
    if (index->is(T_PAIR)) {
        int64_t x = pair::x(index), y = pair::y(index);
        // Pairs are column x row. With width 10 and the head at 0, a one-based 3x2 gives 3 + 10 =
        // 13, and so position 12: the third pixel of the second row.
        e = one_based && y > 0 ? x + w * (y - 1) : x + w * y;
        // The sides are checked apart from the final position, because an x beyond the row would
        // otherwise slip into the next one: 11x1 at width 10 would name the first pixel of row
        // two.
        if (one_based ? (x < 1 || x > w || y < 1 || y > h) : (x < 0 || x >= w || y < 0 || y >= h)) oor = true;
    } else if (index->is(T_INTEGER)) {
        e = cells::integer(*index);
    } else {
        raise_with("script", "invalid-arg", index);
    }
    // One-based indexes have no pixel zero: 1 is the pixel at the head and -1 the one before it.
    // With the head at 5, these give positions 5 and 4.
    int64_t pos = one_based ? (e <= 0 ? e + head : e + head - 1) : e + head;
    // Position n is the tail, a place where the head may stand but not a pixel, so it counts as
    // out of range.
    if (e == 0 || pos < 0 || pos >= n) oor = true;
    return std::clamp<int64_t>(pos, 0, n);
}

// ---- pixel data ----

Cell* extract_data(const Cell* img_in, int mode, Cell* out) {
    Root img(*img_in);
    // The pixels are gathered outside the arena, and the binary is made once the lock's scope has
    // ended. An image without a bitmap gives an empty binary, and the whole image is read whatever
    // its head.
    std::vector<uint8_t> bytes;
    if (Bitmap* b = bitmap(img.get())) {
        image_codec::Lock lock(b);
        uint64_t n = uint64_t(b->width) * b->height;
        const uint32_t* p = lock.pixels();
        // Mode 0 yields one byte a pixel, mode 1 three and mode 2 four.
        bytes.reserve(size_t(n) * (mode == 0 ? 1 : mode == 1 ? 3 : 4));
        for (uint64_t i = 0; i < n; i++) {
            uint32_t px = p[i];
            if (mode == 0) {
                // Alpha leaves as transparency, the same inversion as in pixel_tuple, so an opaque
                // pixel gives 0.
                bytes.push_back(uint8_t(255 - (px >> 24)));
            } else if (mode == 1) {
                bytes.push_back(uint8_t(px >> 16)), bytes.push_back(uint8_t(px >> 8)), bytes.push_back(uint8_t(px));
            } else {
                // The lowest byte comes first, so 0xFF102030 gives 30 20 10 FF. On a little-endian
                // machine this is the word's own memory order, which is why set_data can copy such
                // bytes straight back.
                for (int k = 0; k < 4; k++) bytes.push_back(uint8_t(px >> (8 * k)));
            }
        }
    }
    binary_of(bytes, out);
    return out;
}

// set-data over all pixels: a binary! in mode 2 copies min(4 x n, length) bytes as they are; in
// mode 1 takes R G B triples and keeps each pixel's A; in mode 0 one byte a pixel, A = 255 -
// byte. A tuple! sets every pixel (mode 2), every R G B (mode 1) or, like an integer!, every A
// (mode 0, A = 255 - value). Anything else raises invalid-arg.
void set_data(const Cell* img_in, const Cell* value_in, int mode) {
    Root img(*img_in), value(*value_in);
    // An integer! is accepted in mode 0 alone, where it stands for one transparency value for all
    // pixels.
    bool ok = value->is(T_BINARY) || value->is(T_TUPLE) || (mode == 0 && value->is(T_INTEGER));
    if (!ok) raise_with("script", "invalid-arg", value.get());
    Bitmap* b = bitmap(img.get());
    if (b) {
        image_codec::Lock lock(b);
        uint64_t n = uint64_t(b->width) * b->height;
        uint32_t* p = lock.pixels();
        if (value->is(T_BINARY)) {
            const uint8_t* d = binary::ks_head(value.get());
            // A negative length is raised to zero before the widening, which would otherwise turn
            // it into a huge count.
            uint64_t len = uint64_t(std::max(binary::ks_length(value.get()), 0));
            if (mode == 2) {
                // Bytes beyond the image are ignored, and a short binary leaves the remaining
                // pixels as they were. Ten bytes on a little-endian machine set two whole pixels
                // and the B and G of the third.
                std::memcpy(p, d, size_t(std::min(4 * n, len)));
            } else if (mode == 1) {
                // Only complete triples count: eight bytes set two pixels, and the last two bytes
                // are dropped.
                uint64_t m = std::min(n, len / 3);
                for (uint64_t i = 0; i < m; i++)
                    p[i] = (p[i] & 0xFF000000u) | uint32_t(d[3 * i]) << 16 | uint32_t(d[3 * i + 1]) << 8 | d[3 * i + 2];
            } else {
                uint64_t m = std::min(n, len);
                for (uint64_t i = 0; i < m; i++) p[i] = (p[i] & 0xFFFFFFu) | uint32_t(255 - d[i]) << 24;
            }
        } else if (value->is(T_TUPLE) && mode != 0) {
            tuple::Bytes t = tuple::bytes(value.get());
            uint32_t rgb = uint32_t(t.b[0]) << 16 | uint32_t(t.b[1]) << 8 | t.b[2];
            // A missing fourth part counts as transparency 0, which makes A 255. Mode 1 keeps each
            // pixel's own A and does not use this value.
            uint32_t a = 255u - (t.count >= 4 ? t.b[3] : 0);
            for (uint64_t i = 0; i < n; i++) p[i] = mode == 2 ? (a << 24 | rgb) : ((p[i] & 0xFF000000u) | rgb);
        } else {
            // For alpha, a tuple contributes its first part, not its fourth. An integer is
            // clamped, so 300 acts as 255 and makes every pixel fully transparent, with A at 0.
            int32_t v = value->is(T_INTEGER) ? cells::integer(*value) : tuple::bytes(value.get()).b[0];
            uint32_t a = uint32_t(255 - std::clamp(v, 0, 255));
            for (uint64_t i = 0; i < n; i++) p[i] = (p[i] & 0xFFFFFFu) | a << 24;
        }
    }
    // The lock's scope has ended by now, so the owner is told while this function no longer holds
    // the pixels. The report covers the whole image from position 0.
    report(img.get(), "poke", 0, int32_t(pixel_count(img.get())), value.get());
}

// `words` must hold w * h * 4 bytes, already laid out as pixel words in memory order, because they
// are copied without conversion.
Cell* from_words(uint32_t w, uint32_t h, const uint8_t* words, Cell* out) {
    Bitmap* b = image_codec::new_bitmap(w, h);
    if (!b) no_memory();
    std::memcpy(b->pixels, words, size_t(uint64_t(w) * h * 4));
    return adopt(b, out);
}

// ---- codecs ----

bool format_q(const uint8_t* data, size_t n) { return image_codec::format_of(data, n) >= 0; }

static Cell* decode_bytes(const uint8_t* data, size_t n, Cell* out) {
    // Bytes of no known format answer none, so a caller can tell "not an image" from a damaged
    // one: a known format that fails to decode raises bad-media.
    int format = image_codec::format_of(data, n);
    if (format < 0) {
        *out = cells::make_none();
        return out;
    }
    Bitmap* b = image_codec::decode(format, data, n);
    if (!b) bad_media();
    return adopt(b, out);
}

Cell* load_binary(const Cell* bin, Cell* out) {
    Root b(*bin);
    int32_t len = std::max(binary::ks_length(b.get()), 0);
    // The bytes are copied aside: decoding allocates nothing in the arena, but the record does.
    std::vector<uint8_t> bytes(binary::ks_head(b.get()), binary::ks_head(b.get()) + len);
    return decode_bytes(bytes.data(), bytes.size(), out);
}

// The whole content of a file; false when it cannot be opened or read (a directory cannot).
static bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // A directory can be opened for reading on Linux, so it has to be turned away by its mode.
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    // The size is just a hint to save regrowing, and means something for regular files. The read
    // loop below finds the real end, so a pipe, or a file that grows meanwhile, still works.
    if (ok && S_ISREG(st.st_mode)) bytes.reserve(size_t(st.st_size));
    uint8_t chunk[65536];
    while (ok) {
        // Zero bytes mean the end of the file. A read interrupted by a signal is tried again;
        // another error ends the loop with false, after the descriptor is closed.
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        else if (n == 0) break;
        else if (errno != EINTR) ok = false;
    }
    ::close(fd);
    return ok;
}

Cell* decode(const Cell* source, Cell* out) {
    // A binary of unknown format passes through as none, whereas a file with such contents raises
    // bad-media below.
    if (source->is(T_BINARY)) return load_binary(source, out);
    Root src(*source);
    if (!src->is(T_FILE) && !src->is(T_STRING)) raise_with("access", "cannot-open", src.get());
    std::vector<uint8_t> bytes;
    if (!read_whole_file(file::to_os_path(src.get()), bytes)) raise_with("access", "cannot-open", src.get());
    Cell* made = decode_bytes(bytes.data(), bytes.size(), out);
    if (made->is(T_NONE)) bad_media();  // read, but no image in it (an empty file neither)
    return made;
}

Cell* encode(const Cell* img_in, int format, Cell* out) {
    Root img(*img_in);
    // The message is printed before the error is raised, so it appears even if the program catches
    // the error.
    if (format < 0 || format >= image_codec::FORMAT_COUNT) {
        static const char message[] = "Cannot find image encoder";
        output::write_units(message, sizeof message - 1, 1, true);
        bad_media();
    }
    std::vector<uint8_t> bytes;
    // An image without a bitmap skips the encoder and gives an empty binary. The lock ends with
    // this block, before binary_of allocates.
    if (Bitmap* b = bitmap(img.get())) {
        image_codec::Lock lock(b);
        if (!image_codec::encode(format, *b, bytes)) bad_media();
    }
    binary_of(bytes, out);
    return out;
}

namespace {

// ---- make and to ----

Cell* copy_region(const Cell* img, int64_t x, int64_t y, int64_t w, int64_t h, Cell* out);

Cell* to(const Cell*, const Cell* spec, uint32_t) {
    // The copy starts from the first pixel and covers the full sides, so the source's head is not
    // carried over; copy, in contrast, starts at the head.
    if (spec->is(T_IMAGE)) {
        Root s(*spec);
        return copy_region(s.get(), 0, 0, width(s.get()), height(s.get()), stack::arguments);
    }
    // A face is handed to the backend's image service, whose answer is the result.
    Root v(*spec), made(cells::make_none());
    // The order matters: the service pointer is tested before it is called. A false answer falls
    // through to the error, as for any value that is not a face.
    if (v->is(T_OBJECT) && face_image && face_image(v.get(), made.get())) {
        *stack::arguments = *made;
        return stack::arguments;
    }
    Cell dt = cells::make_datatype(T_IMAGE), value = *v;
    stack::raise_error("script", "bad-to-arg", {&dt, &value});
}

Cell* make(const Cell* proto, const Cell* spec_in, uint32_t type) {
    // A pair gives a blank image and anything that is not a block goes to `to`. A block is read as
    // a size, then a colour tuple or R G B bytes, then alpha bytes.
    if (spec_in->is(T_PAIR)) return make_blank(pair::x(spec_in), pair::y(spec_in), stack::arguments);
    if (!spec_in->is(T_BLOCK)) return to(proto, spec_in, type);
    Root spec(*spec_in), p(*proto);
    int32_t n = block::ks_length_q(spec.get());
    if (n <= 0) {
        // An empty block copies the prototype when that is an image; a prototype of another type
        // leaves nothing to build from.
        if (p->is(T_IMAGE)) return to(p.get(), p.get(), type);
        raise_with("script", "invalid-arg", spec.get());
    }
    // Items are counted from the block's head, so a block moved forward starts with the cell it
    // stands on.
    auto item = [&](int32_t i) { return *block::ks_abs_at(spec.get(), spec->data1 + uint32_t(i)); };
    Root size(item(0));
    if (!size->is(T_PAIR)) raise_with("script", "invalid-arg", size.get());
    // Items left out become none, which passes the type checks below and later turns into null
    // byte pointers.
    Root second(n > 1 ? item(1) : cells::make_none()), third(n > 2 ? item(2) : cells::make_none());
    if (n > 1 && !second->is(T_BINARY) && !second->is(T_TUPLE)) raise_with("script", "invalid-arg", second.get());
    if (n > 2 && !third->is(T_BINARY)) raise_with("script", "invalid-arg", third.get());
    int64_t w = std::max(pair::x(size.get()), 0), h = std::max(pair::y(size.get()), 0);
    check_sides(w, h, size.get());
    Bitmap* b = image_codec::new_bitmap(uint32_t(w), uint32_t(h));
    if (!b) no_memory();
    // Nothing allocates in the arena from here to the fill: the byte pointers stay good.
    if (second->is(T_TUPLE)) {
        tuple::Bytes t = tuple::bytes(second.get());
        image_codec::fill_from(b, nullptr, 0, nullptr, 0, t.b, t.count);
    } else {
        // A null pointer with length zero tells fill_from that no bytes were given, just as
        // make_blank does.
        const uint8_t* rgb = second->is(T_BINARY) ? binary::ks_head(second.get()) : nullptr;
        size_t rgb_len = rgb ? size_t(std::max(binary::ks_length(second.get()), 0)) : 0;
        const uint8_t* alpha = third->is(T_BINARY) ? binary::ks_head(third.get()) : nullptr;
        size_t alpha_len = alpha ? size_t(std::max(binary::ks_length(third.get()), 0)) : 0;
        image_codec::fill_from(b, rgb, rgb_len, alpha, alpha_len, nullptr, 0);
    }
    return adopt(b, stack::arguments);
}

// ---- form and mold ----

int32_t mold_image(const Cell* img, Cell* out, bool only, bool flat, bool part, int32_t limit, int32_t indent) {
    std::string text;
    bool cut = false;
    // Every piece of text is charged against the limit here. Under `part`, reaching zero sets
    // `cut`, which stops the later loops and closing marks. The piece that crosses the limit is
    // still added whole, so the returned limit can be negative.
    auto add = [&](const std::string& s) {
        text += s;
        limit -= int32_t(s.size());
        if (part && limit <= 0) cut = true;
    };
    auto line_break = [&](int32_t level) {
        std::string s = "\n";
        s.append(size_t(std::max(level, 0)) * 4, ' ');
        add(s);
    };
    if (!only) add("make image! [");
    add(std::to_string(width(img)) + "x" + std::to_string(height(img)));
    Bitmap* b = bitmap(img);
    if (!b) {
        add(" #{}");
        if (!only) add("]");
    } else {
        image_codec::Lock lock(b);
        const uint32_t* p = lock.pixels();
        uint64_t n = uint64_t(b->width) * b->height;
        // Up to 7 pixels (28 by this count) stay on one line; from 8 (32) on, the data gets lines
        // of its own unless `flat` is set.
        bool lines = !flat && 4 * n > 30;
        add(" #{");
        if (lines) line_break(indent + 1);
        for (uint64_t i = 0; i < n && !cut; i++) {
            uint32_t px = p[i];
            std::string hex;  // byte_to_hex answers a buffer that its next call overwrites
            // Shifts of 16, 8 and 0 write R, G and B; alpha has its own section further down.
            for (int shift = 16; shift >= 0; shift -= 8) hex += string::byte_to_hex(uint8_t(px >> shift));
            add(hex);
            // Ten pixels make a row. After the last pixel of a full row the break goes back to the
            // outer indent, ready for the closing brace: 20 pixels give one inner and one outer
            // break.
            if (!flat && (i + 1) % 10 == 0 && !cut) line_break(i + 1 == n ? indent : indent + 1);
        }
        // Covers a last row that is not full, such as 12 pixels, which the loop leaves without its
        // closing break. The two conditions exclude each other, so the brace gets exactly one.
        if (!cut && lines && n % 10 != 0) line_break(indent);
        if (!cut) add("}");
        bool transparent = false;
        // The alpha section is written when at least one pixel is not opaque, and the search stops
        // at the first such pixel.
        for (uint64_t i = 0; i < n && !transparent; i++) transparent = (p[i] >> 24) < 255;
        if (transparent && !cut) {
            add(" #{");
            // Here `flat` alone decides, so even a four-pixel image puts its alpha bytes on a line
            // of their own.
            if (!flat) line_break(indent + 1);
            for (uint64_t i = 0; i < n && !cut; i++) {
                add(string::byte_to_hex(uint8_t(255 - (p[i] >> 24))));
                // The last pixel is left out because the closing break after the loop follows in
                // every case.
                if (!flat && (i + 1) % 10 == 0 && i + 1 < n && !cut) line_break(indent + 1);
            }
            if (!cut && !flat) line_break(indent);
            if (!cut) add("}");
        }
        if (!cut && !only) add("]");
    }
    string::concatenate_cstring(out, text);
    return limit;
}

int32_t form(const Cell* value, Cell* out, bool part, int32_t limit) {
    // Forming gives the same text as molding at indent 0, with the "make image!" wrapper and line
    // breaks.
    return mold_image(value, out, false, false, part, limit, 0);
}

int32_t mold(const Cell* value, Cell* out, bool only, bool, bool flat, bool part, int32_t limit, int32_t indent) {
    return mold_image(value, out, only, flat, part, limit, indent);
}

// ---- comparison ----

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (!b->is(T_IMAGE)) return NOT_COMPARABLE;
    // The same image means the same record and the same head, so two positions in one image differ
    // under COMP_SAME.
    bool same = a->data2 == b->data2 && a->data1 == b->data1;
    if (op == COMP_SAME) return same ? 0 : -1;
    if ((op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL) && same) return 0;
    switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SORT: case COMP_CASE_SORT:
    case COMP_FIND: {
        // The pixel count decides first, then the pixel bytes. Neither the sides nor the head take
        // part, so a 2x6 and a 3x4 image with the same run of pixels compare equal.
        uint32_t na = pixel_count(a), nb = pixel_count(b);
        if (na != nb) return na < nb ? -1 : 1;
        if (na == 0) return 0;
        // A nonzero count on both sides guarantees that both bitmaps exist. The order is that of
        // bytes in memory, so on a little-endian machine B weighs first.
        int r = std::memcmp(bitmap(a)->pixels, bitmap(b)->pixels, size_t(na) * 4);
        return (r > 0) - (r < 0);
    }
    default: return NOT_COMPARABLE;
    }
}

// ---- position actions (frame handlers on arguments[0]) ----

void at_() {
    bool oor;
    Cell* img = stack::arg(0);
    // The out-of-range flag is ignored on purpose of moving: index 100 in a 12-pixel image stops
    // at the tail, 12.
    img->data1 = uint32_t(pixel_index(img, stack::arg(1), true, oor));
}

void skip_() {
    bool oor;
    Cell* img = stack::arg(0);
    // Zero-based, so 0 stays at the head although pixel_index flags it; the clamped position is
    // what counts here.
    img->data1 = uint32_t(pixel_index(img, stack::arg(1), false, oor));
}

void next_() {
    Cell* img = stack::arg(0);
    // At the tail the head stays where it is.
    if (img->data1 < pixel_count(img)) img->data1++;
}

void tail_() { stack::arg(0)->data1 = pixel_count(stack::arg(0)); }

void tail_q() { *stack::arg(0) = cells::make_logic(stack::arg(0)->data1 >= pixel_count(stack::arg(0))); }

// Counts the pixels of the whole image, not those from the head on.
int32_t length_q(const Cell* img) { return int32_t(pixel_count(img)); }

// ---- pick and poke ----

Cell* pick(Cell* img, int32_t index, const Cell* index_value) {
    // The original index value is preferred, since a pair cannot be carried in the plain integer.
    Cell i = index_value && (index_value->is(T_PAIR) || index_value->is(T_INTEGER)) ? *index_value
                                                                                     : cells::make_integer(index);
    bool oor;
    int64_t pos = pixel_index(img, &i, true, oor);
    // An image without a bitmap has a count of zero and so ends here too, which lets the code
    // below use the bitmap without a null test.
    if (oor) return &none_value;
    Bitmap* b = bitmap(img);
    image_codec::Lock lock(b);
    // A tuple holds no reference: one cell serves every pick (the caller copies it at once).
    static Cell picked;
    picked = pixel_tuple(lock.pixels()[pos]);
    return &picked;
}

void poke_at(Cell* img, const Cell* index, const Cell* value) {
    Root im(*img), v(*value);
    bool oor;
    int64_t pos = pixel_index(im.get(), index, true, oor);
    // The position is checked before the type, so a bad index is reported even when the value is
    // unsuitable as well. Passing it also proves that the bitmap exists.
    if (oor) raise_with("script", "out-of-range", index);
    if (!v->is(T_TUPLE)) raise_with("script", "invalid-arg", v.get());
    Bitmap* b = bitmap(im.get());
    {
        // The inner block releases the lock before the owner hears of the change.
        image_codec::Lock lock(b);
        lock.pixels()[pos] = tuple_pixel(v.get());
    }
    report(im.get(), "poke", int32_t(pos), 1, v.get());
}

Cell* poke(Cell* img, int32_t index, const Cell* value) {
    // The poke front-end leaves the index value in argument 1: a pair! is taken from there.
    Cell i = cells::make_integer(index);
    // Argument 1 belongs to this poke only when the value is the very cell in argument 2. For a
    // call from elsewhere the stack may hold something unrelated, so the integer index stands.
    if (value == stack::arg(2) && stack::arg(1)->is(T_PAIR)) i = *stack::arg(1);
    poke_at(img, &i, value);
    return const_cast<Cell*>(value);
}

// ---- paths ----

Cell* eval_path(const PathStep& step) {
    const Cell* e = step.element;
    if (e->is(T_INTEGER) || e->is(T_PAIR)) {
        if (!step.set_value) {
            // The picked tuple sits in a shared static cell, so it is pushed at once, before
            // another pick can overwrite it.
            return stack::push(pick(step.value, e->is(T_INTEGER) ? cells::integer(*e) : 0, e));
        }
        Root v(*step.set_value), el(*e);
        poke_at(step.value, el.get(), v.get());
        return stack::push(v.get());
    }
    // The mode numbers are those of extract_data and set_data, with -1 for any other word.
    int mode = word_is(e, "argb") ? 2 : word_is(e, "rgb") ? 1 : word_is(e, "alpha") ? 0 : -1;
    // Size can be read but not set: an assignment falls through with mode -1 and raises
    // invalid-path.
    if (word_is(e, "size") && !step.set_value) {
        return pair::push(int32_t(width(step.value)), int32_t(height(step.value)));
    }
    if (mode < 0) {
        Cell path = step.path ? *step.path : cells::make_none(), element = *e;
        stack::raise_error("script", "invalid-path", {&path, &element});
    }
    // The pushed none gives the result a place on the stack before the binary is allocated.
    if (!step.set_value) return extract_data(step.value, mode, stack::push(&none_value));
    Root v(*step.set_value);
    set_data(step.value, v.get(), mode);
    return stack::push(v.get());
}

// ---- copy ----

// A new image of the rectangle (clipped to the source) into out.
Cell* copy_region(const Cell* img_in, int64_t x, int64_t y, int64_t w, int64_t h, Cell* out) {
    Root img(*img_in);
    int64_t sw = width(img.get()), sh = height(img.get());
    // The corner is clamped first and the sides against what remains beyond it, so the rectangle
    // cannot leave the source. In a 10x10 image, x = 7 with w = 5 leaves 3 columns.
    x = std::clamp<int64_t>(x, 0, sw), y = std::clamp<int64_t>(y, 0, sh);
    w = std::clamp<int64_t>(w, 0, sw - x), h = std::clamp<int64_t>(h, 0, sh - y);
    Bitmap* src = bitmap(img.get());
    // A source without pixels gives a 0x0 result, which adopt stores without a record.
    if (!src) w = h = 0;
    Bitmap* b = image_codec::new_bitmap(uint32_t(w), uint32_t(h));
    if (!b) no_memory();
    if (w > 0 && h > 0) {
        image_codec::Lock lock(src);
        image_codec::copy_rect(lock.pixels(), int32_t(sw), int32_t(sh), int32_t(x), int32_t(y), int32_t(w),
                               int32_t(h), b->pixels);
    }
    return adopt(b, out);
}

Cell* copy(const Cell* img_in, Cell* result, const Cell* part, bool, const Cell*) {
    Root img(*img_in);
    int64_t w = width(img.get());
    int64_t head = std::min<int64_t>(img->data1, pixel_count(img.get()));
    // The width test avoids dividing by zero. A head at the tail of a 10x10 image gives x = 0 and
    // y = 10, which leaves no rows and so an empty copy.
    int64_t x = w ? head % w : 0, y = w ? head / w : 0;
    // The copy is the rectangle right of and below the head, not the run of pixels after it: at
    // width 10, head 13 starts at column 3 of row 1 and takes 7 columns.
    if (!part) return copy_region(img.get(), x, y, w - x, int64_t(height(img.get())) - y, result);
    if (part->is(T_PAIR)) return copy_region(img.get(), x, y, pair::x(part), pair::y(part), result);
    // Another position in the same image marks the opposite corner, in either order. Its own row
    // and column are left out: heads 0 and 23 at width 10 give a 3x2 copy.
    if (part->is(T_IMAGE) && part->data2 == img->data2) {
        int64_t other = std::min<int64_t>(part->data1, pixel_count(img.get()));
        int64_t x2 = w ? other % w : 0, y2 = w ? other / w : 0;
        return copy_region(img.get(), std::min(x, x2), std::min(y, y2), std::abs(x2 - x), std::abs(y2 - y),
                           result);
    }
    if (part->is(T_INTEGER)) not_done();
    Cell word = cells::make_word(T_WORD, 0, symbol::make("part")), v = *part;
    stack::raise_error("script", "invalid-refine-arg", {&word, &v});
}

// ---- change ----

Cell* change(Cell* img_in, const Cell* value_in, int32_t part, bool, int32_t dup) {
    // Limited and repeated changes are refused before anything is touched; a dup of 1 or less is a
    // plain change.
    if (part >= 0 || dup >= 2) not_done();
    Root img(*img_in), value(*value_in);
    int64_t n = pixel_count(img.get()), head = img->data1;
    if (value->is(T_TUPLE)) {
        if (head >= n) raise_with("script", "out-of-range", img.get());
        // The owner hears "change" before the pixel is written and "changed" after it, both
        // outside the lock.
        report(img.get(), "change", int32_t(head), 1, value.get());
        {
            image_codec::Lock lock(bitmap(img.get()));
            lock.pixels()[head] = tuple_pixel(value.get());
        }
        report(img.get(), "changed", int32_t(head), 1, value.get());
        img->data1 = uint32_t(head + 1);
        *img_in = img.cell;
        return img_in;
    }
    if (!value->is(T_IMAGE)) {
        Cell dt = cells::make_datatype(value->type());
        stack::raise_error("script", "invalid-type", {&dt});
    }
    // At the tail an image changes nothing and is returned as it is, while a tuple there raises an
    // error.
    if (head >= n) return img_in;
    int64_t w = width(img.get()), h = height(img.get());
    int64_t x = head % w, y = head / w;
    Bitmap* src = bitmap(value.get());
    int64_t sw = src ? width(value.get()) : 0, sh = src ? height(value.get()) : 0;
    // The value is clipped to the space right of and below the head. In a 10x10 image with head 37
    // (column 7, row 3), a 5x5 value writes 3 columns and 5 rows.
    int64_t cols = std::min(sw, w - x), rows = std::min(sh, h - y);
    report(img.get(), "change", int32_t(head), int32_t(std::max<int64_t>(cols * rows, 0)), value.get());
    // Nonzero columns and rows imply that the source bitmap exists, and the tail test above has
    // done the same for the target.
    if (cols > 0 && rows > 0) {
        Bitmap* dst = bitmap(img.get());
        image_codec::Lock ls(src), ld(dst);
        // An image changed with itself reads its pixels as they were before the change: the
        // rows written first could otherwise be read again as later source rows.
        std::vector<uint32_t> before;
        const uint32_t* from = ls.pixels();
        if (src == dst) {
            // Only the rows to be written are kept, since no later source row is read.
            before.assign(from, from + size_t(sw * rows));
            from = before.data();
        }
        for (int64_t r = 0; r < rows; r++)
            std::memcpy(ld.pixels() + (y + r) * w + x, from + r * sw, size_t(cols) * 4);
    }
    report(img.get(), "changed", int32_t(head), int32_t(std::max<int64_t>(cols * rows, 0)), value.get());
    // The head moves just past the last pixel of the bottom row written: in the example above, row
    // 7 ends at 10 columns, so the head becomes 80. With nothing to copy it stays where it was.
    int64_t last_row = rows > 0 ? y + rows - 1 : y;
    img->data1 = uint32_t(std::min(last_row * w + std::min(x + sw, w), n));
    *img_in = img.cell;
    return img_in;
}

void mark_image(Cell* c) {
    // Empty images have no record, so there is no slot to keep.
    if (c->data2) mark(c->data2);
}

}  // namespace

void init() {
    // Every start-up: the resource table forgets its kinds when it is made anew.
    resource_kind = resources::register_finalizer("image", finalise);
    // The collector reaches the records' slots through this hook, so it must be in place before a
    // collection can meet an image.
    collector::image_marker = mark_image;
    type_registry::register_type(
        T_IMAGE, T_SERIES, "image!",
        {.make = make, .to = to, .form = form, .mold = mold, .eval_path = eval_path,
         .compare = compare, .at = at_, .back = inherit, .change = change, .copy = copy,
         .head = inherit, .head_q = inherit, .index_q = inherit, .length_q = length_q,
         .next = next_, .pick = pick, .poke = poke, .skip = skip_, .tail = tail_, .tail_q = tail_q,
         .modify = inherit});
}

}  // namespace kov::image
