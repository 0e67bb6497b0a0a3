set b {}
set x 42
for {set i 0} {$i < 1000000} {incr i} { set x [expr {($x * 75 + 74) % 65537}]; lappend b $x }
set b [lsort -integer $b]
puts "[lindex $b 0] [lindex $b end]"
