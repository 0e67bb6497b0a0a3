#!/usr/bin/env bash
# An actor on a timer (rate 4) prints while the view is up: the inline UI is erased before each
# printed line and drawn again below it, so no stale row of the UI is left above the text.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file rate.kov <<'EOF'
Kov []
ticks: 0
w: make face! [type: 'window size: 30x2 pane: reduce [
	make face! [
		type: 'text size: 30x1 text: "ticking" rate: 4
		actors: make object! [
			on-time: func [face event][
				ticks: ticks + 1
				print ["tick" ticks]
				if ticks = 3 [
					face/rate: none
					face/text: "stopped after 3 ticks"
				]
			]
		]
	]
	make face! [type: 'text offset: 0x1 size: 30x1 text: "second row of the UI"]
]]
'ready
EOF
start
type_text 'do %rate.kov'; key Enter
wait_for '== ready'
# the prompt is back, and the line editor takes the keys (not the terminal's echo)
wait_line '>>'
type_text 'view w'; key Enter
wait_for 'stopped after 3 ticks'
wait_for 'second row of the UI'
key Escape
wait_for '== true'
wait_line '>>'
quit_and_check
