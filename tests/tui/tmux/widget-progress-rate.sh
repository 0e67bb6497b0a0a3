#!/usr/bin/env bash
# A progress bar driven by its rate: each time event moves it on by a tenth, and the bar grows
# frame by frame until it is full, when the window closes.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file scenario.kov <<'KOV'
Kov []
steps: 0
p: make face! [
	type: 'progress offset: 1x1 size: 12x1 data: 0.0 rate: 20
	actors: make object! [
		on-time: func [face event][
			steps: steps + 1
			face/data: steps / 10
			if steps = 10 [face/rate: none]
		]
	]
]
k: make face! [
	type: 'button offset: 1x2 size: 6x1 text: "Close" flags: 'focusable
	actors: make object! [on-click: func [face event][unview]]
]
ticks: 0
w: make face! [
	type: 'window offset: 0x0 size: 14x3 pane: reduce [p k] rate: 1
	actors: make object! [on-time: func [face event][if 20 < ticks: ticks + 1 [unview]]]
]
print "start"
view w
print ["steps:" steps "bar:" p/text]
KOV
launch scenario.kov
wait_for '[#####'
wait_for '[##########]'
key Space
wait_for 'steps: 10 bar: [##########]'
wait_for '[exit 0]'
check_terminal_restored
