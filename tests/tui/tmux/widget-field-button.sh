#!/usr/bin/env bash
# A field takes typed text, Tab moves to the OK button, Space on it prints the text and closes
# the window.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file scenario.kov <<'KOV'
Kov []
f: make face! [type: 'field offset: 1x1 size: 20x1 flags: 'focusable text: copy ""]
ok: make face! [
	type: 'button offset: 1x3 size: 4x1 text: "OK" flags: 'focusable
	actors: make object! [on-click: func [face event][print ["typed:" f/text] unview]]
]
; The window closes by itself after 20 seconds, whatever happens.
ticks: 0
w: make face! [
	type: 'window offset: 0x0 size: 30x5 pane: reduce [f ok] rate: 1
	actors: make object! [on-time: func [face event][if 20 < ticks: ticks + 1 [unview]]]
]
print "start"
print ["view:" view w]
KOV
launch scenario.kov
wait_for 'start'
type_text 'hello'
wait_for 'hello'
key Tab
key Space
wait_for 'typed: hello'
wait_for 'view: true'
wait_for '[exit 0]'
check_terminal_restored
