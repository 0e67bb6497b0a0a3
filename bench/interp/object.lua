local o = {x = 0, y = 1}
for _ = 1, 5000000 do o.x = o.x + o.y end
print(o.x)
