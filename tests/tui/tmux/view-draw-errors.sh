#!/usr/bin/env bash
# A faulty draw block is a language error of the code that made the drawing happen, and the
# console goes on: the view of a face whose block fails (alone, or after a valid part) raises
# before anything is drawn; an actor that sets a faulty block gets the error (printed as actors'
# errors are) and the view goes on, the valid part drawn; a block that fails only when drawn (a
# word it reads changed) ends the view, whose call raises it. The terminal's settings, cursor and
# screen are as they were.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file draw.kov <<'KOV'
Kov []
system/state/stack-trace: 0
c: red
w: layout [
	b1: base 6x3 draw [box 0x0 3x2]
	b2: base 6x3 draw [pen c box 0x0 3x2]
	button "Set" [b1/draw: [box 0x0 2x2 foo]]
	button "Break" [c: 5 b2/color: blue]
]
'ready
KOV
start
type_text 'do %draw.kov'; key Enter
wait_for '== ready'
wait_line '>>'
type_text 'view [base 10x3 draw [foo]]'; key Enter
wait_for 'DRAW - invalid input at: [foo]'
wait_line '>>'
type_text 'view [base 10x3 draw [box 0x0 3x1 foo] button "Q" [unview]]'; key Enter
wait_for '*** Near : view [base 10x3 draw [box 0x0 3x1 foo]'
wait_line '>>'
[ "$(modes)" = "cursor=1 mouse=0 sgr=0 alternate=0" ] || fail "modes after the errors: $(modes)"
type_text 'view w'; key Enter
wait_for 'Break'
key Space
wait_for '*** Where: show'
wait_for 'Break'
key Tab Space
wait_for '*** Where: view'
wait_line '>>'
check_view_closed
quit_and_check
