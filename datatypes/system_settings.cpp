// The start-up values of the settings date! and money! read, and the look-ups over them.
#include "datatypes/system_settings.hpp"

#include <initializer_list>

#include "core/cells.hpp"
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/symbol.hpp"
#include "datatypes/string.hpp"

namespace kov::system_settings {

namespace {

// Answers locale, currency, console and error-report settings from the live system object, with
// built-in values behind them. Each look-up walks its path through system_field and turns to the
// built-in value when the path leads nowhere. A month or currency list that is found decides
// alone: a bad entry in it makes the look-up fail rather than fall back. reset copies the constant
// tables into the public vectors, which are empty until then, so it has to run before the fallback
// lists can answer.
const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};

// The order is part of the data, since a currency is known by its 1-based position: AED is 1, AFN
// is 2. Inserting or moving a code changes what the positions after it mean.
const char* const CURRENCIES[] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BTC",
    "BGN", "BHD", "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF",
    "CHF", "CKD", "CLP", "CNY", "COP", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD",
    "EGP", "ERN", "ETB", "ETH", "EUR", "FJD", "FKP", "FOK", "GBP", "GEL", "GGP", "GHS", "GIP", "GMD",
    "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF", "IDR", "ILS", "IMP", "INR", "IQD", "IRR",
    "ISK", "JEP", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KID", "KMF", "KPW", "KRW", "KWD", "KYD",
    "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP",
    "MRU", "MUR", "MVR", "MWK", "MXN", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR",
    "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PND", "PRB", "PYG", "QAR", "KOV", "RON", "RSD", "RUB",
    "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLL", "SLS", "SOS", "SRD", "SSP", "STN",
    "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY", "TTD", "TVD", "TWD", "TZS", "UAH", "UGX",
    "USD", "UYU", "UZS", "VES", "VND", "VUV", "WST", "CFA", "XAF", "XCD", "XOF", "CFP", "XPF", "YER",
    "ZAR", "ZMW"};

char fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Folds ASCII letters only; any other byte has to match exactly.
bool same_code(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (fold(a[k]) != fold(b[k])) return false;
    return true;
}

// A field of the system object (system/a/b...), or null when the object, a field or a symbol
// is missing. Looks words up without interning: nothing allocates.
const Cell* system_field(std::initializer_list<std::string_view> names) {
    if (!context::global) return nullptr;
    uint32_t sym = symbol::find("system");
    const Cell* v = sym ? context::global_value_cell(sym) : nullptr;
    // The type test comes before each step down, so for locale, currencies, list the values of
    // system, locale and currencies must be objects, while list itself may be of any type. Callers
    // test the type of what they get.
    for (std::string_view name : names) {
        if (!v || !v->is(T_OBJECT)) return nullptr;
        uint32_t f = symbol::find(name);
        if (!f) return nullptr;
        int32_t slot = context::find_word(v->data1, f, true);
        if (slot < 0) return nullptr;
        v = context::value_cell(v->data1, slot);
    }
    return v;
}

// The cells of a block from its head, or an empty range.
struct Cells {
    const Cell* begin = nullptr;
    uint32_t count = 0;
};
// Takes null, a value that is not a block, or a block positioned at its tail, and gives a count of
// 0 for each. The pointer leads straight into the series buffer, so use it before anything can
// move that buffer.
Cells block_cells(const Cell* b) {
    if (!b || !b->is(T_BLOCK)) return {};
    SeriesBuffer* buf = memory::buffer_of(b->data2);
    uint32_t n = buf->length();
    if (b->data1 >= n) return {};
    return {buf->head_cell() + b->data1, n - b->data1};
}

// A list that is not a block counts as missing here, so the built-in codes are used. month_name
// differs: a months value of another type gives an empty range, and every month fails.
const Cell* currency_list() {
    const Cell* list = system_field({"locale", "currencies", "list"});
    return list && list->is(T_BLOCK) ? list : nullptr;
}

// Spellings handed out by currency_code and month_name: copies, so that a caller may allocate
// while it holds one (a symbol's spelling lives in a buffer that can move).
std::string_view keep(std::string text) {
    // Four slots are reused in turn, so a view holds through the next three calls and the fourth
    // overwrites its text. Month names and currency codes share the ring.
    static std::string ring[4];
    static unsigned next = 0;
    std::string& slot = ring[next++ % 4];
    slot = std::move(text);
    return slot;
}

}  // namespace

std::vector<std::string> months;
std::vector<std::string> currencies;
Cell money_digits = cells::make_integer(2);

// Replaces the strings in both vectors, so views that month_name or currency_code returned from
// them must not be used afterwards.
void reset() {
    months.assign(std::begin(MONTHS), std::end(MONTHS));
    currencies.assign(std::begin(CURRENCIES), std::end(CURRENCIES));
    money_digits = cells::make_integer(2);
}

bool month_name(int32_t month, std::string_view& name) {
    if (const Cell* list = system_field({"locale", "months"})) {
        Cells c = block_cells(list);
        // Month 0 would pass the second test and index one cell before the block, hence the
        // separate test for values below 1.
        if (month < 1 || uint32_t(month) > c.count) return false;
        const Cell* m = c.begin + (month - 1);
        if (!m->is(T_STRING)) return false;
        name = keep(string::to_utf8(m));
        // An empty string in the list counts as no entry; name has been assigned by then, so
        // callers must go by the result.
        return !name.empty();
    }
    if (month < 1 || size_t(month) > months.size()) return false;
    name = months[size_t(month) - 1];
    return true;
}

int32_t find_currency(std::string_view code) {
    if (const Cell* list = currency_list()) {
        Cells c = block_cells(list);
        for (uint32_t i = 0; i < c.count; ++i) {
            const Cell* w = c.begin + i;
            // The range test relies on the word types having adjacent numbers. Entries of other
            // types are skipped but still take up a position: in a block of USD, 5, EUR the code
            // EUR is found at 3.
            if (w->type() >= T_WORD && w->type() <= T_GET_WORD &&
                same_code(symbol::spelling(cells::word_symbol(*w)), code))
                return int32_t(i + 1);
        }
        return -1;
    }
    for (size_t i = 0; i < currencies.size(); ++i) {
        const std::string& c = currencies[i];
        if (c.size() != code.size()) continue;
        bool same = true;
        for (size_t k = 0; k < c.size() && same; ++k) same = fold(c[k]) == fold(code[k]);
        if (same) return int32_t(i + 1);
    }
    return -1;
}

// The reverse of find_currency, giving the spelling as the list has it: with the built-in codes,
// "aed" is found at 1, and 1 gives back "AED". A listed entry that is not a word gives an empty
// view.
std::string_view currency_code(uint32_t index) {
    if (const Cell* list = currency_list()) {
        Cells c = block_cells(list);
        if (index == 0 || index > c.count) return {};
        const Cell* w = c.begin + (index - 1);
        if (w->type() < T_WORD || w->type() > T_GET_WORD) return {};
        return keep(std::string(symbol::spelling(cells::word_symbol(*w))));
    }
    if (index == 0 || index > currencies.size()) return {};
    return currencies[index - 1];
}

int32_t stack_trace() {
    const Cell* level = system_field({"state", "stack-trace"});
    return level && level->is(T_INTEGER) ? cells::integer(*level) : 0;
}

int32_t console_columns() {
    const Cell* size = system_field({"console", "size"});
    // Read as signed before the test, so that a negative width, like zero, gives 80.
    if (size && size->is(T_PAIR) && int32_t(size->data2) > 0) return int32_t(size->data2);
    return 80;
}

// Returns a copy of the cell whatever its type, so the caller has to check for an integer before
// using it as a digit count.
Cell digits() {
    if (const Cell* d = system_field({"options", "money-digits"})) return *d;
    return money_digits;
}

}  // namespace kov::system_settings
