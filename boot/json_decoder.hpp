// The JSON reader's direct road: one pass over a JSON text that builds the values the reader's
// grammar builds (boot/json.kov), without running the grammar. It takes only what it reads
// with certainty: anything else (text that is not JSON, nesting deeper than MAX_DEPTH, a
// surrogate escape without its pair) makes it answer false, and load-json then runs the grammar,
// which finds the error and tells where the text stops being JSON.
//
// The values, as the grammar makes them:
// - objects are map! values made from their key/value block as `make map!` makes them;
// - a key that spells a word (a word-1st character, then word characters) becomes what the
//   reader's key function makes of it (`to word!` under `attempt`); each distinct key text is
//   converted once per text; other keys stay strings;
// - strings are new string! values with their escapes decoded;
// - numbers are what `transcode/one` makes of their text;
// - true, false and null are logic! and none!.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.hpp"

namespace kov::json_decoder {

// Containers nested deeper than this are left to the grammar.
constexpr uint32_t MAX_DEPTH = 100;

// Decodes the JSON escapes of the text in place. After a backslash: a double quote, a backslash or
// a slash stand for themselves; b f n r t for the control characters; u and 4 hexadecimal digits
// for a code, a high surrogate needing the escape of a low surrogate (backslash, u, 4 digits)
// right after it, the pair making one character; a low surrogate alone stands for itself. Any
// other character after a backslash leaves the backslash and drops that character, and a
// backslash at the end stays. False for a bad u escape (the text is then left part-decoded).
bool unescape(std::u32string& text);

// Reads the JSON text from the head of the string `input` to its tail; on success `out` (a rooted
// cell) receives the value. `key_word` is a function! of one argument called with each distinct
// word-shaped key string; its result (a word, or none) is the key. Both cells must be rooted.
bool decode(const Cell* input, const Cell* key_word, Cell* out);

}  // namespace kov::json_decoder
