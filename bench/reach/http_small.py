import os, urllib.request
url = os.environ["BENCH_URL"]
n = 0
for _ in range(2000):
    with urllib.request.urlopen(url) as r:
        n += len(r.read().decode())
print(n)
