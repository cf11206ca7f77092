# A program that reads its terminal in raw mode (no signals, no flow control: every byte reaches
# it as it is) and appends what it reads to the file `received`. It makes the file `ready` once it
# reads, after printing `word` on the first line when one is given.
#   raw-reader.py RECEIVED READY [WORD]
import os
import sys
import tty

tty.setraw(0)
if len(sys.argv) > 3:
    os.write(1, sys.argv[3].encode() + b"\r\n")
out = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
open(sys.argv[2], "w").close()
while True:
    data = os.read(0, 4096)
    if not data:
        break
    os.write(out, data)
