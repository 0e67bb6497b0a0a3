#!/usr/bin/env bash
# view at the prompt: view/no-wait draws nothing; view of a window made with make face! draws it
# inline below the prompt with the cursor hidden; Esc closes every window, the cursor comes back
# below the UI and the console prints "== true"; the terminal is left as it was found.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file view.kov <<'EOF'
Kov []
other: make face! [type: 'window size: 20x1 pane: reduce [
	make face! [type: 'text size: 20x1 text: "not drawn"]
]]
w: make face! [type: 'window size: 30x3 pane: reduce [
	make face! [type: 'text offset: 1x1 size: 20x1 text: "Hello from a face"]
]]
'ready
EOF
start
type_text 'do %view.kov'; key Enter
wait_for '== ready'
# the prompt is back, and the line editor takes the keys (not the terminal's echo)
wait_line '>>'
type_text 'view/no-wait other'; key Enter
wait_for '== false'
wait_line '>>'
type_text 'view w'; key Enter
wait_for 'Hello from a face'
[ "$(modes)" = "cursor=0 mouse=0 sgr=0 alternate=0" ] || fail "modes while the view is up: $(modes)"
key Escape
wait_for '== true'
wait_line '>>'
wait_cursor 3 12
check_view_closed
quit_and_check
