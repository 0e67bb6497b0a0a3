array set o {x 0 y 1}
for {set i 0} {$i < 5000000} {incr i} { set o(x) [expr {$o(x) + $o(y)}] }
puts $o(x)
