local s = 0.0
for i = 1, 5000000 do s = s + math.sqrt(i) end
print(s)
