keys = ["key" + str(i) for i in range(1, 1001)]
m = {}
for k in keys:
    m[k] = 0
for _ in range(1000):
    for k in keys:
        m[k] = 1 + m[k]
print(m["key500"])
