#!/usr/bin/env bash
# A fullscreen view after an inline one, with mouse reporting: a click on the row where its
# button is drawn presses it (rows count from the top of the screen, whatever the inline view
# learnt), and what its actor prints while the alternate screen is up appears on the main screen
# when the view ends, in order, before the view's answer. The terminal's settings, cursor and
# screen are as they were.
columns=80 rows=24 term=xterm-256color
source "$(dirname "$0")/../../console/tmux-lib"
start
type_text 'system/view/platform/mouse-event?: true'; key Enter
wait_line '>>'
type_text 'view [button "A" [unview]]'; key Enter
wait_for ' A'
key Escape
wait_for '== true'
wait_line '>>'
type_text 'view/flags [button "B" [print "clicked-B" print "then-B" unview]] [fullscreen]'; key Enter
wait_for ' B'
[ "$(modes)" = "cursor=0 mouse=1 sgr=1 alternate=1" ] || fail "modes of the fullscreen view: $(modes)"
[ "$(screen | sed -n 2p)" = " B" ] || fail "the button is not on the second row"
# the press and the release of the main button at column 3 of the second row
type_text $'\e[<0;3;2M\e[<0;3;2m'
wait_for 'then-B'
wait_for '== true'
wait_line '>>'
check_console_modes
quit_and_check
