// number-text: the text readers of the number datatypes, shared by their conversions from text
// (`to integer! "12"`, `to money! "$1.50"`...) and by the lexer's loaders of number tokens: the
// float syntax automaton, decimal text to a double, the parts of a tuple, and the readers of a
// whole text (characters of any unit) as an integer, a float, a tuple or an amount.
#pragma once

#include <cstdint>

#include "core/value.hpp"

namespace kov::number_text {

// The float syntax automaton: true when the bytes form a decimal number.
bool float_syntax_q(const uint8_t* text, const uint8_t* end);
// Decimal text to a double with an extra power of ten (the float syntax must already hold;
// apostrophes are skipped). False when the text holds no number.
bool decimal_to_double(const uint8_t* text, const uint8_t* end, int32_t extra_exponent,
                       double& out);
// Parts 0-255 separated by single dots, up to 12, into `bytes`: false on bad text.
bool tuple_parts(const uint8_t* text, const uint8_t* end, uint8_t* bytes, uint32_t& count);

// ---- text readers for `to` (characters of any unit) ----
// Failure codes written to `error`: 0 none, -1 bad text, -2 integer overflow.
int32_t scan_integer(const uint8_t* text, uint32_t length, uint32_t unit, int32_t& error);
double scan_float(const uint8_t* text, uint32_t length, uint32_t unit, int32_t& error);
// Fills `out` with a tuple! cell (3 to 12 parts); false on bad text.
bool scan_tuple(const uint8_t* text, uint32_t length, uint32_t unit, Cell& out);
// Fills `out` with a money! cell; false on bad text (or digits the money! cannot hold).
bool scan_money(const uint8_t* text, uint32_t length, uint32_t unit, Cell& out);
// The same readers over a text value's characters from its head to its tail.
int32_t scan_integer(const Cell* text, int32_t& error);
double scan_float(const Cell* text, int32_t& error);
bool scan_tuple(const Cell* text, Cell& out);
bool scan_money(const Cell* text, Cell& out);

}  // namespace kov::number_text
