// Loaders of the number, date and money tokens (see loaders.hpp).
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>

#include "core/cells.hpp"
#include "core/stack.hpp"
#include "core/memory.hpp"
#include "datatypes/date.hpp"
#include "datatypes/money.hpp"
#include "datatypes/number_text.hpp"
#include "datatypes/time.hpp"
#include "datatypes/tuple.hpp"
#include "evaluator/lexer_tables.hpp"
#include "evaluator/loaders.hpp"

namespace kov::lexer {

using number_text::decimal_to_double;
using number_text::float_syntax_q;
using number_text::scan_integer;
using number_text::tuple_parts;

namespace {

bool digit_q(uint8_t c) { return c >= '0' && c <= '9'; }

// Appends a value at the scan's next slot, keeping the slot's new-line flag.
void append(State& s, const Cell& v) {
    // alloc_slot returns a none! cell that may carry the new-line flag. Copying v replaces the
    // whole header, so the flag is saved first and merged back afterwards; otherwise the line
    // break before the token would be lost. The pointer from cell_at is valid only until the next
    // alloc_slot.
    uint32_t i = alloc_slot(s);
    Cell* c = cell_at(i);
    uint32_t flag = c->header & CELL_NEW_LINE;
    *c = v;
    c->header |= flag;
}

// Passes a datatype id as the error kind, which reports an invalid value of that type. It never
// returns, so the loaders can treat every line after a failed check as running on checked input.
[[noreturn]] void invalid(State& s, const uint8_t* start, const uint8_t* end, uint32_t type) {
    throw_error(s, start, end, int32_t(type));
}

// Reads an unsigned run of digits (apostrophes allowed when `quotes`) into an int64, capped.
const uint8_t* read_number(const uint8_t* p, const uint8_t* end, int64_t& n, int& digits,
                           bool quotes, int max_digits = 100) {
    n = 0;
    digits = 0;
    while (p < end && (digit_q(*p) || (quotes && *p == '\'')) && digits < max_digits) {
        if (*p != '\'') {
            // Once n reaches 100000000000 further digits are counted but no longer added, so n
            // stays below 10^12 and cannot overflow. The caller must reject such values by range.
            if (n < 100000000000LL) n = n * 10 + (*p - '0');
            digits++;
        }
        p++;
    }
    return p;
}

}  // namespace

// ---- integers ----

void load_integer(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    // Accumulates the magnitude in 32 bits and falls back to a float when it does not fit, so a
    // long integer token is not an error.
    const uint8_t* p = start;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int digits = 0;
    bool overflow = false;
    int32_t n = 0;
    for (const uint8_t* q = p; q < end; q++) {
        if (*q == '\'') {
            // Apostrophes may group digits, but two in a row are rejected: 1'000 gives 1000 while
            // 1''000 is an error.
            if (q + 1 < end && q[1] == '\'') invalid(s, start, end, T_INTEGER);
            continue;
        }
        digits++;
        // The builtins report overflow instead of invoking undefined behaviour. For 2147483648, n
        // is 214748364 before the last digit; times ten it still fits, and adding 8 sets overflow.
        if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, *q - '0', &n))
            overflow = true;
    }
    if (digits > 10 || overflow) {
        // The smallest integer needs its own case: its magnitude, 2147483648, overflows before the
        // sign is applied, yet the value itself fits.
        if (end - start == 11 && std::memcmp(start, "-2147483648", 11) == 0) {
            if (load) append(s, cells::make_integer(INT32_MIN));
            return;
        }
        double d = 0;
        decimal_to_double(start, end, 0, d);
        // The token type is changed even when nothing is loaded, so a check-only scan also reports
        // a float. Leading zeros count towards the ten digits, so an eleven-digit token becomes a
        // float whatever its value.
        s.token_type = T_FLOAT;
        if (load) append(s, cells::make_float(d));
        return;
    }
    if (load) append(s, cells::make_integer(negative ? int32_t(0u - uint32_t(n)) : n));
}

// Reads two to eight hexadecimal digits before the final h as a raw 32-bit pattern, so FFFFFFFFh
// gives -1. A single letter before the h is reported as an invalid word, other bad lengths as an
// invalid integer.
void load_hex(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    const uint8_t* h = end - 1;  // the `h`
    int count = int(h - start);
    bool letter_first = start < h && !digit_q(*start);
    if (letter_first && count <= 1) invalid(s, start, end, T_WORD);
    if (count < 2 || count > 8) invalid(s, start, end, T_INTEGER);
    uint32_t v = 0;
    for (const uint8_t* p = start; p < h; p++) {
        uint8_t c = *p;
        uint32_t d;
        if (digit_q(c)) d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else invalid(s, start, end, T_INTEGER);
        v = (v << 4) | d;
    }
    if (load) append(s, cells::make_integer(int32_t(v)));
}

// ---- floats ----

void load_float(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    // The syntax check comes first so that a malformed token is refused before conversion; a
    // failed conversion raises the same error.
    if (!float_syntax_q(start, end)) invalid(s, start, end, T_FLOAT);
    double d;
    if (!decimal_to_double(start, end, 0, d)) invalid(s, start, end, T_FLOAT);
    if (load) append(s, cells::make_float(d));
}

void load_percent(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    // The token ends before the percent sign, so the scan position is moved past it here, before
    // any error can be raised. The error ranges use end + 1 to include the sign.
    s.pos = end + 1;
    if (!float_syntax_q(start, end)) invalid(s, start, end + 1, T_FLOAT);
    double d;
    // The -2 shifts the decimal exponent where load_float passes 0, so 50% is held as 0.5 under
    // the percent type.
    if (!decimal_to_double(start, end, -2, d)) invalid(s, start, end + 1, T_FLOAT);
    if (load) append(s, cells::make_float(d, T_PERCENT));
}

// Accepts 1.#NaN and 1.#INF in any letter case, with an optional sign. The sign selects the
// infinity but has no effect on NaN, which always gets the same bit pattern.
void load_special_float(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    const uint8_t* p = start;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (end - p != 6 || std::memcmp(p, "1.#", 3) != 0) invalid(s, start, end, T_FLOAT);
    // Clearing bit 0x20 turns ASCII lower case into upper case, so one comparison per word is
    // enough.
    char word[4] = {char(p[3] & ~0x20), char(p[4] & ~0x20), char(p[5] & ~0x20), 0};
    double d;
    if (std::strcmp(word, "NAN") == 0) d = std::bit_cast<double>(uint64_t(0x7FF8000000000000ull));
    else if (std::strcmp(word, "INF") == 0) d = negative ? -HUGE_VAL : HUGE_VAL;
    else invalid(s, start, end, T_FLOAT);
    if (load) append(s, cells::make_float(d));
}

// ---- tuples, pairs, points ----

void load_tuple(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    uint8_t bytes[12] = {};
    uint32_t count;
    // tuple_parts both splits and checks the text, filling bytes and count; the loader itself only
    // packs the result into a cell.
    if (!tuple_parts(start, end, bytes, count)) invalid(s, start, end, T_TUPLE);
    if (load) append(s, tuple::make_cell(bytes, count));
}

void load_pair(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    const uint8_t* x = nullptr;
    for (const uint8_t* p = start; p < end; p++) {
        if (*p == '.') invalid(s, start, end, T_PAIR);
        // Only the first x separates the sides; a later one stays in the right-hand part, for
        // scan_integer to judge. For 10x20 the sides are 10 and 20.
        if ((*p == 'x' || *p == 'X') && !x) x = p;
    }
    if (!x) invalid(s, start, end, T_PAIR);
    int32_t v[2];
    const uint8_t* side[2][2] = {{start, x}, {x + 1, end}};
    for (int k = 0; k < 2; k++) {
        int32_t error = 0;
        v[k] = scan_integer(side[k][0], uint32_t(side[k][1] - side[k][0]), 1, error);
        if (error) invalid(s, start, end, T_PAIR);
    }
    if (load) append(s, Cell{T_PAIR, 0, uint32_t(v[0]), uint32_t(v[1])});
}

void load_point(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    // The token runs from after `(` to the `)`.
    s.pos = end + 1;
    // Returns the automaton to normal mode. This and the position past the closing parenthesis are
    // set before parsing, so they hold on the error paths too.
    s.mode = 0;
    const uint8_t* p = start;
    double v[3] = {0, 0, 0};
    int n = 0;
    uint32_t type = T_POINT2D;
    while (true) {
        while (p < end && (*p == ' ' || *p == '\t')) p++;
        const uint8_t* a = p;
        while (p < end && *p != ',' && *p != ' ' && *p != '\t') p++;
        const uint8_t* b = p;
        // An empty component, as in (1,,2), is an error. The range is widened by one byte on each
        // side to show the parentheses, and the reported type depends on how many components were
        // already read.
        if (a == b) invalid(s, start - 1, end + 1, n == 2 ? T_POINT3D : T_POINT2D);
        bool special = std::memchr(a, '#', size_t(b - a)) != nullptr;
        if (special) {
            // load_special_float can only deliver its value through a cell, so one is appended,
            // read back and dropped by restoring the slot. It is called with load set even in a
            // check-only scan, because the value is read from that cell.
            uint32_t before = s.slot;
            load_special_float(s, a, b, 0, true);
            v[n] = cell_at(s.slot - 1)->get_float();
            s.slot = before;
        } else if (load) {
            if (b - a > 312 || !decimal_to_double(a, b, 0, v[n])) invalid(s, a, b, T_FLOAT);
        } else if (!float_syntax_q(a, b)) {
            invalid(s, a, b, T_FLOAT);
        }
        n++;
        while (p < end && (*p == ' ' || *p == '\t')) p++;
        if (p == end) break;
        // Components must be separated by a comma, so (1 2) fails. The n == 3 test refuses a
        // fourth component and also keeps the index into v within its three entries.
        if (*p != ',' || n == 3) invalid(s, start - 1, end + 1, n == 3 ? T_POINT3D : T_POINT2D);
        p++;
    }
    if (n < 2) invalid(s, start - 1, end + 1, T_POINT2D);
    if (n == 3) type = T_POINT3D;
    // Set before the early return so that a check-only scan also learns whether the point has two
    // or three components.
    s.token_type = int32_t(type);
    if (!load) return;
    // Components are parsed as doubles but stored as 32-bit floats, so precision is reduced here.
    // For a 2D point the third field stays 0.
    Cell c{type, std::bit_cast<uint32_t>(float(v[0])), std::bit_cast<uint32_t>(float(v[1])),
           std::bit_cast<uint32_t>(float(v[2]))};
    append(s, c);
}

// ---- time ----

void load_time(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    const uint8_t* p = start;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t hours, minutes;
    int digits;
    p = read_number(p, end, hours, digits, true);
    if (!digits || p >= end || *p != ':') invalid(s, start, end, T_TIME);
    // The start of the second number is remembered because a decimal mark after it shows that it
    // was seconds, not minutes, and it must be read again.
    const uint8_t* minutes_at = ++p;
    p = read_number(p, end, minutes, digits, false);
    if (!digits) invalid(s, start, end, T_TIME);
    double seconds = 0;
    if (p < end) {
        if (*p == ':' && p + 1 == end) invalid(s, start, end, T_TIME);
        if ((*p != '.' && *p != ',' && *p != ':') || (flags & F_EXP)) invalid(s, start, end, T_TIME);
        const uint8_t* sec = p + 1;
        if (*p == '.' || *p == ',') {
            // With one colon and a decimal mark the parts are minutes and seconds: 1:30.5 moves 1
            // from hours to minutes and rereads 30.5, giving 90.5 seconds. Without the mark, 1:30
            // is one hour and thirty minutes.
            minutes = hours;
            hours = 0;
            sec = minutes_at;
        }
        if (!float_syntax_q(sec, end) || !decimal_to_double(sec, end, 0, seconds) || seconds < 0)
            invalid(s, start, end, T_TIME);
    }
    // A digit run capped by read_number is still far above this limit, so it is rejected rather
    // than loaded with a wrong value.
    if (hours > 100000000LL) invalid(s, start, end, T_TIME);
    // Minutes and seconds have no upper limit of their own: 0:90 gives 5400 seconds. The sign is
    // applied to the total, so it covers all parts.
    double total = double(hours) * 3600.0 + double(minutes) * 60.0 + seconds;
    if (!time_::fits(total)) invalid(s, start, end, T_TIME);
    if (negative) total = -total;
    if (load) append(s, cells::make_float(total, T_TIME));
}

// ---- date ----

namespace {

const char* const MONTHS[12] = {"january", "february", "march",     "april",   "may",      "june",
                                "july",    "august",   "september", "october", "november", "december"};
// February has 29 here; date_valid_q refuses the 29th separately outside leap years.
constexpr int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap_q(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A value of -1 in week, weekday or yearday means that form was not used. Month and day then keep
// their default of 1, and load_date starts from 1 January.
struct DateParts {
    int32_t year = 0, month = 1, day = 1;
    int32_t week = -1, weekday = -1, yearday = -1;
    int32_t hours = 0, minutes = 0;
    double seconds = 0;
    int32_t zone_hours = 0, zone_minutes = 0;
    bool has_time = false;
};

// Up to `max` digits exactly into n; the count read goes to `digits`.
const uint8_t* digits_upto(const uint8_t* p, const uint8_t* end, int max, int32_t& n, int& digits) {
    n = 0;
    digits = 0;
    while (p < end && digit_q(*p) && digits < max) {
        n = n * 10 + (*p++ - '0');
        digits++;
    }
    return p;
}

// Seconds: digits and dots.
bool read_seconds(const uint8_t*& p, const uint8_t* end, double& out) {
    const uint8_t* a = p;
    while (p < end && (digit_q(*p) || *p == '.')) p++;
    // The run may hold several dots, so float_syntax_q decides whether it is one number. Signs end
    // the run, which leaves a following zone for read_zone.
    if (a == p || !float_syntax_q(a, p)) return false;
    return decimal_to_double(a, p, 0, out);
}

// Zone after the time: Z, or +/- hours [:] minutes (`fixed`: exactly 2 digits each, no colon).
bool read_zone(const uint8_t*& p, const uint8_t* end, DateParts& d, bool fixed) {
    // The zone is optional: at the end of the text both zone fields keep 0, the same as for Z.
    if (p >= end) return true;
    if (*p == 'Z' || *p == 'z') {
        p++;
        return true;
    }
    if (*p != '+' && *p != '-') return false;
    bool neg = *p++ == '-';
    int digits;
    // At most two digits go to the hours, so +0530 and +5:30 both give 5 and 30. But +530 reads 53
    // hours, which date_valid_q then refuses.
    p = digits_upto(p, end, 2, d.zone_hours, digits);
    if (!digits || (fixed && digits != 2)) return false;
    if (!fixed && p < end && *p == ':') p++;
    int32_t mins = 0;
    p = digits_upto(p, end, 2, mins, digits);
    if (fixed && digits != 2) return false;
    d.zone_minutes = mins;
    // Both parts take the sign, so -3:30 becomes -3 and -30 and the two add up in the same
    // direction.
    if (neg) {
        d.zone_hours = -d.zone_hours;
        d.zone_minutes = -d.zone_minutes;
    }
    return true;
}

// hh:mm[:ss[.fff]][zone]
bool read_time(const uint8_t*& p, const uint8_t* end, DateParts& d) {
    int digits;
    // Hours and minutes may have one or two digits. Only the shape is checked here; the ranges are
    // left to date_valid_q.
    p = digits_upto(p, end, 2, d.hours, digits);
    if (!digits || p >= end || *p != ':') return false;
    p++;
    p = digits_upto(p, end, 2, d.minutes, digits);
    if (!digits) return false;
    if (p < end && *p == ':') {
        p++;
        if (!read_seconds(p, end, d.seconds)) return false;
    }
    d.has_time = true;
    return read_zone(p, end, d, false);
}

// Reads up to four digits, then picks the form from what follows: another digit means the compact
// form, -W a week date, a dash with exactly three digits a day of the year, and any other dash or
// slash a day, month and year. The order matters, since the last test would also accept the dashes
// of the two before it.
bool parse_date(const uint8_t* p, const uint8_t* end, DateParts& d) {
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        p++;
    }
    int32_t first;
    int first_digits;
    p = digits_upto(p, end, 4, first, first_digits);
    if (!first_digits || p >= end) return false;
    if (negative) first = -first;
    int digits;
    if (digit_q(*p)) {
        // YYYYMMDDThhmm[ss[.fff]][Z|zone]
        d.year = first;
        p = digits_upto(p, end, 2, d.month, digits);
        if (digits != 2) return false;
        p = digits_upto(p, end, 2, d.day, digits);
        if (digits != 2 || p >= end || *p != 'T') return false;
        p++;
        p = digits_upto(p, end, 2, d.hours, digits);
        if (digits != 2) return false;
        p = digits_upto(p, end, 2, d.minutes, digits);
        if (digits != 2) return false;
        d.has_time = true;
        if (p < end && *p != 'Z' && *p != 'z') {
            if (!read_seconds(p, end, d.seconds)) return false;
        }
        if (!read_zone(p, end, d, true)) return false;
        return p == end;
    }
    if (*p == '-' && first_digits == 4 && p + 1 < end && p[1] == 'W') {
        // YYYY-Www[-d]
        d.year = first;
        p += 2;
        p = digits_upto(p, end, 2, d.week, digits);
        if (digits != 2) return false;
        // Without a day the date is the first day of the week.
        d.weekday = 1;
        if (p < end && *p == '-') {
            p++;
            p = digits_upto(p, end, 1, d.weekday, digits);
            if (digits != 1 || d.weekday < 1 || d.weekday > 7) return false;
        }
    } else if (*p == '-' && end - p >= 4 && digit_q(p[1]) && digit_q(p[2]) && digit_q(p[3]) &&
               (end - p == 4 || !digit_q(p[4]))) {
        // YYYY-DDD
        d.year = first;
        p = digits_upto(p + 1, end, 3, d.yearday, digits);
        // The day of the year is checked here, where the year is known: 2024-366 passes and
        // 2023-366 fails. date_valid_q does not test it again.
        if (d.yearday == 0 || d.yearday > (leap_q(d.year) ? 366 : 365)) return false;
    } else if (*p == '-' || *p == '/') {
        uint8_t sep = *p++;
        if (p < end && digit_q(*p)) {
            p = digits_upto(p, end, 2, d.month, digits);
        } else {
            const uint8_t* a = p;
            while (p < end && *p != sep) p++;
            size_t n = size_t(p - a);
            // A month name may be cut to three letters or more, in any case: sept matches
            // september. Three letters already tell all twelve names apart, so the first match is
            // the only one.
            if (n < 3 || n > 9) return false;
            d.month = 0;
            for (int m = 0; m < 12 && !d.month; m++) {
                if (std::strlen(MONTHS[m]) < n) continue;
                bool same = true;
                for (size_t i = 0; i < n && same; i++) same = (a[i] | 0x20) == MONTHS[m][i];
                if (same) d.month = m + 1;
            }
            if (!d.month) return false;
        }
        // The second separator must equal the first, so 5-3/2024 is refused.
        if (p >= end || *p != sep) return false;
        p++;
        int32_t third;
        int third_digits;
        p = digits_upto(p, end, 4, third, third_digits);
        if (!third_digits) return false;
        int year_digits;
        // Decides which end is the year. In 5-3-2024 the third number exceeds 31, and in 5/3/24
        // the first has at most two digits, so both start with the day. In 2024-03-05 neither
        // holds, so the year comes first.
        if (third > 31 || (first <= 99 && first >= 0 && first_digits <= 2)) {
            d.day = first;
            d.year = third;
            year_digits = third_digits;
        } else {
            d.year = first;
            d.day = third;
            year_digits = first_digits;
        }
        // Only years written with one or two digits get a century: 49 becomes 2049 and 50 becomes
        // 1950, while 0024 stays year 24.
        if (year_digits <= 2 && d.year >= 0) d.year += d.year > 49 ? 1900 : 2000;
    } else {
        return false;
    }
    // A time may follow the week, day-of-year and day-month-year forms; the compact form has
    // already returned.
    if (p < end && (*p == '/' || *p == 'T')) {
        p++;
        if (!read_time(p, end, d)) return false;
    }
    return p == end;
}

bool date_valid_q(const DateParts& d) {
    if (d.year < -9999 || d.year > 9999) return false;
    // Month and day are checked only for calendar dates, as the other two forms leave them at
    // their defaults.
    if (d.week < 0 && d.yearday < 0) {
        if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DAYS[d.month - 1]) return false;
        if (d.month == 2 && d.day == 29 && !leap_q(d.year)) return false;
    }
    if (d.week >= 0 && (d.week < 1 || d.week > 53)) return false;
    if (d.zone_hours < -15 || d.zone_hours > 15) return false;
    if (d.zone_minutes < -59 || d.zone_minutes > 59) return false;
    return d.hours <= 23 && d.minutes <= 59 && d.seconds < 60;
}

}  // namespace

void load_date(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    DateParts d;
    if (!parse_date(start, end, d) || !date_valid_q(d)) invalid(s, start, end, T_DATE);
    if (!load) return;
    Cell c{};
    double secs = d.hours * 3600.0 + d.minutes * 60.0 + d.seconds;
    // Week and day-of-year dates are first built as 1 January of the year, with time and zone, and
    // then moved by the setters below.
    date::set_all_from_text(&c, d.year, d.week >= 0 || d.yearday >= 0 ? 1 : d.month,
                            d.week >= 0 || d.yearday >= 0 ? 1 : d.day, secs, d.zone_hours,
                            d.zone_minutes, d.has_time);
    if (d.week >= 0) {
        date::set_week(&c, d.week);
        date::set_weekday(&c, d.weekday);
    }
    if (d.yearday >= 0) date::set_yearday(&c, d.yearday);
    append(s, c);
}

// ---- money ----

void load_money(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
    const uint8_t* p = start;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const uint8_t* dollar = static_cast<const uint8_t*>(std::memchr(p, '$', size_t(end - p)));
    if (!dollar) invalid(s, start, end, T_MONEY);
    const uint8_t* currency = nullptr;
    // A currency code is exactly the three bytes between the sign and the dollar, as in USD$10;
    // with no code the pointer stays null.
    if (dollar - p == 3) currency = p;
    else if (dollar != p) invalid(s, start, end, T_MONEY);
    p = dollar + 1;
    if (p >= end || !digit_q(*p)) invalid(s, start, end, T_MONEY);
    // Leading zeros are skipped so that they do not use up the 17 digits allowed below: $000123
    // counts three. An apostrophe must not be doubled, end the token or stand before the decimal
    // mark.
    while (p < end && (*p == '0' || *p == '\'')) {
        if (*p == '\'' && (p + 1 >= end || p[1] == '\'' || p[1] == '.' || p[1] == ',')) invalid(s, start, end, T_MONEY);
        p++;
    }
    const uint8_t* digits = p;
    int count = 0;
    while (p < end && (digit_q(*p) || *p == '\'')) {
        if (*p == '\'') {
            if (p + 1 >= end || p[1] == '\'' || p[1] == '.' || p[1] == ',') invalid(s, start, end, T_MONEY);
        } else {
            count++;
        }
        p++;
    }
    if (count > 17) invalid(s, start, end, T_MONEY);
    const uint8_t* mark = nullptr;
    if (p < end && (*p == '.' || *p == ',')) {
        mark = p++;
        int decimals = 0;
        while (p < end && digit_q(*p)) {
            p++;
            decimals++;
        }
        if (decimals < 1 || decimals > 5) invalid(s, start, end, T_MONEY);
    }
    if (p != end) invalid(s, start, end, T_MONEY);
    if (!load) return;
    Cell c{};
    // A true result means failure. Without a decimal mark, end is passed in its place, so the
    // decimal part is empty.
    if (money::make_from_text(&c, negative, currency, digits, mark ? mark : end, end))
        invalid(s, start, end, T_MONEY);
    append(s, c);
}

}  // namespace kov::lexer
