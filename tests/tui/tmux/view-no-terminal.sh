#!/usr/bin/env bash
# With no terminal on standard input (the console reading a file) a view takes neither the
# terminal nor its input, and writes no escape sequence at all, though its output goes to the
# terminal: its frames still run, so a timer's actor prints and ends it.
columns=80 rows=24 term=xterm-256color hold=1
source "$(dirname "$0")/../../console/tmux-lib"
write_file view.kov <<'EOF'
Kov []
ticks: 0
w: make face! [type: 'window size: 30x2 pane: reduce [
	make face! [
		type: 'text size: 30x1 text: "never drawn" rate: 10
		actors: make object! [
			on-time: func [face event][
				ticks: ticks + 1
				print ["tick" ticks]
				if ticks = 3 [unview]
			]
		]
	]
]]
'ready
EOF
write_file input <<'EOF'
print "begin"
do %view.kov
view w
view/no-wait w
unview/all
print "end"
EOF
launch '<input'
record_output output
key Enter
wait_for '[exit 0]'
# Between the first and the last line printed, the bytes written hold no ESC.
between=$(sed -n '/^begin/,/^end/p' "$home/output")
[ -n "$between" ] || fail "no output recorded between begin and end"
if printf '%s' "$between" | grep -q $'\e'; then
    printf '%s' "$between" | od -c | head -20
    fail "an escape sequence was written"
fi
check_terminal_restored
check_screen
