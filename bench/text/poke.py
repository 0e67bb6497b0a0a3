# Builds the same text from a list of 1,000,000 characters, set one at a time.
n = 1000000
letters = "abcdefghijklmnopqrstuvwxyz"
l = [" "] * n
for i in range(1, n + 1):
    l[i - 1] = letters[i % 26]
l[n - 1] = "é"
s = "".join(l)
print(len(s), s[:5], s[-1])
