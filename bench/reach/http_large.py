import os, urllib.request
with urllib.request.urlopen(os.environ["BENCH_URL"]) as r:
    print(len(r.read()))
