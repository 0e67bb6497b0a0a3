// The draw dialect's walker: one routine per command checks its arguments in order and calls the
// cell canvas; the shape sub-dialect is checked by a walker of its own. Blocks being walked are
// held on the cycle-detection stack. The walk keeps its block in a rooted record and reads each
// value anew from it, since setting a set-word may run code that allocates.
#include "tui/draw_dialect.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "core/cells.hpp"
#include "core/collector.hpp"
#include "core/context.hpp"
#include "core/cycles.hpp"
#include "core/memory.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"

namespace kov::tui::draw {

// Hook that fills `cells` and `para_flags` from a face object. While it is null, or when it
// answers false, the text command still accepts the object but draws nothing for it.
bool (*face_cells)(const Cell* face, std::vector<ScreenCell>& cells, uint32_t& para_flags) = nullptr;

namespace {

using collector::Root;
using collector::SeriesRef;
using canvas::Point;

// The order is a contract: each value indexes both NAMES and `symbols`, and the commands come
// first so that `run` can tell them from modifiers by comparing with COMMAND_COUNT. A new word
// goes at the same place in the enum and in NAMES.
enum Word : int {
    // commands
    W_LINE, W_LINE_WIDTH, W_LINE_JOIN, W_LINE_CAP, W_LINE_PATTERN, W_BOX, W_TRIANGLE, W_POLYGON,
    W_CIRCLE, W_ELLIPSE, W_ANTI_ALIAS, W_FONT, W_TEXT, W_ARC, W_CURVE, W_SPLINE, W_IMAGE,
    W_SHADOW, W_CLIP, W_SHAPE, W_ROTATE, W_SCALE, W_TRANSLATE, W_SKEW, W_TRANSFORM, W_PUSH,
    W_MATRIX, W_RESET_MATRIX, W_INVERT_MATRIX, W_PEN, W_FILL_PEN,
    // modifiers
    W_OFF, W_CLOSED, W_BORDER, W_CROP, W_INSET, W_REPLACE, W_INTERSECT, W_UNION, W_XOR, W_EXCLUDE,
    // gradient and pattern pens
    W_LINEAR, W_RADIAL, W_DIAMOND, W_PAD, W_REPEAT, W_REFLECT, W_PATTERN, W_BITMAP, W_TILE,
    W_FLIP_X, W_FLIP_Y, W_FLIP_XY, W_CLAMP,
    // the shape sub-dialect (line, arc and curve are shared with the commands)
    W_MOVE, W_HLINE, W_VLINE, W_CURV, W_QCURVE, W_QCURV, W_CLOSE, W_SWEEP, W_LARGE,
    // rich-text styles
    W_BACKDROP, W_BOLD, W_ITALIC, W_UNDERLINE, W_STRIKE,
    // line joins and caps
    W_MITER, W_ROUND, W_BEVEL, W_BUTT, W_SQUARE,
    W_COUNT
};
static_assert(W_COUNT == SYMBOL_COUNT);
// Pen and fill-pen must stay the last two commands, which makes COMMAND_COUNT one past W_FILL_PEN.
// A command added after them would be refused by `run` as a mere modifier.
static_assert(W_PEN + 2 == COMMAND_COUNT);

// Same order as Word. An array with too few initialisers still compiles and leaves null pointers
// at its end, so the count of names has to be kept in step by hand.
const char* const NAMES[SYMBOL_COUNT] = {
    "line", "line-width", "line-join", "line-cap", "line-pattern", "box", "triangle", "polygon",
    "circle", "ellipse", "anti-alias", "font", "text", "arc", "curve", "spline", "image",
    "shadow", "clip", "shape", "rotate", "scale", "translate", "skew", "transform", "push",
    "matrix", "reset-matrix", "invert-matrix", "pen", "fill-pen",
    "off", "closed", "border", "crop", "inset", "replace", "intersect", "union", "xor", "exclude",
    "linear", "radial", "diamond", "pad", "repeat", "reflect", "pattern", "bitmap", "tile",
    "flip-x", "flip-y", "flip-xy", "clamp",
    "move", "hline", "vline", "curv", "qcurve", "qcurv", "close", "sweep", "large",
    "backdrop", "bold", "italic", "underline", "strike",
    "miter", "round", "bevel", "butt", "square"};

// Resolved symbols, filled by `init_symbols`. A zero in the first entry means that has not
// happened yet, and both entry paths test it before they look up a word.
uint32_t symbols[SYMBOL_COUNT] = {};
uint32_t sym_color = 0, sym_system = 0, sym_view = 0, sym_silent = 0;

// Ends a silent run.
struct Stop {};

// The value of a field of an object (copied), or none.
Cell field_of(const Cell& obj, uint32_t sym) {
    if (!obj.is(T_OBJECT)) return cells::make_none();
    int32_t slot = context::find_word(obj.data1, sym, true);
    Cell* v = slot < 0 ? nullptr : context::value_cell(obj.data1, uint32_t(slot));
    return v ? *v : cells::make_none();
}

// The value of a word when it has one, without raising (copied); none otherwise.
Cell word_value(const Cell& w) {
    Handle ctx = cells::word_context(w);
    if (!ctx) return cells::make_none();
    Cell* v = nullptr;
    // The index is read as signed: a negative one gives no slot, and the value is then searched
    // for by symbol. The search also serves when the direct lookup answers null.
    if (int32_t(cells::word_index(w)) >= 0) v = context::value_cell(ctx, cells::word_index(w));
    if (!v) {
        int32_t slot = context::find_word(ctx, cells::word_symbol(w), true);
        if (slot >= 0) v = context::value_cell(ctx, uint32_t(slot));
    }
    return v ? *v : cells::make_none();
}

// Follows system/view/silent?. A missing step gives none, and a field of none is none again, so an
// incomplete system object simply means not silent. Only a logic! true counts.
bool silent_mode() {
    Cell* sys = context::global_value_cell(sym_system);
    if (!sys) return false;
    Cell view = field_of(*sys, sym_view);
    Cell silent = field_of(view, sym_silent);
    return silent.is(T_LOGIC) && silent.data1 != 0;
}

// Clamping comes before the cast because converting an out-of-range double to an integer is
// undefined. 2.9 gives 2, -2.9 gives -2, 1e12 gives 2147483647, and NaN, which a clamp would let
// through, gives INT32_MIN.
int64_t truncate_float(double d) {
    if (std::isnan(d)) return INT32_MIN;
    return int64_t(std::clamp(std::trunc(d), double(INT32_MIN), double(INT32_MAX)));
}

bool is_point(const Cell& c) { return c.is(T_PAIR) || c.is(T_POINT2D); }
bool is_number(const Cell& c) { return c.is(T_INTEGER) || c.is(T_FLOAT); }
bool is_word_kind(const Cell& c) { return c.is(T_WORD) || c.is(T_LIT_WORD); }

Point point_of(const Cell& c) {
    // A pair! keeps its integers in data2 and data3, whereas a point2D! keeps the bits of its
    // floats in data1 and data2, so the type must be tested before any field is read.
    if (c.is(T_PAIR)) return Point{int32_t(c.data2), int32_t(c.data3)};
    return Point{truncate_float(std::bit_cast<float>(c.data1)),
                 truncate_float(std::bit_cast<float>(c.data2))};
}

// Expects a value that passed `is_number`; whatever is not an integer! is read as a float.
int64_t integer_of(const Cell& c) {
    return c.is(T_INTEGER) ? int64_t(cells::integer(c)) : truncate_float(c.get_float());
}

// The dialect word a word names (any letter case), or -1.
int word_index(const Cell& c) {
    // Lit-words are accepted too, since 'pen and 'fill-pen name the target of a transform. Callers
    // that want plain words only must test for T_WORD themselves.
    if (!is_word_kind(c)) return -1;
    uint32_t s = symbol::resolve(cells::word_symbol(c));
    for (int i = 0; i < SYMBOL_COUNT; i++)
        if (symbols[i] == s) return i;
    return -1;
}

// Every command routine receives the position after its keyword and answers the position after its
// last argument, which keeps the main loop free of argument counts. Arguments are checked before
// the command draws, but earlier commands have already drawn by then, so a failure leaves their
// cells on the screen.
class Walker {
public:
    explicit Walker(canvas::DrawContext& ctx) : ctx(ctx) {}

    void run(const Cell& block) {
        SeriesRef blk(block);
        // The check has to precede the guard: once the guard holds this block on the cycle stack,
        // the check would find the block itself and report a cycle in every block.
        enter(blk);
        cycles::Guard guard(blk.node());
        uint32_t i = blk.index();
        // The length is asked for again on each turn because code run by a set-word may have
        // changed the block.
        while (i < blk.total()) {
            Cell v = *blk.cell_at(i);
            if (v.is(T_SET_WORD)) {
                set_position(blk, v, i + 1);
                i++;
            } else if (v.is(T_BLOCK)) {
                // A nested block draws through the same context, so a pen or fill colour set
                // inside it still holds after it.
                run(v);
                i++;
            } else if (v.is(T_WORD)) {
                int w = word_index(v);
                // Known words that are not commands, such as `off` or `miter`, are errors here;
                // they have meaning only where a command looks for them.
                if (w < 0 || w >= COMMAND_COUNT) invalid(blk, i);
                i = command(w, blk, i + 1);
            } else {
                invalid(blk, i);
            }
        }
    }

private:
    canvas::DrawContext& ctx;

    // Does not return. In silent mode Stop unwinds through all nested blocks to `run_draw` and
    // ends the whole walk; otherwise the error carries the block positioned at `i`, which is its
    // tail when an argument is missing.
    [[noreturn]] void invalid(SeriesRef& blk, uint32_t i) {
        if (silent) throw Stop{};
        Root at(cells::make_series(blk.value()->type(), blk.node(), i));
        stack::raise_error("script", "draw-invalid", {at.get()});
    }

    // Raises draw-infinite when the block is already being walked.
    void enter(SeriesRef& blk) {
        if (!cycles::find_q(blk.node())) return;
        if (silent) throw Stop{};
        stack::raise_error("script", "draw-infinite", {blk.value()});
    }

    static void set_position(SeriesRef& blk, const Cell& set_word, uint32_t next) {
        // Both cells are rooted because setting the word can run code that allocates, and a
        // collection may then happen while they are in use.
        Root word(set_word);
        Root at(cells::make_series(blk.value()->type(), blk.node(), next));
        context::set(word.get(), at.get());
    }

    // ---- reading arguments ----

    static bool has(SeriesRef& blk, uint32_t i) { return i < blk.total(); }
    static Cell get(SeriesRef& blk, uint32_t i) {
        // Past the end the answer is unset!, which matches none of the argument tests. A missing
        // argument therefore fails like one of the wrong type, and callers need no bounds check of
        // their own.
        return has(blk, i) ? *blk.cell_at(i) : cells::make_unset();
    }
    static bool point_at(SeriesRef& blk, uint32_t i) { return is_point(get(blk, i)); }
    static bool number_at(SeriesRef& blk, uint32_t i) { return is_number(get(blk, i)); }
    static bool word_at(SeriesRef& blk, uint32_t i, int w) { return word_index(get(blk, i)) == w; }
    static bool block_at(SeriesRef& blk, uint32_t i) { return get(blk, i).is(T_BLOCK); }
    // A tuple!, or a word whose value is one.
    static bool colour_at(SeriesRef& blk, uint32_t i, uint32_t* colour = nullptr) {
        Cell c = get(blk, i);
        // Only a plain word is looked up, so `pen red` works when `red` holds a tuple!, while a
        // lit-word is refused.
        if (c.is(T_WORD)) c = word_value(c);
        if (!c.is(T_TUPLE)) return false;
        if (colour) *colour = rgb_to_256(color_of(&c));
        return true;
    }
    // A value of a datatype, or a word whose value is one.
    static bool held_at(SeriesRef& blk, uint32_t i, uint32_t type, Cell* out = nullptr) {
        Cell c = get(blk, i);
        if (c.is(T_WORD)) c = word_value(c);
        if (!c.is(type)) return false;
        if (out) *out = c;
        return true;
    }

    // `i` moves only when the value fits, so an error points at the offending value; the other
    // need_ routines keep the same rule.
    Point need_point(SeriesRef& blk, uint32_t& i) {
        if (!point_at(blk, i)) invalid(blk, i);
        return point_of(get(blk, i++));
    }
    Cell need_number(SeriesRef& blk, uint32_t& i) {
        if (!number_at(blk, i)) invalid(blk, i);
        return get(blk, i++);
    }
    void need_word(SeriesRef& blk, uint32_t& i) {
        if (!get(blk, i).is(T_WORD)) invalid(blk, i);
        i++;
    }
    // Points from i on; fewer than `least` raises at the first one.
    std::vector<Point> points(SeriesRef& blk, uint32_t& i, size_t least) {
        std::vector<Point> out;
        uint32_t first = i;
        while (point_at(blk, i)) out.push_back(point_of(get(blk, i++)));
        if (out.size() < least) invalid(blk, first);
        return out;
    }
    static void optional_word(SeriesRef& blk, uint32_t& i, int w) {
        if (word_at(blk, i, w)) i++;
    }
    static bool optional_one_of(SeriesRef& blk, uint32_t& i, std::initializer_list<int> words) {
        int w = word_index(get(blk, i));
        // `word_index` would also match a lit-word, which is not valid as a mode word, hence the
        // separate type test.
        if (!get(blk, i).is(T_WORD)) return false;
        for (int x : words)
            if (x == w) {
                i++;
                return true;
            }
        return false;
    }
    // The 'pen or 'fill-pen after a transform.
    static void optional_target(SeriesRef& blk, uint32_t& i) {
        Cell c = get(blk, i);
        // The target must be a lit-word, because a plain `pen` at this place is the next command
        // and has to be left for the main loop.
        if (!c.is(T_LIT_WORD)) return;
        int w = word_index(c);
        if (w == W_PEN || w == W_FILL_PEN) i++;
    }
    // A block drawn in place when one follows.
    void optional_block(SeriesRef& blk, uint32_t& i) {
        if (!block_at(blk, i)) return;
        Cell b = get(blk, i++);
        run(b);
    }

    // ---- commands: each answers the position after its arguments ----

    uint32_t command(int w, SeriesRef& blk, uint32_t i) {
        switch (w) {
        case W_PEN:
        case W_FILL_PEN: return pen(w == W_PEN, blk, i);
        case W_BOX: {
            // Declarators in one declaration are evaluated left to right, so `p` is read before
            // `q`. As arguments of the canvas call the two reads would have no fixed order, and
            // both move `i`.
            Point p = need_point(blk, i), q = need_point(blk, i);
            if (number_at(blk, i)) i++;  // a radius: corners stay square
            canvas::box(ctx, p, q);
            return i;
        }
        case W_LINE: {
            // All points are read before the first segment is drawn. Three points, 1x1 5x1 5x4,
            // give two segments that share 5x1.
            std::vector<Point> pts = points(blk, i, 2);
            for (size_t k = 1; k < pts.size(); k++) canvas::line(ctx, pts[k - 1], pts[k]);
            return i;
        }
        case W_LINE_WIDTH: need_number(blk, i); return i;
        case W_LINE_JOIN:
        case W_LINE_CAP:
        case W_ANTI_ALIAS: need_word(blk, i); return i;
        case W_LINE_PATTERN: {
            // One integer is required and the whole run after it is taken, so no number is left
            // behind to be mistaken for a command.
            if (!get(blk, i).is(T_INTEGER)) invalid(blk, i);
            while (get(blk, i).is(T_INTEGER)) i++;
            return i;
        }
        case W_TRIANGLE: {
            Point a = need_point(blk, i), b = need_point(blk, i), c = need_point(blk, i);
            canvas::triangle(ctx, a, b, c);
            return i;
        }
        // Checked for three or more points, but nothing is drawn.
        case W_POLYGON: points(blk, i, 3); return i;
        case W_CIRCLE: {
            Point c = need_point(blk, i);
            Cell r = need_number(blk, i);
            // A second number replaces the first: `circle 10x10 3 5` draws with radius 5.
            if (number_at(blk, i)) r = get(blk, i++);
            canvas::circle(ctx, c, integer_of(r));
            return i;
        }
        case W_ELLIPSE: {
            Point p = need_point(blk, i), size = need_point(blk, i);
            canvas::ellipse(ctx, p, size);
            return i;
        }
        case W_FONT: {
            Cell font;
            if (!held_at(blk, i, T_OBJECT, &font)) invalid(blk, i);
            i++;
            Cell colour = field_of(font, sym_color);
            // A font whose `color` is not a tuple! passes false, which clears a colour set by an
            // earlier font command instead of keeping it.
            canvas::font_color(ctx, colour.is(T_TUPLE),
                               colour.is(T_TUPLE) ? rgb_to_256(color_of(&colour)) : 0);
            return i;
        }
        case W_TEXT: return text(blk, i);
        case W_ARC:
            // The comma operator runs these left to right, each starting where the one before
            // stopped. Like curve and spline, an arc is only checked and leaves no cells.
            need_point(blk, i), need_point(blk, i), need_number(blk, i), need_number(blk, i);
            optional_word(blk, i, W_CLOSED);
            return i;
        case W_CURVE:
            need_point(blk, i), need_point(blk, i), need_point(blk, i);
            if (point_at(blk, i)) i++;
            return i;
        case W_SPLINE:
            points(blk, i, 2);
            optional_word(blk, i, W_CLOSED);
            return i;
        case W_IMAGE: return image(blk, i);
        case W_SHADOW: return shadow(blk, i);
        case W_CLIP: {
            // The region is two points or a shape block. It is checked only: `ctx.clip` stays as
            // it was, and a block that follows draws within the face's own rectangle.
            if (point_at(blk, i)) {
                need_point(blk, i), need_point(blk, i);
            } else if (block_at(blk, i)) {
                Cell b = get(blk, i++);
                shape(b);
            } else {
                invalid(blk, i);
            }
            optional_one_of(blk, i, {W_REPLACE, W_INTERSECT, W_UNION, W_XOR, W_EXCLUDE});
            optional_block(blk, i);
            return i;
        }
        case W_SHAPE: {
            if (!block_at(blk, i)) invalid(blk, i);
            Cell b = get(blk, i++);
            shape(b);
            return i;
        }
        // Transforms from here to `transform` are parsed and their values dropped. A block that
        // follows is drawn with its coordinates unchanged.
        case W_ROTATE:
            optional_target(blk, i);
            need_number(blk, i);
            if (point_at(blk, i)) i++;
            optional_block(blk, i);
            return i;
        case W_SCALE:
            optional_target(blk, i);
            // Both factors are required, and each may be a number or a percent!, which
            // `need_number` would refuse.
            for (int k = 0; k < 2; k++) {
                if (!(number_at(blk, i) || get(blk, i).is(T_PERCENT))) invalid(blk, i);
                i++;
            }
            if (point_at(blk, i)) i++;
            optional_block(blk, i);
            return i;
        case W_TRANSLATE:
            optional_target(blk, i);
            need_point(blk, i);
            optional_block(blk, i);
            return i;
        case W_SKEW:
            optional_target(blk, i);
            need_number(blk, i);
            if (number_at(blk, i)) i++;
            if (point_at(blk, i)) i++;
            optional_block(blk, i);
            return i;
        case W_TRANSFORM:
            optional_target(blk, i);
            if (point_at(blk, i)) i++;
            need_number(blk, i), need_number(blk, i), need_number(blk, i);
            need_point(blk, i);
            optional_block(blk, i);
            return i;
        case W_PUSH:
            if (!block_at(blk, i)) invalid(blk, i);
            optional_block(blk, i);
            return i;
        case W_MATRIX: {
            optional_target(blk, i);
            if (!block_at(blk, i)) invalid(blk, i);
            SeriesRef m(get(blk, i));
            uint32_t n = m.length();
            // Exactly six numbers are needed. The loop stops at the first bad one, and the error
            // points at the matrix block as a whole, not at the element.
            bool numbers = n == 6;
            for (uint32_t k = 0; numbers && k < n; k++) numbers = is_number(*m.cell_at(m.index() + k));
            if (!numbers) invalid(blk, i);
            return i + 1;
        }
        case W_RESET_MATRIX:
        case W_INVERT_MATRIX: optional_target(blk, i); return i;
        // `i` is already past the keyword, so `i - 1` points back at it. A command added to the
        // enum without a case of its own ends here.
        default: invalid(blk, i - 1);
        }
    }

    uint32_t pen(bool outline, SeriesRef& blk, uint32_t i) {
        uint32_t colour = 0;
        auto set = [&](uint32_t c, bool off) {
            if (outline) canvas::pen(ctx, c, off);
            else canvas::fill_pen(ctx, c, off);
        };
        // Tested before the colour, since `colour_at` looks words up and would take a word `off`
        // that happens to hold a tuple! as a colour.
        if (word_at(blk, i, W_OFF)) {
            set(0, true);
            return i + 1;
        }
        // A word holding a tuple! wins over the keywords below, so a variable named `linear` with
        // a colour in it sets that colour.
        if (colour_at(blk, i, &colour)) {
            set(colour, false);
            return i + 1;
        }
        // Gradient, pattern and bitmap pens are parsed to find where they end. They do not touch
        // the context, so the previous colour stays in force.
        switch (word_index(get(blk, i))) {
        case W_LINEAR:
        case W_RADIAL:
        case W_DIAMOND: return gradient(word_index(get(blk, i)), blk, i + 1);
        case W_PATTERN:
            i++;
            if (!get(blk, i).is(T_PAIR)) invalid(blk, i);
            i++;
            // The two points come as a couple: once the first is present the second is required.
            if (point_at(blk, i)) i++, need_point(blk, i);
            optional_one_of(blk, i, {W_TILE, W_FLIP_X, W_FLIP_Y, W_FLIP_XY, W_CLAMP});
            // The pattern's block must be there but is stepped over, not walked, so its contents
            // are not checked.
            if (!block_at(blk, i)) invalid(blk, i);
            return i + 1;
        case W_BITMAP:
            i++;
            if (!held_at(blk, i, T_IMAGE)) invalid(blk, i);
            i++;
            if (point_at(blk, i)) i++, need_point(blk, i);
            optional_one_of(blk, i, {W_TILE, W_FLIP_X, W_FLIP_Y, W_FLIP_XY, W_CLAMP});
            return i;
        default: invalid(blk, i);
        }
    }

    // Colour stops, each optionally followed by a float! offset; answers how many.
    static int stops(SeriesRef& blk, uint32_t& i) {
        int n = 0;
        // Only a float! counts as an offset: `red 0.0 blue 1.0` answers 2, while an integer after
        // a colour ends the list.
        while (colour_at(blk, i)) {
            i++, n++;
            if (get(blk, i).is(T_FLOAT)) i++;
        }
        return n;
    }

    uint32_t gradient(int kind, SeriesRef& blk, uint32_t i) {
        // What follows the kind decides the form. A point selects the older one, as in `linear 0x0
        // 0 100 red blue`; otherwise colours come first, as in `linear red blue 0x0 100x0`.
        if (point_at(blk, i)) {
            // The older form: a point and numbers before at least two colours.
            i++;
            while (number_at(blk, i)) i++;
            if (stops(blk, i) < 2) invalid(blk, i);
        } else {
            // One colour is enough in this form. The position values after it are optional and
            // depend on the kind: linear takes two points or none, radial a point, a number and a
            // point that may each be left out, diamond two points and perhaps a third.
            if (stops(blk, i) < 1) invalid(blk, i);
            if (kind == W_LINEAR) {
                if (point_at(blk, i)) i++, need_point(blk, i);
            } else if (kind == W_RADIAL) {
                if (point_at(blk, i)) i++;
                if (number_at(blk, i)) i++;
                if (point_at(blk, i)) i++;
            } else if (point_at(blk, i)) {
                i++, need_point(blk, i);
                if (point_at(blk, i)) i++;
            }
        }
        optional_one_of(blk, i, {W_PAD, W_REPEAT, W_REFLECT});
        return i;
    }

    uint32_t text(SeriesRef& blk, uint32_t i) {
        Point at = need_point(blk, i);
        Cell v = get(blk, i);
        if (v.is(T_STRING)) {
            std::u32string s;
            SeriesBuffer* buf = memory::buffer_of(cells::series_node(v));
            // Strings store their characters in units of one, two or four bytes, so each is
            // widened to 32 bits for the canvas. The copy starts at the string's current index,
            // not its head.
            uint32_t unit = buf->unit(), n = buf->length();
            const uint8_t* p = buf->head_ptr();
            for (uint32_t k = cells::series_index(v); k < n; k++)
                s += char32_t(unit == 1   ? p[k]
                              : unit == 2 ? reinterpret_cast<const uint16_t*>(p)[k]
                                          : reinterpret_cast<const uint32_t*>(p)[k]);
            canvas::text(ctx, at, s);
            return i + 1;
        }
        if (!v.is(T_OBJECT)) invalid(blk, i);
        std::vector<ScreenCell> styled;
        // Wrapping is the default when the hook leaves the flags alone.
        uint32_t para = PARA_WRAP;
        // Rooted so that the object stays alive while the hook runs.
        Root face(v);
        if (face_cells && face_cells(face.get(), styled, para)) canvas::text_cells(ctx, at, styled, para);
        return i + 1;
    }

    uint32_t image(SeriesRef& blk, uint32_t i) {
        if (!held_at(blk, i, T_IMAGE)) invalid(blk, i);
        i++;
        while (point_at(blk, i)) i++;
        // The colour must be written as a tuple!; unlike a pen's, it is not looked up through a
        // word.
        if (get(blk, i).is(T_TUPLE)) i++;
        if (word_at(blk, i, W_BORDER)) {
            i++;
        } else if (word_at(blk, i, W_CROP)) {
            i++;
            need_point(blk, i), need_point(blk, i);
        }
        return i;
    }

    uint32_t shadow(SeriesRef& blk, uint32_t i) {
        if (word_at(blk, i, W_OFF)) return i + 1;
        // The offset must be a pair!, so a point2D! is refused here although most other positions
        // accept one. Up to two integers, a colour and `inset` may follow, in that order.
        if (!get(blk, i).is(T_PAIR)) invalid(blk, i);
        i++;
        if (get(blk, i).is(T_INTEGER)) {
            i++;
            if (get(blk, i).is(T_INTEGER)) i++;
        }
        if (colour_at(blk, i)) i++;
        optional_word(blk, i, W_INSET);
        return i;
    }

    // The shape sub-dialect: checked, nothing drawn.
    void shape(const Cell& block) {
        SeriesRef blk(block);
        // The same cycle stack as in `run` is used, so a shape block that contains itself, or the
        // block now being drawn, is reported instead of recursing without end.
        enter(blk);
        cycles::Guard guard(blk.node());
        uint32_t i = blk.index();
        while (i < blk.total()) {
            Cell v = *blk.cell_at(i);
            if (v.is(T_SET_WORD)) {
                set_position(blk, v, i + 1);
                i++;
                continue;
            }
            if (v.is(T_BLOCK)) {
                shape(v);
                i++;
                continue;
            }
            int w = word_index(v);
            // The keyword's own position is kept because `i` has already moved on when an unknown
            // word or a non-word reaches the default case.
            uint32_t at = i++;
            switch (w) {
            case W_MOVE: need_point(blk, i); break;
            // One point is enough here, where the line command needs two.
            case W_LINE: points(blk, i, 1); break;
            case W_HLINE:
            case W_VLINE: need_number(blk, i); break;
            case W_ARC:
                need_point(blk, i), need_number(blk, i), need_number(blk, i), need_number(blk, i);
                optional_word(blk, i, W_SWEEP);
                optional_word(blk, i, W_LARGE);
                break;
            case W_CURVE: points(blk, i, 3); break;
            case W_CURV:
            case W_QCURVE: points(blk, i, 2); break;
            case W_QCURV: points(blk, i, 1); break;
            case W_CLOSE: break;
            default: invalid(blk, at);
            }
        }
    }

public:
    bool silent = false;
};

}  // namespace

// Must run before any word lookup and before `silent_mode`, which depends on the sym_ values. The
// stored symbols are resolved because `word_index` compares resolved ones.
void init_symbols() {
    for (int i = 0; i < SYMBOL_COUNT; i++)
        symbols[i] = symbol::resolve(i == W_PEN ? symbol::make_any_case(NAMES[i])
                                                : symbol::make(NAMES[i]));
    sym_color = symbol::resolve(symbol::make("color"));
    sym_system = symbol::resolve(symbol::make("system"));
    sym_view = symbol::resolve(symbol::make("view"));
    sym_silent = symbol::resolve(symbol::make("silent?"));
}

uint32_t symbol_at(int n) { return n >= 0 && n < SYMBOL_COUNT ? symbols[n] : 0; }
const char* name_at(int n) { return n >= 0 && n < SYMBOL_COUNT ? NAMES[n] : ""; }

namespace {

void run_draw(canvas::DrawContext& ctx, const Cell* block, bool quiet) {
    if (!block->is(T_BLOCK)) return;
    if (!symbols[0]) init_symbols();
    Root blk(*block);
    Walker walker(ctx);
    // Decided once for the whole walk, so code run by a set-word cannot switch the mode halfway.
    // The caller's `quiet` wins over the system setting.
    walker.silent = quiet || silent_mode();
    // Only Stop is caught, so a silent failure ends quietly with the cells drawn so far left in
    // place.
    try {
        walker.run(*blk);
    } catch (const Stop&) {
    }
}

bool non_empty_block(const Cell* block) {
    // The type test comes first because only a series has a node to read. A block positioned at
    // its tail counts as empty.
    return block->is(T_BLOCK) &&
           memory::buffer_of(cells::series_node(*block))->length() > cells::series_index(*block);
}

// Walks the block on a context without a target: nothing is drawn anywhere.
void walk_without_target(const Cell* block) {
    if (!non_empty_block(block)) return;
    // `screen` stays null, so the canvas draws nothing, yet the walk is a real one: errors are
    // raised and set-words do get their values.
    canvas::DrawContext ctx;
    canvas::begin(ctx);
    run_draw(ctx, block, false);
    canvas::end(ctx);
}

}  // namespace

// Neither `begin` nor `end` is called here; the context's colours are used as the caller prepared
// them.
void parse_draw(canvas::DrawContext& ctx, const Cell* block) { run_draw(ctx, block, false); }

// The data is a range followed by the styles for it: a pair! selects cells, and the styles after
// it apply until the next pair!. Before the first pair! the range is empty, so styles there change
// nothing.
void apply_rich_text_styles(std::vector<ScreenCell>& cells, const Cell* data) {
    if (!data->is(T_BLOCK)) return;
    if (!symbols[0]) init_symbols();
    SeriesRef blk(*data);
    const bool silent = silent_mode();
    auto invalid = [&](uint32_t i) {
        if (silent) throw Stop{};
        Root at(cells::make_series(T_BLOCK, blk.node(), i));
        stack::raise_error("script", "draw-invalid", {at.get()});
    };
    const int64_t count = int64_t(cells.size());
    int64_t start = 0, length = 0;
    auto each = [&](auto&& change) {
        for (int64_t k = start; k < start + length; k++) change(cells[size_t(k)]);
    };
    auto tuple_at = [&](uint32_t i) {
        return i < blk.total() && blk.cell_at(i)->is(T_TUPLE);
    };
    // On a silent failure the styles already applied remain.
    try {
        uint32_t i = blk.index();
        while (i < blk.total()) {
            Cell v = *blk.cell_at(i);
            if (v.is(T_PAIR)) {
                // A pair! is a start counted from 1 and a length, so 3x4 selects cells 2 to 5.
                // Working in 64 bits keeps the subtraction from overflowing at the smallest 32-bit
                // value.
                start = int64_t(int32_t(v.data2)) - 1;
                length = int32_t(v.data3);
                if (start < 0) {
                    // A start before the text shortens the range by the part that lies outside:
                    // 0x3 becomes start 0, length 2.
                    length += start;
                    start = 0;
                }
                start = std::min(start, count);
                // With 10 cells, 8x9 gives start 7 and is cut to length 3; a start past the end
                // gives length 0. After this `each` can index the cells without a check of its
                // own.
                length = std::clamp<int64_t>(length, 0, count - start);
                i++;
                continue;
            }
            if (v.is(T_TUPLE)) {
                uint32_t fg = rgb_to_256(color_of(&v));
                each([fg](ScreenCell& c) { c.foreground = fg; });
                i++;
                continue;
            }
            // Accepted and stepped over without effect on any cell.
            if (v.is(T_STRING) || v.is(T_INTEGER) || v.is(T_FLOAT)) {
                i++;
                continue;
            }
            int w = v.is(T_WORD) ? word_index(v) : -1;
            uint32_t at = i++;
            switch (w) {
            case W_BACKDROP: {
                Cell c = i < blk.total() ? *blk.cell_at(i) : cells::make_unset();
                if (c.is(T_WORD)) c = word_value(c);
                // The error points at the place of the colour, not at `backdrop`, and no cell has
                // been changed by then.
                if (!c.is(T_TUPLE)) invalid(i);
                uint32_t bg = rgb_to_256(color_of(&c));
                each([bg](ScreenCell& cell) { cell.background = bg; });
                i++;
                break;
            }
            case W_BOLD: each([](ScreenCell& c) { c.attributes |= ATTR_BOLD; }); break;
            case W_ITALIC: each([](ScreenCell& c) { c.attributes |= ATTR_ITALIC; }); break;
            case W_UNDERLINE:
            case W_STRIKE:
            case W_BORDER: {
                // Border maps to no attribute bit, so it leaves the cells as they are, but its
                // optional colour and lit-word still have to be consumed.
                uint32_t bit = w == W_UNDERLINE ? ATTR_UNDERLINE : w == W_STRIKE ? ATTR_STRIKE : 0;
                each([bit](ScreenCell& c) { c.attributes |= bit; });
                if (tuple_at(i)) i++;
                if (i < blk.total() && blk.cell_at(i)->is(T_LIT_WORD)) i++;
                break;
            }
            default: invalid(at);
            }
        }
    } catch (const Stop&) {
    }
}

void draw_face_block(Screen& screen, uint32_t widget, int x, int y, Clip clip,
                     uint32_t render_flags, const Cell* block, bool quiet) {
    // Returns before the context is built, so an empty block causes neither `begin` nor `end`.
    if (!non_empty_block(block)) return;
    canvas::DrawContext ctx;
    ctx.screen = &screen;
    ctx.widget = widget;
    ctx.origin_x = x;
    ctx.origin_y = y;
    ctx.clip = clip;
    ctx.render_flags = render_flags;
    canvas::begin(ctx);
    run_draw(ctx, block, quiet);
    canvas::end(ctx);
}

void check(const Cell* block) { walk_without_target(block); }

// The image parameter is unnamed because it is not read: the block is checked and its set-words
// are set, with no effect on the image.
void draw_on_image(const Cell*, const Cell* block) { walk_without_target(block); }

}  // namespace kov::tui::draw
