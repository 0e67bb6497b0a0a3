// What the runtime's natives need of the interactive layers above them, which those layers install
// themselves: the text UI's event polling while `wait` runs, and the console terminal's raw mode,
// left while a process runs on the console. Each hook is null until its layer installs it, and a
// null hook means the layer has nothing to do (no UI has started, raw mode was never entered).
#pragma once

namespace kov::host_hooks {

// Installed by the text UI when start-up registers its output hooks.
struct Ui {
    bool (*active)() = nullptr;       // a view is up and its frame loop may run
    bool (*poll_events)() = nullptr;  // one frame without waiting
};

// Installed by the console terminal the first time it enters raw mode.
struct Terminal {
    bool (*in_raw_mode)() = nullptr;
    void (*restore_mode)() = nullptr;
    void (*raw_mode)() = nullptr;
};

extern Ui ui;
extern Terminal terminal;

// Whether a text UI is up (false while none registered).
inline bool ui_active() { return ui.active && ui.active(); }

}  // namespace kov::host_hooks
