#!/usr/bin/env python3
"""The native messaging host for Windows, run under Wine, over its standard
input and output as a browser runs it: frames of a 4-byte little-endian
length and a JSON body. The frames are chosen so that a host whose streams
were left in text mode fails: a request of 0x11A bytes (a 0x1A byte, the
text-mode end of file, in its length), a body holding CR LF, and a reply
that is read back byte for byte.

usage: nmhost_pipe_test.py WINE_RUN PREFIX HOST_EXE
"""
import os
import struct
import subprocess
import sys

wine_run, prefix, host = sys.argv[1:4]

# The first run makes the prefix; the machine's list of allowed sites is
# then put where the host looks for it (%ProgramData%).
out = subprocess.run([wine_run, prefix, host, "--version"], capture_output=True, timeout=300)
assert out.returncode == 0 and out.stdout.startswith(b"quenta-nmhost "), out
allowed = os.path.join(prefix, "drive_c", "ProgramData", "norvale", "quenta")
os.makedirs(allowed, exist_ok=True)
with open(os.path.join(allowed, "allowed-origins"), "w") as f:
    f.write("https://bank.example\n")


def frame(body: bytes) -> bytes:
    return struct.pack("<I", len(body)) + body


def padded(text: str, length: int) -> bytes:
    body = text.encode()
    assert len(body) <= length
    # JSON whitespace: CR LF pairs, then spaces, before the closing brace.
    pad = length - len(body)
    fill = b"\r\n" * (pad // 2) + b" " * (pad % 2)
    return body[:-1] + fill + b"}"


requests = [
    padded('{"id":1,"origin":"https://bank.example","method":"TestComponent"}', 0x11A),
    padded('{"id":2,"origin":"https://bank.example","method":"SetKey",'
           '"args":["K1","4D61696E206B6579","data",1]}', 0x10A),
    b'{"id":3,"origin":"https://other.example","method":"TestComponent"}',
    b'{"id":4,"origin":"https://bank.example","method":"RemoveKey","args":["K1"]}',
]
stream = b"".join(frame(r) for r in requests)
proc = subprocess.run([wine_run, prefix, host, "chrome-extension://test/"], input=stream,
                      capture_output=True, timeout=300)
assert proc.returncode == 0, (proc.returncode, proc.stderr)

replies = []
data = proc.stdout
while data:
    assert len(data) >= 4, data
    (n,) = struct.unpack("<I", data[:4])
    assert len(data) >= 4 + n, ("short frame", data)
    replies.append(data[4:4 + n])
    data = data[4 + n:]

expected = [
    b'{"id":1,"result":"OK|1,3,0,85"}',
    b'{"id":2,"result":"0"}',
    None,  # refused: the site is not on the list
    b'{"id":4,"result":"0"}',
]
assert len(replies) == len(expected), replies
for got, want in zip(replies, expected):
    if want is None:
        assert got.startswith(b'{"id":3,"error":"the site https://other.example is not allowed'), got
    else:
        assert got == want, (got, want)
print("nmhost under Wine: %d frames answered in binary mode" % len(replies))
