#!/usr/bin/env bash
# Space toggles a check box on and off; on a radio button it sets it and clears the other one of
# its pane. The states are printed when Esc has closed the window.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file scenario.kov <<'KOV'
Kov []
log: copy []
changed: func [face event][append log reduce [face/text face/data]]
c: make face! [
	type: 'check offset: 1x1 size: 12x1 text: "Sugar" flags: 'focusable
	actors: make object! [on-change: :changed]
]
r1: make face! [
	type: 'radio offset: 1x2 size: 12x1 text: "Tea" data: true flags: 'focusable
	actors: make object! [on-change: :changed]
]
r2: make face! [
	type: 'radio offset: 1x3 size: 12x1 text: "Coffee" flags: 'focusable
	actors: make object! [on-change: :changed]
]
ticks: 0
w: make face! [
	type: 'window offset: 0x0 size: 20x5 pane: reduce [c r1 r2] rate: 1
	actors: make object! [on-time: func [face event][if 20 < ticks: ticks + 1 [unview]]]
]
print "start"
view w
print ["check:" c/data "tea:" r1/data "coffee:" r2/data]
print ["changes:" mold log]
KOV
launch scenario.kov
wait_for 'Sugar'
key Space
key Space
key Space
key Tab
key Tab
key Space
wait_for 'Coffee'
key Escape
wait_for 'check: true tea: false coffee: true'
wait_for 'changes: ["Sugar" true "Sugar" false "Sugar" true "Coffee" true]'
wait_for '[exit 0]'
check_terminal_restored
