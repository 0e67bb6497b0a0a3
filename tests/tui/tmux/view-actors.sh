#!/usr/bin/env bash
# Actors changing a running view: one removes a child face and the view keeps running (later keys
# still reach it); an error in an actor is printed and the view goes on; a halt in an actor ends
# the view's loop, not the console (what the actor changed before it is drawn).
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file actors.kov <<'EOF'
Kov []
system/state/stack-trace: 0
w: make face! [
	type: 'window size: 30x3
	pane: reduce [
		first-child: make face! [type: 'text size: 30x1 text: "first child"]
		make face! [type: 'text offset: 0x1 size: 30x1 text: "second child"]
		status: make face! [type: 'text offset: 0x2 size: 30x1 text: "keys: 0"]
	]
	actors: make object! [
		keys: 0
		on-key: func [face event][
			keys: keys + 1
			status/text: rejoin ["keys: " keys]
			switch event/key [
				#"r" [remove find/same face/pane first-child]
				#"e" [1 / 0]
				#"h" [halt]
			]
		]
	]
]
'ready
EOF
start
type_text 'do %actors.kov'; key Enter
wait_for '== ready'
# the prompt is back, and the line editor takes the keys (not the terminal's echo)
wait_line '>>'
type_text 'view w'; key Enter
wait_for 'keys: 0'
type_text 'r'
wait_for 'keys: 1'
type_text 'x'
wait_for 'keys: 2'
screen | grep -q 'first child' && fail "the removed face is still drawn"
type_text 'e'
wait_for 'keys: 3'
type_text 'h'
wait_line '>>'
type_text 'none? first-child/parent'; key Enter
wait_for '== true'
wait_line '>>'
quit_and_check
