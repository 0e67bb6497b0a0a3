set s ""
for {set i 1} {$i <= 2000000} {incr i} { append s $i " " }
puts [string length $s]
