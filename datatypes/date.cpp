// date!: day numbers, normalisation, fields, the block constructor, arithmetic, text, random
// dates, comparison and the action table.
#include "datatypes/date.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>

#include "core/cell.hpp"
#include "core/cells.hpp"
#include "core/memory.hpp"
#include "core/random.hpp"
#include "core/runtime_words.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "core/type_classes.hpp"
#include "core/type_registry.hpp"
#include "core/unicode.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/string.hpp"
#include "datatypes/system_settings.hpp"
#include "datatypes/time.hpp"
#include "datatypes/word.hpp"

namespace kov::date {

namespace {

// Day numbers beyond this never name a date of the year range; larger carries are refused
// before any conversion to an integer.
constexpr double DAYS_LIMIT = 1e9;

// C++ division rounds towards zero, so a quotient with a remainder and differing signs is lowered
// by one: -1 / 12 gives -1, not 0. Month carries and years below 0 rely on this.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Day number of 1 March of the counting year y (which ends with February of y + 1).
int64_t year_base(int64_t y) {
    // Starting the year in March puts the leap day at its end, so the offsets of the months within
    // a year do not depend on leap years. Day 0 is 1 March of year 0, and year_base(4) is 1461.
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

[[noreturn]] void raise_type_limit(uint32_t type) {
    Cell dt = cells::make_datatype(type);
    stack::raise_error("script", "type-limit", {&dt});
}

[[noreturn]] void raise_bad_to(const Cell* spec) {
    Cell dt = cells::make_datatype(T_DATE), v = *spec;
    stack::raise_error("script", "bad-to-arg", {&dt, &v});
}

[[noreturn]] void raise_invalid_arg(const Cell* value) {
    Cell v = *value;
    stack::raise_error("script", "invalid-arg", {&v});
}

// Day 0 is a Wednesday, so adding 2 makes Monday 0. Week 1 is the one holding the year's first
// Thursday: with 1 January on a Thursday (w 3) it starts 3 days earlier, on a Friday (w 4) it
// starts on 4 January. `weekday`, when given, receives the weekday of 1 January, 1 for Monday to 7
// for Sunday.
int64_t iso_week1_start_of_year(int64_t year, int32_t* weekday) {
    int64_t jan1 = to_days(year, 1, 1);
    int32_t w = floor_mod(jan1 + 2, 7);
    if (weekday) *weekday = w + 1;
    return w >= 4 ? jan1 - w + 7 : jan1 - w;
}

// Weeks here start on Sunday and week 1 starts on 1 January, however short it is. In 2021, when
// that is a Friday, e is 5: yeardays 1 and 2 are week 1, and yearday 3 gives (3 + 5 - 1) / 7 + 1 =
// 2.
int32_t week_of(uint32_t w) {
    int64_t jan1 = jan1_days(w);
    int32_t e = floor_mod(jan1 + 3, 7);
    int32_t yd = yearday(w);
    return yd <= 7 - e ? 1 : (yd + e - 1) / 7 + 1;
}

}  // namespace

// ---- the packed word ----

uint32_t pack(int32_t year, int32_t month, int32_t day) {
    // Month and day are cut to 4 and 5 bits, not checked: day 32 would be stored as 0. Carries
    // have to be resolved through day numbers before packing. Bit 16 and the low seven bits stay 0
    // for the time flag and the zone.
    return (uint32_t(year) << 17) | (uint32_t(month & 15) << 12) | (uint32_t(day & 31) << 7);
}

// Hours go to bits 2 to 5, quarter hours to bits 0 and 1, the sign to 0x40: 5:30 gives 20 + 2 =
// 22, or 86 when negative. The sign is a parameter of its own because -0:30 has no negative hour
// to show it.
uint32_t zone_bits(int32_t hours, int32_t minutes, bool negative) {
    uint32_t h = uint32_t(hours < 0 ? -hours : hours);
    uint32_t z = ((h << 2) & 0x3C) | (uint32_t(minutes / 15) & 3);
    // A zero offset gets no sign, so that it has a single encoding.
    if (negative && z) z |= 0x40;
    return z;
}

int32_t zone_offset(uint32_t zone) {
    int32_t s = int32_t((zone >> 2) & 15) * 3600 + int32_t(zone & 3) * 900;
    return zone & 0x40 ? -s : s;
}

// ---- day numbers ----

int64_t to_days(int64_t year, int64_t month, int64_t day) {
    // Counts months from March as 0; January and February become 10 and 11 of the year before.
    // (306 * m + 5) / 10 is the number of days before month m: 31 for April, 61 for May. The month
    // must be 1 to 12, but the day may be any number and simply counts on from the first. 1
    // January 1970 gives 719162 + 306 = 719468.
    int64_t m = (month + 9) % 12;
    int64_t y = year - m / 10;
    return year_base(y) + (306 * m + 5) / 10 + (day - 1);
}

int64_t days_of(uint32_t w) { return to_days(year_of(w), month_of(w), day_of(w)); }

uint32_t from_days(int64_t days, uint32_t keep) {
    // The limit comes first so that the estimate below works on bounded numbers; the exact year
    // range is checked once the year is known.
    if (double(days) > DAYS_LIMIT || double(days) < -DAYS_LIMIT) raise_type_limit(T_DATE);
    // An estimate from the mean year of 365.2425 days; it can miss around a year boundary, and the
    // two loops move y until the day offset lies within that year.
    int64_t y = int64_t(std::floor((10000.0 * double(days) + 14780.0) / 3652425.0));
    int64_t ddd = days - year_base(y);
    while (ddd < 0) ddd = days - year_base(--y);
    while (ddd >= year_base(y + 1) - year_base(y)) ddd = days - year_base(++y);
    // The inverse of the month formula in to_days. For day 719468 y is 1969 and ddd 306, so mi is
    // 10, the month 1, the year 1970 and the day 306 - 306 + 1 = 1.
    int64_t mi = (100 * ddd + 52) / 3060;
    int64_t month = (mi + 2) % 12 + 1;
    int64_t year = y + (mi + 2) / 12;
    int64_t day = ddd - (mi * 306 + 5) / 10 + 1;
    if (year < YEAR_MIN || year > YEAR_MAX) raise_type_limit(T_DATE);
    // Only the time flag and zone are taken from `keep`; its date bits are ignored, so callers can
    // pass the old word as it is.
    return pack(int32_t(year), int32_t(month), int32_t(day)) | (keep & (TIME_FLAG | ZONE_MASK));
}

bool leap_year_q(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t jan1_days(uint32_t w) { return to_days(year_of(w), 1, 1); }

int64_t iso_week1_start(uint32_t w, int32_t* weekday) {
    return iso_week1_start_of_year(year_of(w), weekday);
}

// ---- cells ----

Cell* make_at(Cell* c, uint32_t word, double stored_time) {
    *c = Cell{T_DATE, word, 0, 0};
    c->set_float(stored_time);
    return c;
}

Cell* push(uint32_t word, double stored_time) {
    return make_at(stack::push_slot(), word, stored_time);
}

void set_all(Cell* c, int32_t year, int32_t month, int32_t day, double time, int32_t zone_hours,
             int32_t zone_minutes, bool time_flag) {
    uint32_t w = pack(year, month, day);
    // Without the flag the time and zone arguments are dropped, so a plain date has a stored time
    // of 0 and no zone bits.
    if (!time_flag) {
        make_at(c, w, 0.0);
        return;
    }
    uint32_t z = ((uint32_t(zone_hours < 0 ? -zone_hours : zone_hours) << 2) & 0x7F) |
                 (uint32_t(zone_minutes / 15) & 3);
    if (zone_hours < 0) z |= 0x40;
    z &= ZONE_MASK;
    make_at(c, w | TIME_FLAG | z, to_stored(time, z));
}

void make_from_parts(Cell* c, int32_t year, int32_t month, int32_t day, int32_t hour,
                     int32_t minute, int32_t second, int32_t nanoseconds) {
    // The zone bits stay 0, so the sum is at once the stored and the local time: 1:02:03 with
    // 500000000 nanoseconds gives 3723.5.
    double t = double(hour) * 3600.0 + double(minute) * 60.0 + double(second) +
               double(nanoseconds) * 1e-9;
    make_at(c, pack(year, month, day) | TIME_FLAG, t);
}

// The word holds the local date, while the float holds the seconds from that day's midnight less
// the zone offset. It can therefore be negative: 01:00 at +02:00 is stored as -3600. Day number
// times 86400 plus the stored time is then the instant, whatever the zone.
double to_local(const Cell* c) { return c->get_float() + zone_offset(zone_of(c->data1)); }

// Moves whole days out of the time until the local time, not the stored one, lies in 0 to 86400. A
// stored 90000 in zone 0 becomes 3600 on the next day. The cell is written last, so an error
// leaves it as it was.
void normalize_into(Cell* c, int64_t days, double stored, uint32_t keep) {
    double offset = zone_offset(zone_of(keep));
    double local = stored + offset;
    if (!std::isfinite(local)) raise_type_limit(T_DATE);
    double k = std::floor(local / SECONDS_PER_DAY);
    // Must precede the conversion of k to an integer, which is undefined for a double that does
    // not fit.
    if (std::fabs(k) > DAYS_LIMIT) raise_type_limit(T_DATE);
    stored -= k * SECONDS_PER_DAY;
    days += int64_t(k);
    // Rounding of the division can leave the local time a hair outside the day.
    if (stored + offset < 0) {
        stored += SECONDS_PER_DAY;
        days -= 1;
    } else if (stored + offset >= SECONDS_PER_DAY) {
        // With zone 0 and a time of -1e-12, k is -1 and adding 86400 rounds to exactly 86400; this
        // branch then gives the day back and leaves time 0.
        stored -= SECONDS_PER_DAY;
        days += 1;
    }
    make_at(c, from_days(days, keep), stored);
}

// `local` tells whether `time` is on the local clock and still needs the zone taken off, or is
// already in stored form. The zone is the one in the cell, so a new zone must be written before
// the call.
void normalize_time(Cell* c, double time, bool local) {
    uint32_t w = c->data1;
    normalize_into(c, days_of(w), local ? to_stored(time, zone_of(w)) : time, w);
}

void set_week(Cell* c, int32_t n) {
    uint32_t w = c->data1;
    // Lands on the Monday of ISO week n; the stored time is untouched because it counts from the
    // local day, whichever day that is.
    c->data1 = from_days(iso_week1_start(w) + 7 * int64_t(n) - 7, w);
}

void set_weekday(Cell* c, int32_t n) {
    uint32_t w = c->data1;
    int64_t d = days_of(w);
    // Goes back to the Monday of the current week and on from there: 1 is that Monday, 7 the
    // Sunday after it, 8 the next Monday.
    c->data1 = from_days(d + n - floor_mod(d + 2, 7) - 1, w);
}

void set_yearday(Cell* c, int32_t n) {
    uint32_t w = c->data1;
    c->data1 = from_days(jan1_days(w) + n - 1, w);
}

// Month 0 is December of the year before and 14 February of the year after. The day is counted on
// from the first, so an excess runs over: 31 January 2021 set to month 2 becomes 3 March.
uint32_t with_month(uint32_t w, int64_t month) {
    int64_t year = year_of(w) + floor_div(month - 1, 12);
    int64_t m = floor_mod(month - 1, 12) + 1;
    return from_days(to_days(year, m, 1) + day_of(w) - 1, w);
}

// ---- fields ----

int32_t field_index(const Cell* word) {
    using namespace runtime_words;
    // Holds the addresses of the symbol ids, so the ids are read at each call and not when the
    // table is built. Two words may share a field, as yearday and julian do.
    static const struct {
        const uint32_t* symbol;
        int32_t index;
    } names[] = {
        {&sym::date, F_DATE},       {&sym::year, F_YEAR},         {&sym::month, F_MONTH},
        {&sym::day, F_DAY},         {&sym::zone, F_ZONE},         {&sym::time, F_TIME},
        {&sym::hour, F_HOUR},       {&sym::minute, F_MINUTE},     {&sym::second, F_SECOND},
        {&sym::weekday, F_WEEKDAY}, {&sym::yearday, F_YEARDAY},   {&sym::julian, F_YEARDAY},
        {&sym::timezone, F_TIMEZONE}, {&sym::week, F_WEEK},       {&sym::isoweek, F_ISOWEEK},
    };
    // Both sides are resolved to their canonical symbol, so the spelling's case does not matter.
    // An unknown word answers 0, which eval_path and pick refuse as out of range.
    uint32_t s = symbol::resolve(cells::word_symbol(*word));
    for (const auto& n : names)
        if (symbol::resolve(*n.symbol) == s) return n.index;
    return 0;
}

int32_t yearday(uint32_t w) { return int32_t(days_of(w) - jan1_days(w) + 1); }

int32_t isoweek(uint32_t w) {
    int64_t d = days_of(w);
    int32_t wd = 0;
    int64_t s = iso_week1_start(w, &wd);
    // Days ahead of week 1 belong to the last week of the year before. That year has 53 weeks when
    // 1 January is a Friday (2021), or a Saturday after a leap year (2005); otherwise 52, as for 1
    // January 2022.
    if (d < s) {
        if (wd == 5) return 53;
        if (wd == 6) return leap_year_q(year_of(w) - 1) ? 53 : 52;
        return 52;
    }
    // The last days of December can already lie in week 1 of the next year: 30 December 2024 is
    // its first day and answers 1.
    if (d < iso_week1_start_of_year(int64_t(year_of(w)) + 1, nullptr)) return int32_t((d - s) / 7 + 1);
    return 1;
}

Cell get_field(const Cell* date, int32_t index) {
    uint32_t w = date->data1;
    double local = to_local(date);
    switch (index) {
    case F_DATE: {
        Cell c;
        make_at(&c, w & ~(TIME_FLAG | ZONE_MASK), 0.0);
        return c;
    }
    case F_YEAR: return cells::make_integer(year_of(w));
    case F_MONTH: return cells::make_integer(month_of(w));
    case F_DAY: return cells::make_integer(day_of(w));
    case F_ZONE: case F_TIMEZONE:
        // A date without a time has neither zone nor time and answers none, whereas the hour,
        // minute and second fields are computed from a time of 0.
        if (!has_time(w)) return cells::make_none();
        return cells::make_float(zone_offset(zone_of(w)), T_TIME);
    case F_TIME:
        if (!has_time(w)) return cells::make_none();
        return cells::make_float(local, T_TIME);
    case F_HOUR: return cells::make_integer(time_::get_hours(local));
    case F_MINUTE: return cells::make_integer(time_::get_minutes(local));
    // The second keeps its fraction and is a float!: 3723.5 gives 3.5.
    case F_SECOND: return cells::make_float(std::fmod(local, 60.0));
    case F_WEEKDAY: return cells::make_integer(floor_mod(days_of(w) + 2, 7) + 1);
    case F_YEARDAY: return cells::make_integer(yearday(w));
    case F_WEEK: return cells::make_integer(week_of(w));
    default: return cells::make_integer(isoweek(w));
    }
}

// ---- conversions and arithmetic ----

void difference(Cell* a, const Cell* b) {
    // Works on instants, so two dates in different zones need no conversion. Both operands are
    // read before `a` is overwritten with the time!.
    double s = double(days_of(a->data1) - days_of(b->data1)) * SECONDS_PER_DAY +
               (a->get_float() - b->get_float());
    time_::make_at(a, s);
}

int32_t to_epoch(const Cell* date) {
    int64_t days = days_of(date->data1) - to_days(1970, 1, 1);
    double s = double(days) * SECONDS_PER_DAY + std::trunc(date->get_float() + 0.5);
    // The seconds must fit an integer!: 19 January 2038 at 03:14:08 in zone 0 is 2147483648 and
    // raises type-limit.
    if (integer::overflow_q(s)) raise_type_limit(T_INTEGER);
    return int32_t(s);
}

void from_epoch(Cell* c, int32_t seconds) {
    // The division rounds towards zero, so negative seconds leave a negative remainder for
    // normalize_into to carry: -1 becomes 23:59:59 on 31 December 1969. The packed date passed as
    // `keep` contributes only its time flag.
    int64_t days = to_days(1970, 1, 1) + seconds / 86400;
    normalize_into(c, days, double(seconds % 86400), pack(1970, 1, 1) | TIME_FLAG);
}

void add_subtract(int op) {
    Cell* a = stack::arg(0);
    const Cell* b = stack::arg(1);
    uint32_t w = a->data1;
    int64_t days = days_of(w);
    double stored = a->get_float();
    switch (b->type()) {
    case T_INTEGER: {
        int64_t n = cells::integer(*b);
        days += op == OP_ADD ? n : -n;
        break;
    }
    case T_TIME: {
        double s = b->get_float();
        stored += op == OP_ADD ? s : -s;
        // Adding a time turns a plain date into one with a time. The sum may leave the day; the
        // shared normalize_into at the end carries it.
        w |= TIME_FLAG;
        break;
    }
    case T_DATE: {
        if (op == OP_ADD) {
            Cell word = *word::load("add"), dt = cells::make_datatype(T_DATE);
            stack::raise_error("script", "not-related", {&word, &dt});
        }
        // Whole days between the two instants, counted down (one second short of a day is 0).
        double k = std::floor((stored - b->get_float()) / SECONDS_PER_DAY);
        // Example: 10 March 06:00 less 8 March 12:00 has a day difference of 2 and k =
        // floor(-21600 / 86400) = -1, so the answer is 1.
        double n = double(days - days_of(b->data1)) + k;
        *a = cells::make_integer(int32_t(n));  // day numbers differ by far less than 2^31
        return;
    }
    default: {
        Cell dt = cells::make_datatype(b->type());
        stack::raise_error("script", "invalid-type", {&dt});
    }
    }
    normalize_into(a, days, stored, w);
}

std::string text(const Cell* date) {
    uint32_t w = date->data1;
    std::string_view month;
    if (!system_settings::month_name(month_of(w), month))
        stack::raise_error("script", "invalid-months");
    std::string out;
    out += integer::form_signed(day_of(w)).view();
    // The year fills the top bits, so the word's sign is the year's. A negative year prints its
    // own minus, and the slash keeps that apart from the separators.
    char sep = int32_t(w) < 0 ? '/' : '-';
    out += sep;
    auto name = reinterpret_cast<const uint8_t*>(month.data());
    // Cuts after three characters, not three bytes, so a month name with multibyte letters is
    // never split inside a sequence.
    out += month.substr(0, size_t(unicode::utf8_skip(name, name + month.size(), 3) - name));
    out += sep;
    int32_t y = year_of(w);
    if (y < 0) out += '-';
    int32_t a = y < 0 ? -y : y;
    std::string digits(integer::form_signed(a).view());
    // Years below 100 are padded to four digits, 99 as 0099, while 850 stays as it is. At most two
    // digits reach this line, so the subtraction cannot go below 0.
    if (a < 100) digits.insert(0, 4 - digits.size(), '0');
    out += digits;
    if (has_time(w)) {
        out += '/';
        out += time_::text(to_local(date));
        uint32_t z = zone_of(w);
        // A zone of 0 prints nothing after the time; the bits 22 print as +05:30 and 86 as -05:30.
        if (z) {
            out += z & 0x40 ? '-' : '+';
            int32_t h = int32_t((z >> 2) & 15), m = int32_t(z & 3) * 15;
            if (h < 10) out += '0';
            out += integer::form_signed(h).view();
            out += ':';
            if (m < 10) out += '0';
            out += integer::form_signed(m).view();
        }
    }
    return out;
}

// ---- the block constructor ----

namespace {

enum Slot : int8_t {
    S_NONE = -1, S_DAY, S_MONTH, S_YEAR, S_HOUR, S_TIME, S_ZONE_HOURS, S_ZONE_TIME,
    S_ZONE_MINUTES, S_MINUTE, S_SECOND, S_SECOND_FLOAT, SLOT_COUNT
};

// One state of the walk over a block spec: for each item type, the next state and the slot the
// item fills (-1: the type is not accepted here).
struct Transition {
    int8_t next;
    Slot slot;
};
struct Row {
    Transition on_integer, on_time, on_float;
};

constexpr Transition NO = {-1, S_NONE};
// Indexed by state. After day, month and year, a time! goes to state 4 and an integer! hour to
// state 8, so a final state of 8 or more means the time was given in separate fields. States 5, 7,
// 11 and 13 accept nothing more. The spec [1 2 2020 10 30 15 5:30] passes through 1, 2, 3, 8, 9,
// 10 and 11.
constexpr Row DATE_FIELD_TABLE[14] = {
    {{1, S_DAY}, NO, NO},
    {{2, S_MONTH}, NO, NO},
    {{3, S_YEAR}, NO, NO},
    {{8, S_HOUR}, {4, S_TIME}, NO},
    {{6, S_ZONE_HOURS}, {5, S_ZONE_TIME}, NO},
    {NO, NO, NO},
    {{7, S_ZONE_MINUTES}, NO, NO},
    {NO, NO, NO},
    {{9, S_MINUTE}, NO, NO},
    {{10, S_SECOND}, NO, {10, S_SECOND_FLOAT}},
    {{12, S_ZONE_HOURS}, {11, S_ZONE_TIME}, NO},
    {NO, NO, NO},
    {{13, S_ZONE_MINUTES}, NO, NO},
    {NO, NO, NO},
};

// The walk and the build; `validate` for make. The result goes into `out`.
void from_block(const Cell* spec, bool validate, Cell* out) {
    SeriesBuffer* b = memory::buffer_of(cells::series_node(*spec));
    uint32_t length = b->length(), index = cells::series_index(*spec);
    // A head index past the tail counts as no items, which the check for three items after the
    // walk then refuses.
    uint32_t count = index >= length ? 0 : length - index;
    const Cell* items = b->head_cell() + index;
    double v[SLOT_COUNT] = {};
    bool given[SLOT_COUNT] = {};
    int state = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Cell& c = items[i];
        const Row& row = DATE_FIELD_TABLE[state];
        Transition t = c.is(T_INTEGER) ? row.on_integer
                       : c.is(T_TIME)  ? row.on_time
                       : c.is(T_FLOAT) ? row.on_float
                                       : NO;
        // Has to come before the stores below: a refused item carries slot -1, which must not
        // index the arrays.
        if (t.next < 0) raise_bad_to(spec);
        v[t.slot] = c.is(T_INTEGER) ? double(cells::integer(c)) : c.get_float();
        given[t.slot] = true;
        state = t.next;
    }
    if (count < 3) raise_bad_to(spec);
    // Accepts the year first as well: in [2020 2 1] the first number is at least 100 and above the
    // third, so the two change places. [31 12 99] is left alone.
    if (v[S_DAY] >= 100 && v[S_DAY] > v[S_YEAR]) std::swap(v[S_DAY], v[S_YEAR]);
    int64_t day = int64_t(v[S_DAY]), month = int64_t(v[S_MONTH]), year = int64_t(v[S_YEAR]);

    // The zone, refused when it does not fit the packed field.
    int32_t zone_hours = 0, zone_minutes = 0;
    bool zone_negative = false;
    if (given[S_ZONE_TIME]) {
        double z = v[S_ZONE_TIME];
        // The packed zone has four bits for hours, so 16 hours or more cannot be held.
        if (std::fabs(z) >= 16 * 3600.0) raise_bad_to(spec);
        zone_hours = time_::get_hours(z);
        zone_minutes = time_::get_minutes(z);
        // Taken from the time itself, as -0:30 has zero hours and would lose its sign.
        zone_negative = z < 0;
    } else {
        zone_hours = int32_t(v[S_ZONE_HOURS]);
        zone_minutes = int32_t(v[S_ZONE_MINUTES]);
        zone_negative = zone_hours < 0;
        if (zone_hours < -15 || zone_hours > 15 || zone_minutes < 0 || zone_minutes > 59)
            raise_bad_to(spec);
    }
    uint32_t zone = zone_bits(zone_hours, zone_minutes, zone_negative);

    double time = 0;
    if (state >= 8) {
        // Both slots lead to the same state, so at most one is filled and the other is 0.
        double second = v[S_SECOND_FLOAT] != 0.0 ? v[S_SECOND_FLOAT] : v[S_SECOND];
        time = v[S_HOUR] * 3600.0 + v[S_MINUTE] * 60.0 + second;
    } else if (given[S_TIME]) {
        time = v[S_TIME];
    }
    if (!std::isfinite(time)) raise_bad_to(spec);

    // Month with carry, then the day counted from day 0 of that month.
    int64_t y = year + floor_div(month - 1, 12);
    int64_t m = floor_mod(month - 1, 12) + 1;
    if (y < YEAR_MIN || y > YEAR_MAX) raise_bad_to(spec);
    // Starts from the day before the first of the month, so day 32 of January becomes 1 February.
    // This carry is what `to` accepts and `make` refuses below.
    int64_t days = to_days(y, m, 1) - 1 + day;
    // A fourth item sets the flag even when the time is 0:00.
    uint32_t flags = count > 3 ? TIME_FLAG : 0;

    Cell local;
    // The zone is left out here, so excess hours and days carry on the local clock; it is merged
    // in only after validation.
    normalize_into(&local, days, time, flags);
    if (validate) {
        uint32_t w = local.data1;
        // A carry shows as a changed field: 30 February 2021 has become 2 March and is refused.
        bool ok = year_of(w) == year && month_of(w) == month && day_of(w) == day;
        if (time != 0.0) {
            double hours = std::trunc(time / 3600.0);
            // Comparing the minute catches overflow from either side: 10:75 has become 11:15, and
            // 10:30:70 has become 10:31:10.
            double minute = state >= 9 ? v[S_MINUTE] : time_::get_minutes(time);
            ok = ok && hours >= 0 && hours <= 23 &&
                 time_::get_minutes(local.get_float()) == minute;
        } else {
            // Fields that cancel out to time 0, such as hour 1 with minute -60, are refused too.
            ok = ok && v[S_HOUR] == 0 && v[S_MINUTE] == 0;
        }
        if (!ok) raise_bad_to(spec);
    }
    uint32_t w = local.data1 | zone;
    normalize_into(out, days_of(w), to_stored(local.get_float(), zone), w);
}

}  // namespace

// ---- actions ----

Cell* make(const Cell* proto, const Cell* spec, uint32_t type) {
    switch (spec->type()) {
    case T_DATE: *stack::arguments = *spec; return stack::arguments;
    case T_BLOCK: case T_PAREN: case T_HASH: {
        // Built in a local cell because the spec is still needed for errors; the argument base is
        // written only once the walk has succeeded.
        Cell result;
        from_block(spec, true, &result);
        *stack::arguments = result;
        return stack::arguments;
    }
    default: (void)proto, (void)type; raise_bad_to(spec);
    }
}

// Unlike make, lets days, months and times carry, and takes an integer! as seconds since 1 January
// 1970.
Cell* to(const Cell*, const Cell* spec, uint32_t) {
    Cell result;
    switch (spec->type()) {
    case T_DATE: result = *spec; break;
    case T_BLOCK: case T_PAREN: case T_HASH: from_block(spec, false, &result); break;
    case T_INTEGER: from_epoch(&result, cells::integer(*spec)); break;
    default: raise_bad_to(spec);
    }
    *stack::arguments = result;
    return stack::arguments;
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
    uint32_t w = value->data1;
    double stored = value->get_float();
    if (seed) {
        double t = std::trunc(stored);
        // The time is used only when it fits an int32_t, since the cast is undefined otherwise; in
        // that case the seed comes from the packed word alone.
        uint32_t s = w + (std::isfinite(t) && std::fabs(t) < 2147483648.0 ? uint32_t(int32_t(t)) : 0u);
        random::seed(s);
        *stack::arguments = cells::make_unset();
        return stack::arguments;
    }
    int64_t bound = days_of(w);
    int32_t r = bound == 0 ? 0 : random::int_(secure, int32_t(bound));
    // Passing w keeps the flag, so a bound without a time gives a date without one.
    uint32_t nw = from_days(int64_t(r) - 1, w);
    Cell result;
    if (!has_time(nw)) {
        make_at(&result, nw, 0.0);
    } else {
        uint32_t zone = uint32_t(secure ? random::secure_int31() : random::next()) & ZONE_MASK;
        nw = (nw & ~ZONE_MASK) | zone;
        double f;
        if (secure) {
            double a = random::secure_int31(), b = random::secure_int31();
            f = (a / 2147483647.0 + b) / (2147483648.0 / 3600.0);
        } else {
            f = random::next() / 2147483647.0 * 3600.0;
        }
        // Keeps 3600 steps of 24 seconds across the day: an f of 1800.7 becomes 1800 and gives
        // 43200, noon.
        double local = std::floor(f) / 3600.0 * 24.0 * 3600.0;
        normalize_into(&result, days_of(nw), to_stored(local, zone), nw);
    }
    *stack::arguments = result;
    return stack::arguments;
}

int32_t form(const Cell* value, Cell* out, bool, int32_t limit) {
    std::string t = text(value);
    auto bytes = reinterpret_cast<const uint8_t*>(t.data());
    unicode::load_utf8_into(bytes, uint32_t(t.size()), out, false, nullptr);
    // The limit is counted in characters, not bytes, as a month name may hold multibyte letters.
    return limit - unicode::utf8_length_q(bytes, bytes + t.size());
}

int32_t mold(const Cell* value, Cell* out, bool, bool, bool, bool part, int32_t limit, int32_t) {
    return form(value, out, part, limit);
}

namespace {

// A store into field `index` of the date in `c`; errors come before any change.
void set_field(Cell* c, int32_t index, const Cell* v) {
    uint32_t w = c->data1;
    double stored = c->get_float();
    switch (index) {
    case F_YEAR: case F_MONTH: case F_DAY: case F_WEEKDAY: case F_YEARDAY: case F_WEEK:
    case F_ISOWEEK: {
        if (!v->is(T_INTEGER)) raise_invalid_arg(v);
        int64_t n = cells::integer(*v);
        int64_t d = days_of(w);
        switch (index) {
        // 29 February moved to a year without one counts on to 1 March.
        case F_YEAR: d = to_days(n, month_of(w), day_of(w)); break;
        // Returns at once because with_month already answers a packed word, not a day number.
        case F_MONTH: c->data1 = with_month(w, n); return;
        case F_DAY: d = to_days(year_of(w), month_of(w), 1) - 1 + n; break;
        case F_WEEKDAY: d = d + (n - 1) - floor_mod(d + 2, 7); break;
        case F_YEARDAY: d = jan1_days(w) + n - 1; break;
        case F_WEEK: {
            int64_t jan1 = jan1_days(w);
            // Lands on the Sunday that starts week n, matching week_of, or on 1 January for week 1
            // and below. For 2021 and n = 2 that is day offset 14 - 5 - 7 = 2, 3 January.
            d = n <= 1 ? jan1 : jan1 + 7 * n - floor_mod(jan1 + 3, 7) - 7;
            break;
        }
        default: d = iso_week1_start(w) + 7 * n - 7;
        }
        c->data1 = from_days(d, w);
        return;
    }
    case F_DATE: {
        if (!v->is(T_DATE)) raise_invalid_arg(v);
        uint32_t nw = v->data1;
        // A value without a time takes the time and zone away from the target as well.
        if (!has_time(nw)) {
            make_at(c, nw & ~(TIME_FLAG | ZONE_MASK), 0.0);
            return;
        }
        // Day and flag come from the value, the zone from the old date, whose stored time also
        // stays. A target without a time gets 0:00 in zone 0.
        c->data1 = (nw & ~ZONE_MASK) | (has_time(w) ? zone_of(w) : 0);
        if (!has_time(w)) c->set_float(0.0);
        return;
    }
    case F_ZONE: case F_TIMEZONE: {
        int32_t hours, minutes;
        bool negative;
        if (v->is(T_INTEGER)) {
            // Reduced below 16 hours to fit the packed field, keeping the sign: 17 becomes 1. The
            // time! form does the same with 57600 seconds.
            hours = cells::integer(*v) % 16;
            minutes = 0;
            negative = hours < 0;
        } else if (v->is(T_TIME)) {
            double t = std::fmod(v->get_float(), 57600.0);
            hours = time_::get_hours(t);
            minutes = time_::get_minutes(t);
            negative = t < 0;
        } else {
            raise_invalid_arg(v);
        }
        uint32_t zone = zone_bits(hours, minutes, negative);
        uint32_t nw = (w & ~ZONE_MASK) | zone | TIME_FLAG;
        // Starting from 10:00 in zone 0, setting +2 through zone gives 10:00+02:00, through
        // timezone 12:00+02:00. The second may also change the local date.
        if (index == F_ZONE) {
            // The local time stays; the instant moves.
            make_at(c, nw, to_stored(to_local(c), zone));
            normalize_time(c, c->get_float(), false);
        } else {
            // The instant stays; the local time moves.
            make_at(c, nw, stored);
            normalize_time(c, stored, false);
        }
        return;
    }
    case F_TIME: {
        if (v->is(T_NONE)) {
            make_at(c, w & ~(TIME_FLAG | ZONE_MASK), 0.0);
            return;
        }
        if (!v->is(T_TIME)) raise_invalid_arg(v);
        c->data1 = w | TIME_FLAG;
        // The value is read as local time, and 25:00 runs on to 01:00 of the next day.
        normalize_time(c, v->get_float(), true);
        return;
    }
    default: {  // hour, minute, second: on the local time, the other fields kept
        double n;
        if (v->is(T_INTEGER)) n = cells::integer(*v);
        else if (index == F_SECOND && v->is(T_FLOAT)) n = v->get_float();
        else raise_invalid_arg(v);
        // The subtraction maps the date's field index to the numbering with_field takes for a
        // time. Only the second accepts a float!.
        double local = time_::with_field(to_local(c), index - 6, n);
        c->data1 = w | TIME_FLAG;
        normalize_time(c, local, true);
    }
    }
}

}  // namespace

Cell* eval_path(const PathStep& step) {
    const Cell* e = step.element;
    int32_t index = 0;
    if (e->is(T_INTEGER)) index = cells::integer(*e);
    else if (e->is(T_WORD)) index = field_index(e);
    // Selectors other than an integer! or a word! leave the index at 0 and end here too.
    if (index < 1 || index > 14) {
        Cell path = step.path ? *step.path : cells::make_none(), element = *e;
        stack::raise_error("script", "invalid-path", {&path, &element});
    }
    if (!step.set_value) {
        Cell field = get_field(step.value, index);
        return stack::push(&field);
    }
    Cell old = *step.value;
    // The change is made on a copy, so an error in set_field leaves the stored date as it was; the
    // old value is still needed by finish_path_set.
    Cell changed = old;
    set_field(&changed, index, step.set_value);
    changed.header = old.header;  // the stored cell keeps its flags (new-line)
    *step.value = changed;
    return float_::finish_path_set(step, old);
}

Cell* pick(Cell* value, int32_t index, const Cell* index_value) {
    // A word takes precedence over the numeric index; an issue! is not looked up as a field name.
    if (index_value && type_classes::all_word(index_value->type()) && !index_value->is(T_ISSUE))
        index = field_index(index_value);
    if (index < 1 || index > 14) {
        Cell e = index_value ? *index_value : cells::make_integer(index);
        stack::raise_error("script", "out-of-range", {&e});
    }
    Cell field = get_field(value, index);
    return stack::push(&field);
}

// The zone plays no part: 12:00+02:00 and 10:00 in zone 0 on the same day both store 36000 and are
// equal, even under COMP_SAME, which only drops the tolerance.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (!b->is(T_DATE)) return NOT_COMPARABLE;
    // The instants, counted from b's day so that the day numbers do not eat the precision.
    double x = double(days_of(a->data1) - days_of(b->data1)) * SECONDS_PER_DAY + a->get_float();
    double y = b->get_float();
    switch (op) {
    case COMP_SAME: return x == y ? 0 : 1;
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_FIND:
        return float_::equal_within(x, y) ? 0 : 1;
    default:
        // The ordering ops use the same tolerance, so two dates that count as equal never sort as
        // less or greater.
        if (float_::equal_within(x, y)) return 0;
        return x < y ? -1 : 1;
    }
}

void add() { add_subtract(OP_ADD); }
void subtract() { add_subtract(OP_SUB); }

void set_all_from_text(Cell* c, int32_t year, int32_t month, int32_t day, double time,
                       int32_t zone_hours, int32_t zone_minutes, bool time_flag) {
    uint32_t w = pack(year, month, day);
    if (!time_flag) {
        make_at(c, w, 0.0);
        return;
    }
    // Either part can carry the sign, so a text's -0:30, given as hours 0 and minutes -30, is
    // still west: zone_bits(0, 30, true) gives 66.
    bool west = zone_hours < 0 || zone_minutes < 0;
    uint32_t z = zone_bits(std::abs(zone_hours), std::abs(zone_minutes), west);
    make_at(c, w | TIME_FLAG | z, to_stored(time, z));
}

void init() {
    // text takes its month names from these settings, so they are reset before the datatype is
    // registered.
    system_settings::reset();
    type_registry::register_type(
        T_DATE, 0, "date!",
        {.make = make, .random = random, .to = to, .form = form, .mold = mold,
         .eval_path = eval_path, .compare = compare, .add = add, .subtract = subtract,
         .pick = pick});
}

}  // namespace kov::date
