set s 0.0
for {set i 1} {$i <= 5000000} {incr i} { set s [expr {$s + sqrt($i)}] }
puts $s
