#!/usr/bin/env bash
# The window is resized while a line is edited: system/console/size follows at once, so the
# result of that line is cut for the new width (from 60 columns to 40), and the size shown
# after the next resize (to 50 columns) is the new one.
columns=60
source "$(dirname "$0")/../tmux-lib"

# Resizes the window and waits until the pane has the width.
resize_to() {
    local i
    tm resize-window -t 0 -x "$1" -y "$rows"
    for ((i = 0; i < 400 * slow; i++)); do
        [ "$(tm display -p -t 0 '#{pane_width}')" = "$1" ] && return 0
        sleep 0.05
    done
    fail "the pane did not become $1 columns wide"
}

start
resize_to 40
type_text 'append/dup copy [] 123456 30'
wait_for '123456 30'
key Enter
wait_for '=='
wait_line '>>'
type_text 'system/console/size'
wait_for 'console/size'
resize_to 50
key Enter
wait_for '== 50'
wait_line '>>'
check_screen
