#!/usr/bin/env bash
# view called from an actor runs a nested loop: the inner window is drawn in place of the outer
# one and takes the keys; closing it returns to the outer view, which is drawn again and goes on
# until Esc.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file nested.kov <<'EOF'
Kov []
inner: make face! [
	type: 'window size: 30x2
	pane: reduce [make face! [type: 'text size: 30x1 text: "inner window, q closes"]]
	actors: make object! [
		on-key: func [face event][if event/key = #"q" [unview]]
	]
]
outer: make face! [
	type: 'window size: 30x2
	pane: reduce [status: make face! [type: 'text size: 30x1 text: "outer window"]]
	actors: make object! [
		on-key: func [face event][
			if event/key = #"n" [
				result: view inner
				status/text: rejoin ["back in outer: " mold result]
			]
		]
	]
]
'ready
EOF
start
type_text 'do %nested.kov'; key Enter
wait_for '== ready'
# the prompt is back, and the line editor takes the keys (not the terminal's echo)
wait_line '>>'
type_text 'view outer'; key Enter
wait_for 'outer window'
type_text 'n'
wait_for 'inner window, q closes'
screen | grep -q 'outer window' && fail "the outer window is drawn beside the inner one"
type_text 'q'
wait_for 'back in outer: true'
key Escape
wait_for '== true'
wait_line '>>'
type_text 'length? system/view/screens/1/pane'; key Enter
wait_for '== 0'
wait_line '>>'
quit_and_check
