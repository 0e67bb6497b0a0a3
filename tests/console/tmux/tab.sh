#!/usr/bin/env bash
# Tab completes: one candidate replaces the word (keeping the text after the cursor), several are
# listed and the next prompt starts with their common part, none (or a failing completion)
# inserts a tab. A word typed in other letter case is completed as the candidates spell it.
rows=24
source "$(dirname "$0")/../tmux-lib"
start
type_text 'x: append/o'
key Tab
wait_line '>> x: append/only'
key Escape
wait_line '>>'
type_text 'o: system/opt'
key Tab
wait_line '>> o: system/options'
key Escape
wait_line '>>'
type_text 'prin'
key Tab
wait_for 'prin print'
wait_line '>> prin'
key Escape
wait_line '>>'
type_text 'PRIN'
key Tab
wait_line '>> prin'
key Escape
wait_line '>>'
type_text 'zzqq'
key Tab
type_text '1'
wait_line '>> zzqq    1'
key Escape
wait_line '>>'
# A completion that fails gives no candidates: the Tab goes in as a tab.
type_text 'kov-complete-input: func [s c] [1 / 0]'; key Enter
wait_line '>>'
type_text 'prin'
key Tab
type_text '2'
wait_line '>> prin    2'
key Escape
wait_line '>>'
check_screen
