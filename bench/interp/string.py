def build():
    s = ""
    for i in range(1, 2000001):
        s += str(i)
        s += " "
    return s
print(len(build()))
