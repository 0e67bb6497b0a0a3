#!/usr/bin/env bash
# Esc closes every window of a view of a layout block (the esc event function); view then ends
# as with the button's own actor, and the console prints its result below the block. The
# terminal's modes are the same before and after.
source "$(dirname "$0")/../../console/tmux-lib"
source "$(dirname "$0")/../tmux-view"
start_view
type_text 'view [text "Hello" button "OK" [unview]]'; key Enter
wait_for ' Hello      OK'
key Escape
wait_for '== true'
wait_line '>>'
quit_and_check_stty
check_screen
