// The loaders of the lexer's value tokens. A loader takes the scan state, the token's bytes [start, end), the token's
// flags and a load flag: with it, the value is appended through lexer::alloc_slot; without it,
// the token is only checked. Rejections are syntax errors raised through lexer::throw_error.
// Number, date and money tokens live in loaders_number.cpp; text and word tokens in
// loaders_text.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/value.hpp"
#include "evaluator/lexer.hpp"

namespace kov::lexer {

using Loader = void (*)(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags,
                        bool load);

// Numbers, dates, money.
void load_integer(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_hex(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_float(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_percent(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_special_float(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_tuple(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_pair(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_point(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_time(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_date(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_money(State&, const uint8_t*, const uint8_t*, uint32_t, bool);

// Text and words.
void load_string(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void scan_string_token(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_raw_string(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_char(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_file(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_url(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_email(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_tag(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_ref(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_binary(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_word(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_refinement(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
void load_issue(State&, const uint8_t*, const uint8_t*, uint32_t, bool);

// A word cell of the given word kind for a UTF-8 name, bound in the global context (the asked
// spelling, sharing the slot of a spelling equal ignoring case).
Cell make_word(uint32_t type, std::string_view name);

// Caret escape after a `^` at p (p < end): the code point, or -1 for an invalid escape; `p`
// moves past the escape.
int32_t decode_escape(const uint8_t*& p, const uint8_t* end);

}  // namespace kov::lexer
