// The draw dialect of the text UI: walks a block of drawing commands, checks every command's
// arguments as the full dialect defines them (pens with gradients and patterns, shapes and their
// sub-dialect, transforms, clipping, images, shadows), and calls the cell canvas
// (tui/canvas.*) for the few commands that draw in cells: pen and fill colours, line, box,
// triangle, circle, ellipse, font colour and text. Every other command is checked and does
// nothing, and the nested blocks of push, clip and the transforms are drawn in place.
//
// A set-word in a block is set to the block at the next value. A value that is not a command, or
// a missing or wrong argument, raises script error draw-invalid ("DRAW - invalid input at:") with
// the block at that value; a block met again inside itself raises draw-infinite ("DRAW -
// infinite recursion at:") with that block. While `system/view/silent?` is true both end the run
// quietly instead; what came before stays drawn.
//
// Callers:
// - the renderer, for a face whose `draw` facet is a non-empty block: `draw_face_block` with the
//   screen buffer, the face's widget, its absolute top-left cell, its clipped rectangle and its
//   render flags, after the face's background and text;
// - the backend when a face's draw block is set or changed (a widget made or updated): `check`,
//   so that a faulty block fails in the code that set it rather than at a later frame;
// - the platform's `draw-image` routine, for an image whose width and height are not zero:
//   `draw_on_image`.
// `check` and `draw_on_image` walk the block on a context without a target (set-words set,
// errors raised) and draw nothing anywhere: the text UI leaves an image's pixels alone. All of
// them may raise the two errors above and whatever the running of set-words raises.
#pragma once

#include <cstdint>
#include <vector>

#include "core/value.hpp"
#include "tui/canvas.hpp"
#include "tui/screen.hpp"
#include "tui/text.hpp"

namespace kov::tui::draw {

// The dialect's words, in the order they are interned: the commands first.
constexpr int SYMBOL_COUNT = 73;
constexpr int COMMAND_COUNT = 31;

// Interns the dialect's words (runtime start-up, once the symbol table exists; again after a
// restart).
void init_symbols();
// The canonical symbol of the dialect's n-th word (0-based), 0 before init_symbols.
uint32_t symbol_at(int n);
// The spelling of the n-th word.
const char* name_at(int n);

// Runs a draw block on a context the caller has begun; raises as described above.
void parse_draw(canvas::DrawContext& ctx, const Cell* block);

// The renderer's entry: draws `block` (nothing unless a non-empty block!) into `screen` for a
// face at absolute cell (x, y) clipped to `clip`. `quiet`: a fault ends the drawing as in silent
// mode (its error was raised once already, to the code that set the block).
void draw_face_block(Screen& screen, uint32_t widget, int x, int y, Clip clip,
                     uint32_t render_flags, const Cell* block, bool quiet = false);

// Walks a draw block (nothing unless a non-empty block!) without drawing it, raising what a
// drawing of it would raise.
void check(const Cell* block);

// The draw-image entry: a non-empty block run on a context without a target.
void draw_on_image(const Cell* image, const Cell* block);

// Applies the styles of a rich-text face's `data` block to its prepared cells, one cell per
// character of its text. A pair! x by y sets the range to the y characters from the x-th (a
// start below 1 starts at the first character, the length reduced by as much; a negative length
// is 0; the range is cut at the end of the text); then a tuple! sets the range's foreground,
// `backdrop` with a tuple! (or a word holding one) its background, `bold`, `italic`, `underline`
// and `strike` their attributes (the last two and `border` take an optional tuple! and lit-word);
// strings and numbers (font name and size) do nothing. Anything else raises draw-invalid at that
// value, or ends quietly in silent mode.
void apply_rich_text_styles(std::vector<ScreenCell>& cells, const Cell* data);

// The styled cells of a face given to `text` (a rich-text face's prepared cells and its para
// flags); false when the face has none. Set by the widget code that prepares them; null draws
// nothing for a face.
extern bool (*face_cells)(const Cell* face, std::vector<ScreenCell>& cells, uint32_t& para_flags);

}  // namespace kov::tui::draw
