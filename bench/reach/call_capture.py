import subprocess
r = subprocess.run(["head", "-c", "209715200", "/dev/zero"], capture_output=True)
print(len(r.stdout))
