// The resource slot table: allocation, release, marking, the free list and the count of bytes
// the slots hold outside the arena.
#include "core/collector.hpp"
#include "core/resources.hpp"
#include "runtime_fixture.hpp"

namespace kov {
namespace {

class Resources : public testing::RuntimeTest {};

// A stale handle that marks a released slot must not put the slot on the free list twice.
TEST_F(Resources, MarkingAReleasedResourceSlotKeepsTheFreeListSound) {
    int objects[2];
    int32_t s = resources::alloc_slot(&objects[0], 0);
    EXPECT_EQ(resources::release_slot(s, false), -1);
    EXPECT_FALSE(resources::mark_slot(s, nullptr));  // a free slot is not marked
    EXPECT_EQ(resources::slot(s).kind_flags, resources::SLOT_FREE);
    EXPECT_EQ(resources::release_slot(s, false), -1);
    collector::collect();
    int32_t a = resources::alloc_slot(&objects[0], 0);
    int32_t b = resources::alloc_slot(&objects[1], 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(resources::slot(a).object, &objects[0]);
    EXPECT_EQ(resources::slot(b).object, &objects[1]);
}

// The bytes a slot holds count while it lives: taken at allocation, given back by a release or by
// the sweep that finalises it; what was taken since the last sweep starts again from zero.
TEST_F(Resources, SlotsCountTheBytesTheyHoldOutsideTheArena) {
    uint64_t before = resources::external_bytes();
    int objects[3];
    collector::Root held(Cell{T_HANDLE, 0, 0, uint32_t(resources::alloc_slot(&objects[0], 0, 1000))});
    int32_t released = resources::alloc_slot(&objects[1], 0, 20000);
    resources::alloc_slot(&objects[2], 0, 300000);  // nobody marks it
    EXPECT_EQ(resources::external_bytes(), before + 321000);
    EXPECT_GE(resources::taken_since_sweep, 321000u);
    resources::release_slot(released, false);
    EXPECT_EQ(resources::external_bytes(), before + 301000);
    collector::collect();
    EXPECT_EQ(resources::taken_since_sweep, 0u);
    EXPECT_EQ(resources::external_bytes(), before + 1000);  // the held slot alone
    EXPECT_EQ(resources::slot(int32_t(held->data3)).bytes, 1000u);
}

}  // namespace
}  // namespace kov
