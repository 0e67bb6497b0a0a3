// The system routines (see system_routines.hpp): the table by name that gathers the themed
// modules' entries (file, io, codec, system_info, runtime, value and reactivity routines, and
// event!'s own), and the `system-routine` native that makes a routine! value from it. What a routine may expect
// of its frame is in routine_frame.hpp.
#include "boot/system_routines.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "boot/codec_routines.hpp"
#include "boot/file_routines.hpp"
#include "boot/io_routines.hpp"
#include "boot/reactivity_routines.hpp"
#include "boot/routine_frame.hpp"
#include "boot/runtime_routines.hpp"
#include "boot/system_info_routines.hpp"
#include "boot/type_predicates.hpp"
#include "boot/value_routines.hpp"
#include "core/collector.hpp"
#include "core/stack.hpp"
#include "core/symbol.hpp"
#include "datatypes/event.hpp"
#include "datatypes/function.hpp"
#include "evaluator/natives.hpp"

namespace kov::system_routines {

namespace {

using collector::Root;
using routine_frame::arg;
using routine_frame::Entry;

// The routines that event! keeps with its datatype.
const Entry EVENT_ENTRIES[] = {
    {"event?", event::event_q},
    {"send-event-os", event::send_event_os},
    {"find-flag?", event::find_flag_q},
    {"event-init", event::boot_init},
};

// The tables that the layers above added, in the order added.
std::vector<std::span<const Entry>>& added_tables() {
    static std::vector<std::span<const Entry>> tables;
    return tables;
}

// Every system routine, the themed modules' tables one after the other, then the added ones
// (gathered again when a table is added).
std::vector<Entry>& all_entries() {
    static std::vector<Entry> all;
    static size_t tables_seen = size_t(-1);
    if (tables_seen != added_tables().size()) {
        all.clear();
        for (std::span<const Entry> table :
             {runtime_routines::entries(), value_routines::entries(), file_routines::entries(),
              system_info_routines::entries(), io_routines::entries(), codec_routines::entries(),
              reactivity_routines::entries(),
              std::span<const Entry>(EVENT_ENTRIES)})
            all.insert(all.end(), table.begin(), table.end());
        for (std::span<const Entry> table : added_tables()) all.insert(all.end(), table.begin(), table.end());
        tables_seen = added_tables().size();
    }
    return all;
}

// The routine-table index of each entry once it was added (0: not yet).
std::vector<int32_t> indexes;

// The type predicates once added: each routine and its index.
std::vector<std::pair<routines::Fn, int32_t>> added;

// The name each routine-table index was added under (index 1 first).
std::vector<std::string> names_added;

int32_t add_named(routines::Fn fn, std::string_view name) {
    int32_t index = routines::add(fn, type_predicates::pure(fn));
    if (index) {
        names_added.resize(size_t(index));
        names_added[size_t(index - 1)] = std::string(name);
    }
    return index;
}

// The position of each name in all_entries (the first, when a name occurs twice), made again
// when a table is added.
const std::unordered_map<std::string_view, size_t>& positions() {
    static std::unordered_map<std::string_view, size_t> by_name;
    static size_t entries_seen = 0;
    const std::vector<Entry>& entries = all_entries();
    if (entries_seen != entries.size() || by_name.empty()) {
        by_name.clear();
        for (size_t i = 0; i < entries.size(); i++) by_name.emplace(entries[i].name, i);
        entries_seen = entries.size();
    }
    return by_name;
}

// system-routine spec name: the routine! value of the named system routine with that spec.
Status system_routine(const int32_t*) {
    Root spec(*arg(1)), name(*arg(2));
    std::string_view spelling = symbol::spelling(cells::word_symbol(*name));
    const std::vector<Entry>& entries = all_entries();
    indexes.resize(entries.size());
    const auto& by_name = positions();
    if (auto found = by_name.find(spelling); found != by_name.end()) {
        size_t i = found->second;
        if (routines::at(indexes[i]) != entries[i].fn) indexes[i] = add_named(entries[i].fn, spelling);
        if (!indexes[i]) stack::raise_error("internal", "limit-hit", {name.get()});
        Root made(*routine::push(spec.get(), nullptr, indexes[i], 0, true));
        *stack::arguments = *made;
        stack::top = stack::arguments + 1;
        return Status::normal;
    }
    // The type predicates come from a table of their own.
    if (routines::Fn fn = type_predicates::find(spelling)) {
        int32_t index = 0;
        for (auto& [f, i] : added)
            if (f == fn && routines::at(i) == fn) index = i;
        if (!index) {
            index = add_named(fn, spelling);
            if (!index) stack::raise_error("internal", "limit-hit", {name.get()});
            added.emplace_back(fn, index);
        }
        Root made(*routine::push(spec.get(), nullptr, index, 0, true));
        *stack::arguments = *made;
        stack::top = stack::arguments + 1;
        return Status::normal;
    }
    stack::raise_error("script", "invalid-arg", {name.get()});
}

}  // namespace

routines::Fn find(std::string_view name) {
    for (const Entry& e : all_entries())
        if (name == e.name) return e.fn;
    return type_predicates::find(name);
}

std::vector<std::string> added_names() {
    std::vector<std::string> names(names_added.begin(),
                                   names_added.begin() + std::min(names_added.size(), size_t(routines::count())));
    return names;
}

bool adopt_names(const std::vector<std::string>& names) {
    if (routines::count() != 0) return false;
    const std::vector<Entry>& entries = all_entries();
    indexes.assign(entries.size(), 0);
    added.clear();
    names_added.clear();
    const auto& by_name = positions();
    for (const std::string& name : names) {
        auto found = by_name.find(name);
        if (found != by_name.end()) {
            int32_t index = add_named(entries[found->second].fn, name);
            if (!index) return false;
            indexes[found->second] = index;
            continue;
        }
        routines::Fn fn = type_predicates::find(name);
        int32_t index = fn ? add_named(fn, name) : 0;
        if (!index) return false;
        added.emplace_back(fn, index);
    }
    return true;
}

void add_table(std::span<const Entry> table) {
    for (std::span<const Entry> t : added_tables())
        if (t.data() == table.data()) return;
    added_tables().push_back(table);
}

void init() { natives::supply("system-routine", system_routine); }

}  // namespace kov::system_routines
