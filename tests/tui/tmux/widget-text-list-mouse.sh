#!/usr/bin/env bash
# With mouse-event? on, a click on the third line of a text list selects it (select, then change)
# and the wheel reaches the list as wheel events, which scroll its selection here.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file scenario.kov <<'KOV'
Kov []
system/view/platform/mouse-event?: true
log: copy []
l: make face! [
	type: 'text-list offset: 1x1 size: 10x4 flags: 'focusable selected: 1
	data: ["one" "two" "three" "four" "five" "six" "seven" "eight"]
	actors: make object! [
		on-select: func [face event][append log reduce ['select event/picked]]
		on-change: func [face event][append log reduce ['change event/picked]]
		on-wheel: func [face event][
			append log reduce ['wheel event/picked]
			face/selected: face/selected - to integer! event/picked
		]
	]
]
ticks: 0
w: make face! [
	type: 'window offset: 0x0 size: 12x6 pane: reduce [l] rate: 1
	actors: make object! [on-time: func [face event][if 20 < ticks: ticks + 1 [unview]]]
]
print "start"
view w
print ["selected:" l/selected mold log]
KOV
launch scenario.kov
wait_for 'four'
# The UI starts on the row below "start" (row 2 of the pane, 1-based): the list's third line is
# on row 5.
type_text $'\e[<0;3;5M\e[<0;3;5m'
type_text $'\e[<65;3;4M'
type_text $'\e[<65;3;4M'
type_text $'\e[<64;3;4M'
wait_for 'four'
key Escape
wait_for 'selected: 4 [select 3 change 3 wheel -1.0 wheel -1.0 wheel 1.0]'
wait_for '[exit 0]'
check_terminal_restored
