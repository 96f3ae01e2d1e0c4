# The echo of one byte through a bare pseudo-terminal and `cat` in raw mode, median of 300, in
# milliseconds: the stand-in for the core's own echo time when pty_bench is not built.
import os
import pty
import statistics
import time

pid, fd = pty.fork()
if pid == 0:
    os.execvp("sh", ["sh", "-c", "stty raw -echo; exec cat"])
time.sleep(0.3)
times = []
for _ in range(300):
    start = time.perf_counter()
    os.write(fd, b"a")
    os.read(fd, 16)
    times.append((time.perf_counter() - start) * 1000)
os.kill(pid, 9)
print(f"{statistics.median(times):.3f}")
