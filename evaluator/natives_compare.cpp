// equal?, not-equal?, strict-equal?, lesser?, greater?, lesser-or-equal?, greater-or-equal?,
// same?, not and type?.
#include "evaluator/natives_compare.hpp"

#include "core/cells.hpp"
#include "core/dispatch.hpp"
#include "core/stack.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "evaluator/natives.hpp"
#include "evaluator/natives_rows.hpp"

namespace kov::natives::compare {

namespace {

// Each entry below fixes Op at compile time. The operands are the frame's first two argument
// cells; the answer overwrites the first, and setting the top just past it drops the second.
template <int Op> Status compare_native(const int32_t*) {
    Cell* a = stack::arguments;
    bool r = dispatch::compare(&a[0], &a[1], Op);
    a[0] = cells::make_logic(r);
    stack::top = a + 1;
    return Status::normal;
}

}  // namespace

Status equal_q(const int32_t* refs) { return compare_native<COMP_EQUAL>(refs); }
Status not_equal_q(const int32_t* refs) { return compare_native<COMP_NOT_EQUAL>(refs); }
Status strict_equal_q(const int32_t* refs) { return compare_native<COMP_STRICT_EQUAL>(refs); }
Status lesser_q(const int32_t* refs) { return compare_native<COMP_LESSER>(refs); }
Status greater_q(const int32_t* refs) { return compare_native<COMP_GREATER>(refs); }
Status lesser_or_equal_q(const int32_t* refs) { return compare_native<COMP_LESSER_EQUAL>(refs); }
Status greater_or_equal_q(const int32_t* refs) { return compare_native<COMP_GREATER_EQUAL>(refs); }

Status same_q(const int32_t*) {
    Cell* a = stack::arguments;
    bool r = same_values_q(&a[0], &a[1]);
    a[0] = cells::make_logic(r);
    stack::top = a + 1;
    return Status::normal;
}

Status not_(const int32_t*) {
    Cell* a = stack::arguments;
    // The old value is tested before its cell is overwritten, so any value, not just a logic, can
    // be negated.
    a[0] = cells::make_logic(!cells::truthy(a[0]));
    stack::top = a + 1;
    return Status::normal;
}

Status type_q(const int32_t* refs) {
    Cell* a = stack::arguments;
    // Read first, because both branches overwrite the argument cell.
    uint32_t t = a[0].type();
    if (natives::Refinements<"type?">{refs}.given<"word">()) {
        Cell w = type_registry::names[t].word;
        // A zero header marks a type with no word in the table; the answer is then none.
        if (!w.header) w = cells::make_none();
        a[0] = w;
    } else {
        a[0] = cells::make_datatype(t);
    }
    stack::top = a + 1;
    return Status::normal;
}

// Types must match first, so integer 1 and float 1.0 are never the same. Within a type, the
// payload fields that must agree depend on how it uses them; header bits beyond the type are
// ignored.
bool same_values_q(const Cell* a, const Cell* b) {
    uint32_t t = a->type();
    if (t != b->type()) return false;
    // data2 names the buffer and data1 the head index: one block seen at indexes 0 and 1 is not
    // the same, nor are two equal copies.
    if (type_classes::series(t)) return a->data2 == b->data2 && a->data1 == b->data1;
    switch (t) {
    case T_DATATYPE: case T_LOGIC: case T_OBJECT:
        return a->data1 == b->data1;
    case T_CHAR: case T_INTEGER: case T_BITSET:
        return a->data2 == b->data2;
    case T_FLOAT: case T_PERCENT: case T_PAIR: case T_TIME:
        return a->data2 == b->data2 && a->data3 == b->data3;
    case T_TUPLE: case T_MONEY:
        // Compared by value; unlike dispatch::compare, a result of 0 here means equal.
        return dispatch::compare_values(a, b, COMP_EQUAL) == 0;
    case T_NONE: case T_UNSET:
        return true;
    case T_ACTION: case T_NATIVE: case T_POINT2D:
        return a->data1 == b->data1 && a->data2 == b->data2;
    // data1 is left out here, unlike for actions and natives.
    case T_OP:
        return a->data2 == b->data2 && a->data3 == b->data3;
    default:
        // Unlisted types must agree in all three fields.
        return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
    }
}

}  // namespace kov::natives::compare
