// The CSV reader's direct road: one pass over a CSV text that builds the records that the
// reader's grammar (load-csv in boot/csv.kov) builds, without running the grammar. It takes only
// a text that reads to its end, line by line, as the grammar reads it, with every record as long
// as the first; anything else (a line that the grammar stops at, records of different lengths, a
// header line that is the whole text, a delimiter or quote character that meets the line
// breaks or each other) makes it answer false, and load-csv then runs the grammar, which gives
// the records it reads, the error or the thrown error.
//
// The text, as the grammar reads it: lines end with CR LF, LF or CR; a line is values separated
// by the delimiter (a character, or a string matched whole); a value is a quoted value (the quote
// character, then characters other than it or pairs of it, each pair giving one, then the quote
// character) or else a normal value (characters other than the line breaks and the delimiter's
// characters); line breaks after the last line are taken with it, so text ending with a line break
// has no empty record after it.
#pragma once

#include <cstdint>

#include "core/value.hpp"

namespace kov::csv_decoder {

struct Options {
    bool header = false;  // the first line is the header: it must end with a line break and
                          // text must follow; it is the first block of the result
    bool flat = false;    // the values of every record go into the result block itself
};

// Reads the CSV text from the head of the string `input` to its tail, with the delimiter (a
// char! or string!) and the quote character; on success `out` (a rooted cell) receives a block
// of the records, each a block of new strings (with `flat`, of the strings themselves). The input
// and delimiter cells must be rooted.
bool decode(const Cell* input, const Cell* delimiter, uint32_t quote, Options options, Cell* out);

}  // namespace kov::csv_decoder
