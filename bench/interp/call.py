def f(x):
    return x + 1
n = 0
for _ in range(10000000):
    n = f(n)
print(n)
