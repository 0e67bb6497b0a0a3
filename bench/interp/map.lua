local keys = {}
for i = 1, 1000 do keys[i] = "key" .. i end
local m = {}
for _, k in ipairs(keys) do m[k] = 0 end
for _ = 1, 1000 do for _, k in ipairs(keys) do m[k] = 1 + m[k] end end
print(m["key500"])
