set m [dict create]
for {set i 1} {$i <= 1000000} {incr i} { dict set m "k$i" $i }
set n 0
for {set i 1} {$i <= 1000000} {incr i} { incr n [dict get $m "k$i"] }
puts $n
