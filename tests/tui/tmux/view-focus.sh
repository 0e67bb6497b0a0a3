#!/usr/bin/env bash
# Tab and Shift-Tab move the focus between the focusable faces of a running view, wrapping at
# either end; each face that takes the focus gets its on-focus actor run.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file focus.kov <<'EOF'
Kov []
focused: func [face event][status/text: rejoin ["focus on " face/text]]
w: make face! [type: 'window size: 40x3 pane: reduce [
	status: make face! [type: 'text size: 40x1 text: "no focus yet"]
	make face! [
		type: 'base offset: 0x1 size: 5x1 text: "A" flags: [focusable]
		actors: make object! [on-focus: :focused]
	]
	make face! [type: 'base offset: 10x1 size: 5x1 text: "-"]
	make face! [
		type: 'base offset: 20x1 size: 5x1 text: "B" flags: [focusable]
		actors: make object! [on-focus: :focused]
	]
]]
'ready
EOF
start
type_text 'do %focus.kov'; key Enter
wait_for '== ready'
# the prompt is back, and the line editor takes the keys (not the terminal's echo)
wait_line '>>'
type_text 'view w'; key Enter
wait_for 'focus on A'
key Tab
wait_for 'focus on B'
key Tab
wait_for 'focus on A'
key BTab
wait_for 'focus on B'
key BTab
wait_for 'focus on A'
key Escape
wait_for '== true'
wait_line '>>'
quit_and_check
