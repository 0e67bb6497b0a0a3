#!/usr/bin/env bash
# Ctrl-C while a view runs stops the running actor and the view as a halt at the prompt does: a
# runaway actor stopped by Ctrl-C typed at the terminal, the same stopped by SIGINT sent from
# outside, and an idle fullscreen view with mouse reporting: each time the windows close, the
# terminal's modes come back, the console prints "(halted)" and its prompt, and the session is
# kept.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
write_file loop.kov <<'KOV'
Kov []
n: 0
loop-view: [button "Loop" [forever [n: n + 1]]]
'ready
KOV
start
type_text 'do %loop.kov'; key Enter
wait_for '== ready'
wait_line '>>'
type_text 'view loop-view'; key Enter
wait_for 'Loop'
key Space
sleep 0.3
key C-c
wait_for '(halted)'
wait_line '>>'
[ "$(modes)" = "cursor=1 mouse=0 sgr=0 alternate=0" ] || fail "modes after Ctrl-C: $(modes)"
type_text 'n > 0'; key Enter
wait_for '== true'
wait_line '>>'
type_text 'n: 0 view loop-view'; key Enter
# The first view's button is still on the screen above: wait for the second.
wait_count ' Loop' 2
key Space
sleep 0.3
kov_pid=$(pgrep -P "$(tm display -p -t 0 '#{pane_pid}')" -x kov)
[ -n "$kov_pid" ] || fail "no kov process in the pane"
kill -INT "$kov_pid"
wait_for 'n: 0 view loop-view'
wait_line '>>'
[ "$(screen | grep -c '(halted)')" = 2 ] || fail "the second stop printed no (halted)"
type_text 'system/view/platform/mouse-event?: true'; key Enter
wait_line '>>'
type_text 'view/flags [button "Idle"] [fullscreen]'; key Enter
# The typed line holds "Idle" too: the view is up once the alternate screen is.
wait_modes "cursor=0 mouse=1 sgr=1 alternate=1"
wait_for 'Idle'
key C-c
wait_line '>>'
[ "$(modes)" = "cursor=1 mouse=0 sgr=0 alternate=0" ] || fail "modes after Ctrl-C: $(modes)"
type_text 'length? system/view/screens/1/pane'; key Enter
wait_for '== 0'
wait_line '>>'
quit_and_check
