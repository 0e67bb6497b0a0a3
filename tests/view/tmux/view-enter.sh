#!/usr/bin/env bash
# view of a layout block at the prompt: the window is drawn inline below the prompt, 18 columns
# by 3 rows with the text and the button's caption in its middle row. Enter on the focused
# button runs its actor, which closes the window; the console then prints view's result below
# the block. The terminal's modes are the same before and after.
source "$(dirname "$0")/../../console/tmux-lib"
source "$(dirname "$0")/../tmux-view"
start_view
type_text 'view [text "Hello" button "OK" [unview]]'; key Enter
wait_for ' Hello      OK'
[ "$(screen | sed -n 5,7p)" = "$(printf '\n Hello      OK\n')" ] || fail "the block is not below the prompt"
key Enter
wait_for '== true'
wait_line '>>'
quit_and_check_stty
check_screen
