local t = {}
for i = 1, 2000000 do t[#t + 1] = tostring(i); t[#t + 1] = " " end
local s = table.concat(t)
print(#s)
