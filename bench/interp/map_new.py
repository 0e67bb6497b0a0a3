m = {}
for i in range(1, 1000001):
    m["k" + str(i)] = i
n = 0
for i in range(1, 1000001):
    n = n + m["k" + str(i)]
print(n)
