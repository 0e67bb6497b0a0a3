#!/usr/bin/env bash
# With system/view/platform/mouse-event? true the view turns on mouse reporting; an SGR click
# reaches the face under it as on-down, on-up and on-click with the offset inside that face,
# and mouse reporting is off again once the view ends.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file mouse.kov <<'EOF'
Kov []
system/view/platform/mouse-event?: true
w: make face! [type: 'window size: 40x4 pane: reduce [
	status: make face! [type: 'text size: 40x1 text: "no click yet"]
	make face! [
		type: 'base offset: 5x1 size: 10x2 text: "[target]"
		actors: make object! [
			on-down: func [face event][status/text: rejoin ["down " event/offset]]
			on-up: func [face event][append status/text rejoin [", up " event/offset]]
			on-click: func [face event][append status/text ", click"]
		]
	]
]]
'ready
EOF
# An SGR mouse report: button flags, 1-based column and row, M for a press, m for a release.
mouse_report() { tm send-keys -t 0 -H $(printf '\e[<%d;%d;%d%s' "$@" | od -An -tx1); }
start
type_text 'do %mouse.kov'; key Enter
wait_for '== ready'
# the prompt is back, and the line editor takes the keys (not the terminal's echo)
wait_line '>>'
type_text 'view w'; key Enter
wait_for '[target]'
[ "$(modes)" = "cursor=0 mouse=1 sgr=1 alternate=0" ] || fail "modes while the view is up: $(modes)"
# The UI starts on the row below the prompt line; the cell 12x2 of the window is the cell 7x1
# of the target face.
top=$(screen | grep -n '^>> view w$' | cut -d: -f1)
[ -n "$top" ] || fail "no prompt line"
mouse_report 0 13 $((top + 1 + 2)) M
mouse_report 0 13 $((top + 1 + 2)) m
wait_for 'down 7x1, up 7x1, click'
key Escape
wait_for '== true'
wait_line '>>'
check_console_modes
quit_and_check
