// The external-resource table: operating-system objects held by values (bitmaps of images), each
// in a slot with a kind whose finaliser releases the object once no value marks the slot. A slot
// also records the bytes its object holds outside the value arena; the table keeps the total of
// the live slots and what was taken since the last sweep, which the memory manager counts toward
// its collection trigger (an image's value is a few bytes in the arena, its pixels megabytes
// outside it).
#pragma once

#include <cstdint>

namespace kov::resources {

using Finalizer = void (*)(void* object);

constexpr uint32_t SLOT_MARK = 0x80000000;
constexpr uint32_t SLOT_FREE = 0x40000000;

struct Slot {
    uint32_t kind_flags;
    void* object;
    int32_t next;
    uint64_t bytes;  // held outside the arena, freed by the finaliser
};

void init();
// Registers a kind; returns its 1-based number (at most 20 kinds).
uint32_t register_finalizer(const char* name, Finalizer routine);
// A slot for `object`, which holds `bytes` outside the value arena until it is finalised.
int32_t alloc_slot(void* object, uint32_t kind, uint64_t bytes = 0);
int32_t release_slot(int32_t slot, bool finalise);  // returns -1
bool mark_slot(int32_t slot, void* object);          // true when not marked before
void sweep();
void run_finalizer(int32_t slot);

// The bytes held by live slots, and those taken by slots allocated since the last sweep (the
// memory manager's trigger reads the second on every series allocation).
uint64_t external_bytes();
extern uint64_t taken_since_sweep;

// Inspection.
uint32_t capacity();
const Slot& slot(int32_t i);
int32_t live_head();

}  // namespace kov::resources
