local m = {}
for i = 1, 1000000 do m["k" .. i] = i end
local n = 0
for i = 1, 1000000 do n = n + m["k" .. i] end
print(n)
