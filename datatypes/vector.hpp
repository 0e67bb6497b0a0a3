// vector!: a packed series of numbers of one element type (char!, integer!, float! or percent!)
// in 1-, 2-, 4- or 8-byte elements. The element routines, construction, forming and molding,
// comparison, element-wise arithmetic with vectors and scalars, and the series actions whose
// elements are values of the element type (pick, poke, take, find, select, sort, random, move,
// append, insert, change). The position actions come from series!.
//
// A vector! value: data1 the head index in elements, data2 the node of a buffer whose unit is the
// element size in bytes, data3 the element type (T_CHAR, T_INTEGER, T_FLOAT or T_PERCENT).
// Integer elements of 1 and 2 bytes read back sign-extended (an 8-bit 200 reads -56), char
// elements unsigned; both are written as their low bits. Float elements of 4 bytes are singles;
// percent elements are 8-byte fractions.
//
// Memory rules (see core/collector.hpp): routines that take a vector value and may allocate need
// it rooted and staying where it is (argument stack or a Root); they re-read the buffer from its
// node after allocating.
#pragma once

#include <cstdint>

#include "core/action_table.hpp"
#include "core/value.hpp"

namespace kov::vector {

// The largest data area a vector may have, in bytes.
constexpr uint64_t MAX_BYTES = 0x7FFF0000u;

inline uint32_t element_type(const Cell* v) { return v->data3; }
inline bool float_element_q(uint32_t type) { return type == T_FLOAT || type == T_PERCENT; }
inline bool element_type_q(uint32_t type) {
    return type == T_CHAR || type == T_INTEGER || type == T_FLOAT || type == T_PERCENT;
}
// Bytes of an element when make is given no width: 4 for char! and integer!, 8 for the floats.
inline uint32_t default_width(uint32_t type) { return float_element_q(type) ? 8 : 4; }
// Whether a width in bytes suits an element type.
bool width_fits_q(uint32_t type, uint32_t width);

// ---- element routines ----

// Elements from the index to the tail (0 when the index lies past the tail).
int32_t ks_length(const Cell* v);
// Moves the index by n elements unless that passes the tail; true when then at or past the tail.
bool ks_skip(Cell* v, int32_t n);
inline bool ks_next(Cell* v) { return ks_skip(v, 1); }
uint8_t* ks_head(const Cell* v);  // the element at the index (good until the next allocation)
uint8_t* ks_tail(const Cell* v);
bool ks_tail_q(const Cell* v);
void ks_clear(const Cell* v);  // drops the elements from the index on
// Appends a raw 32-bit integer at the tail of a vector of 4-byte elements.
void ks_append_int(Cell* v, int32_t n);

// One element read at an address: integers of width 1, 2 or 4 sign-extended; floats of width 4
// or 8 as doubles.
int32_t get_int(const uint8_t* p, uint32_t width);
double get_float(const uint8_t* p, uint32_t width);
// An integer or char element of the element type: characters of 1 and 2 bytes read unsigned
// (code points are never negative), integers sign-extended.
int32_t element_int(const uint8_t* p, uint32_t width, uint32_t type);
// A value cell of the element type for the element at an address.
Cell get_value(const uint8_t* p, uint32_t type, uint32_t width);
// The element at a position from the buffer's first element.
Cell value_at(const Cell* v, uint32_t position);
// Stores a value at an element address: a char! or integer! keeps its low bits, a float! or
// percent! is stored as a double (width 8) or a single; any other value raises script error
// invalid-type with its datatype.
void set_value(uint8_t* p, const Cell* value, uint32_t width);

// Makes `out` an empty vector of the element type and width with room for n elements; n times
// the width must fit a buffer, else internal error no-memory. Answers out.
Cell* make_at(Cell* out, uint32_t type, uint32_t width, uint32_t n);
// Appends one value of the element type (else script error invalid-arg with it).
void append_value(Cell* v, const Cell* value);
// Stores a value of the element type at element position n from the buffer's first element,
// extending the tail by one element when n is the tail.
void poke_value(Cell* v, uint32_t n, const Cell* value);
// Inserts a value of the element type at element position n, moving the later elements up.
void insert_value(Cell* v, uint32_t n, const Cell* value);
// Appends every value of a block (rooted) with append_value.
void append_values(Cell* v, const Cell* block);
// A new block in `out` (rooted) holding one value per element from the index.
void to_block(const Cell* v, Cell* out);
// Pushes a copy of the vector cell on the argument stack.
Cell* push(const Cell* v);

// ---- arithmetic ----

// The operation of a vector and a scalar (integer!, char!, float! or percent!), in place on the
// vector's elements from its index; scalar_left puts the scalar on the left of each step. The
// vector cell is then written into argument 0. Used by the arithmetic of integer!, float! and
// char! when their other operand is a vector.
void do_math_scalar(int op, const Cell* vec, const Cell* scalar, bool scalar_left);
// The arithmetic of argument 0 (a vector) with argument 1 (a vector or a scalar).
void do_math(int op);

// ---- handlers ----

Cell* make(const Cell* proto, const Cell* spec, uint32_t type);
int32_t form(const Cell* value, Cell* out, bool part, int32_t limit);
int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part,
             int32_t limit, int32_t indent);
int32_t compare(const Cell* a, const Cell* b, int32_t op);
// `part` below 0: no /part; `dup` below 2: once.
Cell* append(Cell* series, const Cell* value, int32_t part, bool only, int32_t dup);
Cell* insert(Cell* series, const Cell* value, int32_t part, bool only, int32_t dup);
Cell* change(Cell* series, const Cell* value, int32_t part, bool only, int32_t dup);

// Registers vector! (parent string!). Run after string!.
void init();

}  // namespace kov::vector
