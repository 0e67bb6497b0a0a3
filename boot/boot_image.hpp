// The boot image: the value arena and the runtime's own state as loading the boot library left
// them, written once at build time into a section of the executable (.kov_image) and put back at
// start-up in place of decoding and evaluating the library.
//
// Why it is sound. Loading the library reads nothing from the process's surroundings (those reads
// are the process's own start, boot/process.kov, which runs after the library either way), and
// runtime start-up makes the same arena in every process. So the arena after loading is the same
// bytes in every process of one executable, and an image of it, copied over the arena that this
// process's start-up made, leaves this process as loading would have. The image keeps the layout
// and a digest of the arena as start-up made it, where the image does not write, and refuses
// itself when this process's start-up made another (then the library is loaded as usual): so it
// does under the collector's check mode, whose start-up fills what its series leave behind.
//
// What it keeps beside the arena: the memory manager's record and runs, the last class id given,
// the routine table (by the routines' names: machine addresses differ between processes) and
// whether event! was registered. Everything else that loading the library changes in the
// runtime's C++ state is a cache keyed on the memory generation (dropped at once) or the compiled
// forms of functions (the image is written with compiling off, so it holds none). State that
// loading comes to change must be kept here too.
#pragma once

namespace kov::boot_image {

// Loads the boot library and writes the image to `path` (a file that the build puts into the
// executable's .kov_image section); right after runtime start-up. False on failure (reported on
// stderr).
bool write(const char* path);

// Puts the image of this executable back, once runtime start-up is done; false (nothing changed)
// when there is none, when it is for another start-up, or when KOV_BOOT_IMAGE=0 asks for loading
// the library instead. With KOV_BOOT_IMAGE=1 an image that cannot be used ends the process
// ("*** Boot image not used: ...", status 1). Damage found after the arena was changed ends the
// process ("*** Boot image damaged: ...", status base::DAMAGED_PAYLOAD_STATUS).
bool restore();

}  // namespace kov::boot_image
