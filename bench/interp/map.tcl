set keys {}
for {set i 1} {$i <= 1000} {incr i} { lappend keys "key$i" }
foreach k $keys { dict set m $k 0 }
for {set j 0} {$j < 1000} {incr j} { foreach k $keys { dict set m $k [expr {1 + [dict get $m $k]}] } }
puts [dict get $m key500]
