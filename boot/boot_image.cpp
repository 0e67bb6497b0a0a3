// The boot image (see boot_image.hpp): its writing at build time and its restoring at start-up.
//
// The section's bytes: a header, the state (the fields below, in order), then the arena's
// chunks, each copied straight from the executable file into the arena with pread.
//   state: key, digest of start-up's arena where the chunks do not write, start-up's layout, the image's layout, the chunks
//          (offset, length), the last class id, the routine names, whether event! is registered
// A chunk is a run of pages of the image's committed arena. Pages that hold what start-up put
// there (below its top) or only zeros (above it: a fresh page reads as zeros) are left out.
#include "boot/boot_image.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boot/base.hpp"
#include "boot/embedded.hpp"
#include "boot/system_routines.hpp"
#include "core/boot.hpp"
#include "core/memory.hpp"
#include "core/output.hpp"
#include "core/runtime.hpp"
#include "datatypes/event.hpp"
#include "datatypes/object.hpp"
#include "evaluator/compiled.hpp"

namespace kov::boot_image {

namespace {

constexpr char MAGIC[8] = {'K', 'O', 'V', 'I', 'M', 'A', 'G', 'E'};
constexpr uint32_t VERSION = 2;
constexpr const char* SECTION = ".kov_image";
constexpr uint64_t PAGE = 4096;

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t state_bytes;  // the state, right after the header
    uint64_t data_at;      // where the chunks' bytes start, from the section's start
    uint64_t data_bytes;
};

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

// What the image keeps beside the arena's bytes.
struct State {
    uint64_t key = 0;
    uint64_t init_digest = 0;
    memory::Layout init, image;
    Runs chunks;
    uint32_t class_id = 0;
    std::vector<std::string> routines;
    bool event_ready = false;
};

// The library this executable carries, told apart cheaply: its files' names and lengths.
uint64_t library_key() {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (const embedded::File* f = embedded::files; f->name; f++) {
        for (const char* c = f->name; *c; c++) mix(uint8_t(*c));
        mix(f->length);
    }
    mix(sizeof(MemoryRecord));
    return h;
}

// Four lanes of 64-bit words, each run mixed in with its offset and length. The loads are
// uninstrumented: what the values leave free in the frames is read as it is (AddressSanitizer
// may have poisoned it).
struct Lanes {
    static constexpr uint64_t M = 0xFF51AFD7ED558CCDull;
    // (x ^ w) * M, M odd, is one-to-one in w: any change of a word changes its lane.
    uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full, c = 0x165667B19E3779F9ull,
             d = 0x27D4EB2F165667C5ull;

    __attribute__((no_sanitize_address)) void mix(const uint8_t* base, uint64_t off, uint64_t len) {
        const uint8_t* p = base + off;
        const uint8_t* end = p + len;
        // Plain loads (a copy may become a call of memcpy, which AddressSanitizer checks anyway).
        using Word = uint64_t __attribute__((may_alias, aligned(1)));
        for (; end - p >= 32; p += 32) {
            const Word* w = reinterpret_cast<const Word*>(p);
            a = (a ^ w[0]) * M;
            b = (b ^ w[1]) * M;
            c = (c ^ w[2]) * M;
            d = (d ^ w[3]) * M;
        }
        for (; p < end; p++) a = (a ^ *p) * M;
        b = (b ^ off) * M;
        c = (c ^ len) * M;
    }
};

// A digest of start-up's arena where the image does not write: those bytes must be the very
// bytes that the image's start-up made (not only the same layout) for the image to be put over
// them; the pages of the chunks are replaced whole, so what start-up left in them does not
// matter. `top` is start-up's top; `base` the arena (at restoring) or a copy of start-up's (at
// writing); `used` the runs that hold start-up's values (the free tops of the series frames left
// out: zeros, or check mode's fill) and `skip` the chunks, both in order.
uint64_t start_up_digest(const uint8_t* base, uint64_t top, const Runs& used, const Runs& skip) {
    Lanes lanes;
    size_t k = 0;
    for (auto [off, len] : used) {
        uint64_t at = off, end = off + len;
        while (at < end) {
            while (k < skip.size() && skip[k].first + skip[k].second <= at) k++;
            uint64_t next = k < skip.size() ? std::max(skip[k].first, at) : end;
            if (next > at) {  // a piece that no chunk covers
                uint64_t stop = std::min(next, end);
                lanes.mix(base, at, stop - at);
                at = stop;
            } else {  // inside a chunk: on past it
                at = std::min(end, skip[k].first + skip[k].second);
            }
        }
    }
    constexpr uint64_t M = Lanes::M;
    uint64_t h = top;
    for (uint64_t v : {lanes.a, lanes.b, lanes.c, lanes.d}) {
        h = (h ^ v ^ (v >> 29)) * M;
        h ^= h >> 31;
    }
    return h;
}

// ---- the state's encoding ----

struct Out {
    std::string bytes;
    void raw(const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); }
    void u64(uint64_t v) { raw(&v, 8); }
    void runs(const Runs& r) {
        u64(r.size());
        for (auto [a, b] : r) {
            u64(a);
            u64(b);
        }
    }
    void layout(const memory::Layout& l) {
        u64(l.top);
        raw(&l.rec, sizeof l.rec);
        runs(l.free_runs);
    }
};

struct In {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    void raw(void* out, size_t n) {
        if (size_t(end - p) < n) {
            ok = false;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, p, n);
        p += n;
    }
    uint64_t u64() {
        uint64_t v = 0;
        raw(&v, 8);
        return v;
    }
    // A count of items of `size` bytes each, refused when the rest cannot hold them.
    uint64_t count(size_t size) {
        uint64_t n = u64();
        if (n > uint64_t(end - p) / size) ok = false;
        return ok ? n : 0;
    }
    Runs runs() {
        Runs r;
        for (uint64_t n = count(16); n; n--) {
            uint64_t a = u64();
            r.emplace_back(a, u64());
        }
        return r;
    }
    memory::Layout layout() {
        memory::Layout l;
        l.top = u64();
        raw(&l.rec, sizeof l.rec);
        l.free_runs = runs();
        return l;
    }
};

std::string encode(const State& s) {
    Out o;
    o.u64(s.key);
    o.u64(s.init_digest);
    o.layout(s.init);
    o.layout(s.image);
    o.runs(s.chunks);
    o.u64(s.class_id);
    o.u64(s.routines.size());
    for (const std::string& name : s.routines) {
        o.u64(name.size());
        o.raw(name.data(), name.size());
    }
    o.u64(s.event_ready);
    return o.bytes;
}

bool decode(const uint8_t* p, size_t n, State& s) {
    In in{p, p + n};
    s.key = in.u64();
    s.init_digest = in.u64();
    s.init = in.layout();
    s.image = in.layout();
    s.chunks = in.runs();
    s.class_id = uint32_t(in.u64());
    for (uint64_t k = in.count(8); k; k--) {
        uint64_t len = in.count(1);
        std::string name(len, '\0');
        in.raw(name.data(), len);
        s.routines.push_back(std::move(name));
    }
    s.event_ready = in.u64() != 0;
    return in.ok && in.p == in.end;
}

// ---- the executable's section ----

bool read_at(int fd, void* out, size_t n, uint64_t at) {
    auto* p = static_cast<uint8_t*>(out);
    while (n) {
        ssize_t got = pread(fd, p, n, off_t(at));
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        at += uint64_t(got);
    }
    return true;
}

// The offset and length of the named section in the ELF file, or false.
bool find_section(int fd, const char* name, uint64_t& at, uint64_t& length) {
    Elf64_Ehdr eh;
    if (!read_at(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
        eh.e_shstrndx >= eh.e_shnum)
        return false;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!read_at(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), eh.e_shoff)) return false;
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    if (names.sh_size > (1u << 20)) return false;
    std::string table(names.sh_size, '\0');
    if (!read_at(fd, table.data(), table.size(), names.sh_offset)) return false;
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= table.size()) continue;
        if (std::strncmp(table.c_str() + s.sh_name, name, table.size() - s.sh_name) != 0) continue;
        at = s.sh_offset;
        length = s.sh_size;
        return true;
    }
    return false;
}

[[noreturn]] void damaged(const char* why) {
    std::string msg = std::string("*** Boot image damaged: ") + why + "\n";
    output::write_error(msg.c_str());
    runtime::exit_process(base::DAMAGED_PAYLOAD_STATUS);
}

bool zero_page(const uint8_t* p) {
    static const uint8_t zeros[PAGE] = {};
    return std::memcmp(p, zeros, PAGE) == 0;
}

}  // namespace

bool write(const char* path) {
    State s;
    s.key = library_key();
    s.init = memory::layout();
    Runs init_used = memory::used_runs();
    // The arena as start-up left it: every process's start-up makes these bytes, so a page of them
    // that loading the library leaves as it was need not be in the image.
    std::vector<uint8_t> started;
    for (auto [off, len] : memory::committed_runs(s.init)) {
        memory::unpoison(memory::arena + off, len);
        started.resize(off + len);
        std::memcpy(started.data() + off, memory::arena + off, len);
    }
    // No compiled forms in the image: their units live outside the arena.
    compiled::mode = compiled::Mode::never;
    base::load_library();
    s.image = memory::layout();
    s.class_id = object::last_class_id();
    s.routines = system_routines::added_names();
    s.event_ready = event::ready();

    // The chunks: whole pages of the committed runs, less the pages of zeros above start-up's top.
    for (auto [off, len] : memory::committed_runs(s.image)) {
        memory::unpoison(memory::arena + off, len);
        for (uint64_t page = off; page < off + len; page += PAGE) {
            uint64_t n = std::min(PAGE, off + len - page);
            const uint8_t* now = memory::arena + page;
            bool keep = page < s.init.top ? std::memcmp(now, started.data() + page, n) != 0 : !zero_page(now);
            if (!keep) continue;
            if (!s.chunks.empty() && s.chunks.back().first + s.chunks.back().second == page)
                s.chunks.back().second += n;
            else
                s.chunks.emplace_back(page, n);
        }
    }
    s.init_digest = start_up_digest(started.data(), s.init.top, init_used, s.chunks);
    std::string state = encode(s);
    Header h{};
    std::memcpy(h.magic, MAGIC, sizeof MAGIC);
    h.version = VERSION;
    h.state_bytes = uint32_t(state.size());
    h.data_at = (sizeof h + state.size() + 15) & ~uint64_t(15);
    for (auto [off, len] : s.chunks) h.data_bytes += len;

    FILE* f = std::fopen(path, "wb");
    bool ok = f != nullptr;
    if (ok) {
        ok = std::fwrite(&h, sizeof h, 1, f) == 1 && std::fwrite(state.data(), 1, state.size(), f) == state.size();
        static const char pad[16] = {};
        size_t gap = size_t(h.data_at - sizeof h - state.size());
        ok = ok && std::fwrite(pad, 1, gap, f) == gap;
        for (auto [off, len] : s.chunks)
            ok = ok && std::fwrite(memory::arena + off, 1, len, f) == len;
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) std::fprintf(stderr, "kov: cannot write the boot image to %s\n", path);
    return ok;
}

namespace {

// Puts the image back; null when done, else why not (nothing changed then).
const char* put_back() {
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "the executable cannot be read";
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    uint64_t at = 0, length = 0;
    Header h{};
    if (!find_section(fd, SECTION, at, length)) return "the executable has none";
    if (length < sizeof h || !read_at(fd, &h, sizeof h, at) || std::memcmp(h.magic, MAGIC, sizeof MAGIC) != 0 ||
        h.version != VERSION || h.state_bytes > length - sizeof h || h.data_at < sizeof h + h.state_bytes ||
        h.data_at > length || h.data_bytes != length - h.data_at)
        return "its header is damaged";
    std::vector<uint8_t> bytes(h.state_bytes);
    State s;
    if (!read_at(fd, bytes.data(), bytes.size(), at + sizeof h) || !decode(bytes.data(), bytes.size(), s))
        return "its state is damaged";
    if (s.key != library_key()) return "it is another library's";
    uint64_t total = 0;
    for (auto [off, len] : s.chunks) {
        if (off < PAGE || len > s.image.top || off > s.image.top - len) return "its chunks are damaged";
        total += len;
    }
    if (total != h.data_bytes) return "its chunks are damaged";
    if (start_up_digest(memory::arena, memory::layout().top, memory::used_runs(), s.chunks) != s.init_digest)
        return "start-up made another arena";
    if (!memory::adopt_layout(s.init, s.image)) return "start-up made another arena";

    // From here on the arena is the image's, or the process cannot go on.
    uint64_t from = at + h.data_at;
    for (auto [off, len] : s.chunks) {
        if (!read_at(fd, memory::arena + off, len, from)) damaged("cannot read the arena");
        from += len;
    }
    memory::image_adopted();
    object::set_last_class_id(s.class_id);
    if (!system_routines::adopt_names(s.routines)) damaged("unknown routine");
    if (s.event_ready) {
        boot::booting = true;
        event::init();
        boot::booting = false;
    }
    return nullptr;
}

}  // namespace

bool restore() {
    const char* asked = std::getenv("KOV_BOOT_IMAGE");
    std::string_view mode = asked ? asked : "";
    if (mode == "0") return false;
    const char* why = put_back();
    if (why && mode == "1") {
        std::string msg = std::string("*** Boot image not used: ") + why + "\n";
        output::write_error(msg.c_str());
        runtime::exit_process(1);
    }
    return !why;
}

}  // namespace kov::boot_image
