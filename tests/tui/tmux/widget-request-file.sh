#!/usr/bin/env bash
# request-file over a directory: Down and Enter open the folder docs/, Right moves to its files,
# Down and Enter put plan.txt into the selection, Tab twice reaches Open and Space picks it.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
mkdir -p "$home/docs/old" && : >"$home/docs/notes.txt" && : >"$home/docs/plan.txt" && : >"$home/top.txt"
write_file scenario.kov <<'KOV'
Kov []
print "start"
file: request-file
print ["picked:" either file [find/tail file what-dir][none]]
KOV
launch scenario.kov
wait_for 'docs/'
key Down Enter
wait_for 'old/'
key Right Down Enter
key Tab Tab Space
wait_for 'picked: docs/plan.txt'
wait_for '[exit 0]'
check_terminal_restored
