// port!: an object that stands for an external resource reached through a scheme. A port holds
// its spec object, its scheme word and an actor; its series and I/O actions do nothing
// themselves but call the actor's function of the same name with the same arguments.
//
// port! cell: an object! cell with type port! and class id CLASS_ID. Its fields are those of
// system/standard/port, in order: spec, scheme, actor, awake, state, data, extra. The scheme
// object, found in system/schemes under the scheme word, holds the actor in its field `actor`: an
// object! whose words name the actor functions, or a handle! (a native table of handlers, of
// which none exists yet: such a port's actions raise internal error not-done).
//
// Forwarding an action calls the actor's function with the port, then the action's arguments
// in the order of the action's spec: each mandatory argument as given, then for each
// refinement a logic! (given or not) followed by its arguments, or none! for each when it was
// not given. read is open, copy (the result), close; write is open, insert of the data, copy
// (the result), close.
#pragma once

#include <cstdint>

#include "core/runtime.hpp"
#include "core/value.hpp"

namespace kov::port {

constexpr uint32_t CLASS_ID = 2;

// The field slots of a port.
enum Field : int32_t { F_SPEC = 0, F_SCHEME, F_ACTOR, F_AWAKE, F_STATE, F_DATA, F_EXTRA };

// Registers port! with object! as its parent. (The action front-ends send the series and I/O
// actions of ports to `forward`.)
void init();  // after object!

// make port! from a spec object or block: access errors no-scheme (the spec's first field is
// not a word), unknown-scheme (no scheme object of that name), invalid-actor (the scheme's actor
// is neither an object! nor a handle!). The port is pushed.
Cell* make(const Cell* proto, const Cell* spec, uint32_t type);

// The port's actor object; access error invalid-port when it is not an object! (internal error
// not-done for a handle!).
Cell get_actor(const Cell* port);

// Runs the actor's function named by the action word with the values (the port first); access
// error no-port-action when the actor has none. The result goes to `out` (rooted).
void call_actor(const Cell* port, const char* action, const Cell* const* values, int count,
                Cell* out);

// The front-end road of action `slot` (append and above) for a port in the current frame:
// arguments[0] receives the result.
Status forward(int slot, const int32_t* refs);

// read and write of a port: open, copy, close; open, insert, copy, close. `out` rooted.
void read(const Cell* port, Cell* out);
void write(const Cell* port, const Cell* data, Cell* out);
// open with the flags of the action (`allow` null when not given). `out` rooted.
void open(const Cell* port, bool new_, bool read, bool write, bool seek, const Cell* allow,
          Cell* out);

int32_t form(const Cell* value, Cell* out, bool part, int32_t limit);
int32_t mold(const Cell* value, Cell* out, bool only, bool all, bool flat, bool part,
             int32_t limit, int32_t indent);

}  // namespace kov::port
