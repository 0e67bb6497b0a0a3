#!/usr/bin/env bash
# Resizing the terminal while a view is up sends its window a resize event holding the new
# columns and rows, and the screen face's size follows; the view goes on and is drawn at the new
# width.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file resize.kov <<'EOF'
Kov []
w: make face! [
	type: 'window size: 50x2
	pane: reduce [status: make face! [type: 'text size: 50x1 text: "not resized"]]
	actors: make object! [
		on-resize: func [face event][
			status/text: rejoin [
				"resize to " event/offset " for " face/type ", screen " system/view/screens/1/size
			]
		]
	]
]
'ready
EOF
start
type_text 'do %resize.kov'; key Enter
wait_for '== ready'
# the prompt is back, and the line editor takes the keys (not the terminal's echo)
wait_line '>>'
type_text 'view w'; key Enter
wait_for 'not resized'
tm resize-window -t 0 -x 60 -y 20
wait_for 'resize to 60x20 for window, screen 60x20'
key Escape
wait_for '== true'
wait_line '>>'
type_text 'system/view/screens/1/size'; key Enter
wait_for '== 60x20'
wait_line '>>'
quit_and_check
