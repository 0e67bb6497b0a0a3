#!/usr/bin/env bash
# request-file over a directory: Down and Enter open the folder docs/, Right moves to its files,
# Down and Enter put plan.txt into the selection, Tab twice reaches Open and Space picks it.
source "$(dirname "$0")/../tmux-lib"
mkdir -p "$home/docs/old" && : >"$home/docs/notes.txt" && : >"$home/docs/plan.txt" && : >"$home/top.txt"
script <<'KOV'
Kov []
print "start"
file: request-file
print ["picked:" either file [find/tail file what-dir][none]]
KOV
start_script
wait_for 'docs/'
key Down Enter
wait_for 'old/'
key Right Down Enter
key Tab Tab Space
wait_for 'picked: docs/plan.txt'
check_end
