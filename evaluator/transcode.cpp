// transcode (see transcode.hpp).
#include "evaluator/transcode.hpp"

#include <cstring>
#include <string>

#include "core/buffer.hpp"
#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/unicode.hpp"
#include "evaluator/lexer.hpp"
#include "evaluator/natives_rows.hpp"

namespace kov::transcode {

namespace {

// The value is copied into a root first, since making room at the block's tail may allocate and so
// start a collection. The new cell is filled at once, before anything else can move it.
void append(Cell* block, const Cell& value) {
    collector::Root v(value);
    Cell* c = buffer::alloc_block_tail(block);
    *c = *v;
}

}  // namespace

// Every input is copied into a root before the first write to `out`, which is why `out` may be the
// same cell as the source. An absent argument becomes none, so later tests need no null checks.
void run(Cell* out, const Cell* src_in, const Args& a) {
    collector::Root src(*src_in);
    collector::Root part(a.part ? *a.part : cells::make_none());
    collector::Root into(a.into ? *a.into : cells::make_none());
    collector::Root trace(a.trace ? *a.trace : cells::make_none());
    bool binary = src->is(T_BINARY);

    // The bytes to scan, copied so that they stay put while values are made.
    std::string bytes;
    uint32_t skipped = 0;  // a byte-order mark
    if (binary) {
        SeriesBuffer* b = memory::buffer_of(cells::series_node(*src));
        uint32_t length = b->length();
        uint32_t index = cells::series_index(*src);
        uint32_t available = index < length ? length - index : 0;
        // With the index at or past the tail nothing is copied, and the offset falls back to 0 to
        // keep the pointer inside the buffer.
        bytes.assign(reinterpret_cast<const char*>(b->data() + b->head + (available ? index : 0)), available);
    } else {
        unicode::append_utf8(bytes, src.get());
    }
    if (!part->is(T_NONE)) {
        int64_t limit;
        if (part->is(T_INTEGER)) {
            limit = cells::integer(*part);
        } else {
            if (!binary || !part->is(T_BINARY) || cells::series_node(*part) != cells::series_node(*src))
                stack::raise_error("script", "invalid-part", {part.get()});
            // The limit is relative to the source's own index: source at 4 and part at 10 give 6
            // bytes, while part at 2 gives -2, which becomes 0 below.
            limit = int64_t(cells::series_index(*part)) - int64_t(cells::series_index(*src));
        }
        if (limit < 0) limit = 0;
        if (uint64_t(limit) < bytes.size()) bytes.resize(size_t(limit));
    }
    // Runs after the /part cut, so the mark counts towards the limit: /part 5 on marked input
    // leaves 2 bytes to scan.
    if (binary && bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) {
        bytes.erase(0, 3);
        skipped = 3;
    }

    lexer::ScanOptions o;
    o.one_value = a.next || a.one || a.scan;
    o.prescan = a.prescan;
    o.scan = a.scan;
    o.input = src.get();
    if (!trace->is(T_NONE)) {
        o.callback = trace.get();
        o.mask = lexer::function_mask(trace.get());
    }
    // Into a block: the lexer appends the values itself (also those scanned before an error).
    bool direct = !into->is(T_NONE) && !(a.next || a.one || a.scan || a.prescan);
    if (direct) o.into = into.get();
    collector::Root result;
    int32_t consumed = 0;
    int32_t type = lexer::scan(result.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                               uint32_t(bytes.size()), o, &consumed);

    // These two answer first, so /next, /one and /into have no effect on the shape of the result.
    if (a.prescan || a.scan) {
        *out = type > 0 ? cells::make_datatype(uint32_t(type)) : cells::make_none();
        return;
    }
    if (a.one || direct) {
        *out = *result;
        return;
    }
    collector::Root target;
    if (!into->is(T_NONE)) {
        *target = *into;
    } else {
        Handle node = memory::make_cells(a.next ? 2 : 1);
        *target = cells::make_series(T_BLOCK, node);
    }
    if (a.next) {
        // With no value to give, /next returns none and leaves an /into block without additions.
        if (result->is(T_UNSET)) {
            *out = cells::make_none();
            return;
        }
        append(target.get(), *result);
        Cell rest = *src;
        // `consumed` counts from the first scanned byte, so the index and the dropped mark are
        // added back: a binary at index 2, with a mark and 4 bytes consumed, continues at 2 + 3 +
        // 4 = 9.
        cells::set_series_index(rest, cells::series_index(*src) + skipped + uint32_t(consumed));
        append(target.get(), rest);
        *out = *target;
        return;
    }
    *out = *result;
}

// Refinements in spec order: /next /one /prescan /scan /part length /into dst /trace callback;
// the arguments of the refinements used are packed after src.
Status native(const int32_t* refs) {
    const natives::Refinements<"transcode"> ref{refs};
    Args a;
    a.next = ref.given<"next">();
    a.one = ref.given<"one">();
    a.prescan = ref.given<"prescan">();
    a.scan = ref.given<"scan">();
    // A refinement not given leaves its pointer null, which `run` turns into none.
    if (ref.given<"part">()) a.part = ref.arg<"part">();
    if (ref.given<"into">()) a.into = ref.arg<"into">();
    if (ref.given<"trace">()) a.trace = ref.arg<"trace">();
    run(stack::arguments, stack::arg(0), a);
    return Status::normal;
}

}  // namespace kov::transcode
