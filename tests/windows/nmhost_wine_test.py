#!/usr/bin/env python3
"""The native messaging host for Windows under Wine, driven from Linux as a
browser drives it: `wine quenta-nmhost.exe` with its standard input and
output on pipes, frames of a 4-byte little-endian length and a JSON body.

usage:
  nmhost_wine_test.py protocol WINE_RUN PREFIX HOST_EXE
      the protocol's cases, one host process each (no display needed)
  nmhost_wine_test.py dialogs WINE_RUN PREFIX HOST_EXE KEYTOOL_EXE WORK SHOTS
      the host's real windows on the X display (xvfb-run), answered with
      xdotool: an order signed in the Polish sign dialog, a password typed
      through the on-screen keyboard with a Polish letter, both signatures
      verified by the openssl tool; the pipe closing while a dialog is open.
      Screen pictures go to SHOTS. Exits 77 without a display or xdotool.

The machine's list of allowed sites is put where the Windows host reads it:
norvale\\quenta\\allowed-origins in the host program's own folder (the
installation folder, which only administrators can write).
"""
import os
import queue
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

mode = sys.argv[1]
wine_run, prefix, host_exe = (os.path.abspath(a) for a in sys.argv[2:5])

BANK = "https://bank.example"
ALLOWED_DIR = os.path.join(os.path.dirname(host_exe), "norvale", "quenta")
# As Wine names a Linux path: drive Z: is the root.
ALLOWED_FILE_WINDOWS = "Z:" + os.path.join(ALLOWED_DIR, "allowed-origins").replace("/", "\\")
# A Polish Windows: code page 1250 (what the dialogs' texts and typed
# passwords are in).
ENV = dict(os.environ, LC_ALL="pl_PL.UTF-8")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def wine(*args, **kw):
    """A Windows program of the prefix run to its end (outside any folder
    that might hold a program of a test's own)."""
    return subprocess.run([wine_run, prefix] + list(args), cwd="/", env=ENV,
                          capture_output=True, timeout=kw.pop("timeout", 120), **kw)


def header(n):
    return struct.pack("<I", n)


def frame(body: bytes) -> bytes:
    return header(len(body)) + body


def request(body: str, origin=BANK) -> bytes:
    """A request as the extension sends it: with the page's origin."""
    if origin is not None:
        body = '{"origin":"%s",%s' % (origin, body[1:])
    return frame(body.encode("utf-8"))


class Host:
    """One host process; replies are parsed as they arrive."""

    def __init__(self, args=("chrome-extension://abcdefghijklmnopabcdefghijklmnop/",), read=True):
        self.started = time.monotonic()
        self.proc = subprocess.Popen([wine_run, prefix, host_exe] + list(args), cwd="/", env=ENV,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.replies = queue.Queue()
        self.stderr = b""
        if read:
            threading.Thread(target=self._read_replies, daemon=True).start()
        else:
            # The reader gone before the host writes.
            self.proc.stdout.close()
        self._err = threading.Thread(target=self._read_stderr, daemon=True)
        self._err.start()

    def _read_replies(self):
        out = self.proc.stdout
        while True:
            h = out.read(4)
            if len(h) < 4:
                self.replies.put(None if not h else ("short header", h))
                return
            (n,) = struct.unpack("<I", h)
            body = out.read(n)
            if len(body) < n:
                self.replies.put(("short frame", body))
                return
            self.replies.put(body)

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def send(self, data: bytes, piece=0):
        step = piece or len(data) or 1
        for i in range(0, len(data), step):
            self.proc.stdin.write(data[i:i + step])
            self.proc.stdin.flush()

    def close_input(self):
        self.proc.stdin.close()

    def receive(self, timeout=60):
        try:
            return self.replies.get(timeout=timeout)
        except queue.Empty:
            return ("no reply within %d s" % timeout,)

    def receive_all(self, timeout=60):
        got = []
        while True:
            r = self.receive(timeout)
            if r is None:
                return got
            got.append(r)
            if not isinstance(r, bytes):
                return got

    def wait(self, timeout=60):
        try:
            status = self.proc.wait(timeout=timeout)
            self.exited = time.monotonic()
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return "still running after %d s" % timeout
        self._err.join(5)
        return status


def set_allowed_sites():
    # The first run makes the prefix.
    out = wine(host_exe, "--version")
    assert out.returncode == 0 and out.stdout.startswith(b"quenta-nmhost "), out
    os.makedirs(ALLOWED_DIR, exist_ok=True)
    with open(os.path.join(ALLOWED_DIR, "allowed-origins"), "w") as f:
        f.write(BANK + "\n")


def hexof(data: bytes) -> str:
    return data.hex().upper()


def json_string(text: str) -> str:
    return text.replace("\\", "\\\\").replace('"', '\\"')


# ---- the protocol ------------------------------------------------------------------

KEY_PATH = "C:\\Klucze\\k.prv".encode()
CONVERSATION = [
    ('{"id":1,"method":"TestComponent","args":[]}', '{"id":1,"result":"OK|1,3,0,85"}'),
    ('{"id":2,"method":"SetKey","args":["K1","4D61696E206B6579","data",1]}', '{"id":2,"result":"0"}'),
    ('{"id":3,"method":"SetKeyLocation","args":["K1","%s"]}' % hexof(KEY_PATH), '{"id":3,"result":"0"}'),
    ('{"id":4,"method":"GetKeyLocation","args":["K1"]}', '{"id":4,"result":"0|%s00"}' % hexof(KEY_PATH)),
    ('{"id":5,"method":"Sign","args":["a","b",3]}', '{"id":5,"exception":"Sign: argument 3 must be a string"}'),
    ('{"id":6,"method":"Nope"}', '{"id":6,"error":"unknown method \\"Nope\\""}'),
    ('{"id":7,"method":"SetLanguage","args":[1]}', '{"id":7,"undefined":true}'),
    ('{"id":8,"method":"RemoveKey","args":["K1"]}', '{"id":8,"result":"0"}'),
    ('{"id":9,"method":"RemoveKey","args":["K1"]}', '{"id":9,"result":"1"}'),
]
CONVERSATION_STREAM = b"".join(request(q) for q, _ in CONVERSATION)
CONVERSATION_REPLIES = [a.encode() for _, a in CONVERSATION]


def padded(text: str, length: int) -> bytes:
    """A request of exactly `length` bytes: JSON whitespace (CR LF pairs,
    then a space) before its closing brace."""
    body = text.encode()
    assert len(body) <= length
    pad = length - len(body)
    return body[:-1] + b"\r\n" * (pad // 2) + b" " * (pad % 2) + b"}"


# Frames a host whose streams were left in text mode breaks: a length of
# 0x11A (a 0x1A byte, text mode's end of file) and CR LF inside the bodies.
TEXT_MODE_BREAKERS = (
    frame(padded('{"id":1,"origin":"%s","method":"TestComponent"}' % BANK, 0x11A))
    + frame(padded('{"id":2,"origin":"%s","method":"SetKey","args":["K1","4D61696E206B6579","data",1]}'
                   % BANK, 0x10A)))

TEST_COMPONENT = request('{"id":1,"method":"TestComponent"}')
UNCLOSED = b'{"id":2,"origin":"https://bank.example","method":"RemoveKey","args":["K1"]'
OK_REPLY = b'{"id":1,"result":"OK|1,3,0,85"}'
LATE = request('{"id":2,"method":"SetKey","args":["K","4B","d",1]}')


def protocol_cases():
    """(what, launch arguments, bytes sent, pieces, input closed, output
    closed first, expected replies, expected exit status)"""
    chrome = ("chrome-extension://abcdefghijklmnopabcdefghijklmnop/",)
    firefox = ("C:\\Program Files\\Quenta\\quenta.json", "quenta@norvale")
    cases = [
        ("a conversation in one write (Chromium's arguments)", chrome, CONVERSATION_STREAM, 0,
         True, False, CONVERSATION_REPLIES, 0),
        ("the same in 7-byte pieces (Firefox's arguments)", firefox, CONVERSATION_STREAM, 7,
         True, False, CONVERSATION_REPLIES, 0),
        ("the same a byte at a time (no arguments)", (), CONVERSATION_STREAM, 1,
         True, False, CONVERSATION_REPLIES, 0),
        ("binary streams: a 0x1A byte in a length, CR LF in the bodies", chrome,
         TEXT_MODE_BREAKERS, 0, True, False,
         [b'{"id":1,"result":"OK|1,3,0,85"}', b'{"id":2,"result":"0"}'], 0),
        ("a site off the machine's list, a request without an origin, then the bank", chrome,
         request('{"id":1,"method":"TestComponent"}', origin="https://bank.example.evil")
         + request('{"id":2,"method":"TestComponent"}', origin=None)
         + request('{"id":3,"method":"TestComponent"}'), 0, True, False,
         [('{"id":1,"error":"the site https://bank.example.evil is not allowed to use the signing '
           'component on this computer (see %s)"}' % json_string(ALLOWED_FILE_WINDOWS)).encode(),
          b'{"id":2,"error":"the request names no origin: the signing component serves only the '
          b'sites allowed on this computer"}',
          b'{"id":3,"result":"OK|1,3,0,85"}'], 0),
        ("a malformed body, then a good request", chrome,
         frame(UNCLOSED) + frame(b"") + TEST_COMPONENT, 0, True, False,
         [b'{"id":null,"error":"malformed JSON: expected \',\' or \'}\' at byte %d"}' % len(UNCLOSED),
          b'{"id":null,"error":"malformed JSON: unexpected end of input at byte 0"}', OK_REPLY], 0),
        # The pipe stays open: the host must not wait for the announced body.
        ("an oversized frame refused at once", chrome, header(0xFFFFFFFF) + b'{"id":1', 0, False,
         False, [b'{"id":null,"error":"request too large: 4294967295 bytes announced, the limit is '
                 b'67108864; closing the connection"}'], 1),
        ("a host whose reader has gone", chrome, TEST_COMPONENT + TEST_COMPONENT, 0, True, True,
         None, 0),
    ]
    for cut in (0, 1, 4, len(LATE) - 1):
        cases.append(("the pipe closing after %d bytes of a frame" % cut, chrome,
                      TEST_COMPONENT + LATE[:cut], 0, True, False, [OK_REPLY], 0))
    return cases


def run_protocol():
    for what, args, data, piece, close_in, close_out, expected, status in protocol_cases():
        host = Host(args, read=not close_out)
        try:
            host.send(data, piece)
        except BrokenPipeError:
            pass
        if close_in:
            host.close_input()
        if expected is not None:
            got = host.receive_all()
            check(got == expected, "%s: replies %r, expected %r" % (what, got, expected))
        code = host.wait()
        check(code == status, "%s: exit %r, expected %r; stderr %r" % (what, code, status,
                                                                     host.stderr))
        print("[ case     ] %s" % what, flush=True)

    # The start of a host that needs no window: wx is not started for it.
    starts = []
    for _ in range(5):
        host = Host()
        host.send(TEST_COMPONENT)
        reply = host.receive()
        starts.append(time.monotonic() - host.started)
        host.close_input()
        check(reply == OK_REPLY, "start: %r" % (reply,))
        host.wait()
    print("[ start    ] first reply %.0f ms after the start (median of 5, under Wine)"
          % (1000 * statistics.median(starts)), flush=True)


# ---- the real windows ----------------------------------------------------------------

SIGN_ORDER = "Podpisz dyspozycję"  # Polish titles: SetLanguage not called
PASSWORD = "Hasło"
KEYBOARD = "Klawiatura"
ORDER = (b"_ZLECENIE_|1:Kwota:1 250,00 PLN|2:Odbiorca:Jan Kowalski|3:Tytu\xB3:Faktura 7/2026|")
# The typed password of K1; K2's holds a Polish letter, typed on the
# on-screen keyboard: code page 1250 byte 0xB9 when it reaches the entry
# (the key tool wrapped the key with the password in that code page).
K1_PASSWORD = "Haslo-7"
K2_PASSWORD = "ząb"

# The on-screen keyboard's keys, centres in its client area: 25-pixel keys
# from x 10 on rows at y 45, 70, 95, 120, 145 after the specials before
# them (Tab 37, Lock 45, Shift 55, the gap 62 wide).
KEY_CENTRES = {
    "a": (55 + 12, 95 + 12), "b": (65 + 4 * 25 + 12, 120 + 12), "z": (65 + 12, 120 + 12),
    "Alt": (72 + 18, 145 + 12), "Enter": (55 + 11 * 25 + 21, 95 + 12),
}


def xdotool(*args, timeout=30):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=timeout)


def wait_window(title, timeout=30):
    try:
        r = xdotool("search", "--sync", "--onlyvisible", "--name", "^%s$" % title,
                    timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    ids = r.stdout.split()
    return ids[0] if ids else None


def window_exists(window):
    return xdotool("getwindowname", window).returncode == 0


def shot(shots, name):
    path = os.path.join(shots, name + ".png")
    subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=30)
    print("[ shot     ] " + path, flush=True)


def client_origin(window):
    """Where the keyboard's client area starts in its window: the first
    pixel of its grey (160, 160, 160) fill below the caption and right of
    the frame."""
    raw = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=30).stdout
    geometry = xdotool("getwindowgeometry", "--shell", window).stdout
    size = dict(line.split("=") for line in geometry.split())
    w, h = int(size["WIDTH"]), int(size["HEIGHT"])
    if len(raw) < w * h * 3:
        return None

    def grey(x, y):
        i = 3 * (y * w + x)
        return raw[i:i + 3] == b"\xa0\xa0\xa0"

    top = next((y for y in range(h) if grey(w // 2, y)), None)
    if top is None:
        return None
    left = next((x for x in range(w) if grey(x, top + 2)), None)
    return None if left is None else (left, top)


def click(window, origin, key):
    x, y = KEY_CENTRES[key]
    xdotool("mousemove", "--window", window, str(origin[0] + x), str(origin[1] + y))
    time.sleep(0.1)
    xdotool("click", "1")
    time.sleep(0.3)


def make_key(work, name, password, keytool):
    pem = os.path.join(work, name + ".pem")
    subprocess.run(["openssl", "genrsa", "-out", pem, "2048"], check=True, capture_output=True)
    subprocess.run(["openssl", "rsa", "-in", pem, "-pubout", "-out",
                    os.path.join(work, name + ".pub.pem")], check=True, capture_output=True)
    env = dict(ENV, QUENTA_KEY_PASSWORD=password)
    out = subprocess.run([wine_run, prefix, keytool, "wrap", "--in", pem, "--hex"], cwd="/",
                         env=env, capture_output=True, timeout=120)
    wrapped = out.stdout.decode().strip()
    assert out.returncode == 0 and wrapped and all(c in "0123456789ABCDEFabcdef" for c in wrapped), out
    return wrapped


def verified(work, name, digest, signature):
    sig = os.path.join(work, name + "." + digest + ".sig")
    order = os.path.join(work, "order.bin")
    with open(sig, "wb") as f:
        f.write(signature)
    with open(order, "wb") as f:
        f.write(ORDER)
    r = subprocess.run(["openssl", "dgst", "-" + digest, "-verify",
                        os.path.join(work, name + ".pub.pem"), "-signature", sig, order],
                       capture_output=True, text=True)
    print("[ openssl  ] %s: %s" % (name, (r.stdout + r.stderr).strip()), flush=True)
    return r.returncode == 0


def open_host_with(keys):
    host = Host()
    ident = 0
    for name, wrapped in keys:
        ident += 1
        host.send(request('{"id":%d,"method":"SetKey","args":["%s","%s","%s",0]}'
                          % (ident, name, hexof(b"Klucz " + name.encode()), wrapped)))
        reply = host.receive()
        check(reply == ('{"id":%d,"result":"0"}' % ident).encode(), "SetKey %s: %r" % (name, reply))
    return host


def sign_in_the_sign_dialog(work, shots, wrapped):
    host = open_host_with([("K1", wrapped)])
    host.send(request('{"id":10,"method":"SetSignDialogType","args":[2]}'))  # the password row
    check(host.receive() == b'{"id":10,"result":"0"}', "SetSignDialogType")
    host.send(request('{"id":11,"method":"Sign","args":["|K1|","K1","%s"]}' % hexof(ORDER)))
    window = wait_window(SIGN_ORDER)
    if check(window is not None, "no window titled %s" % SIGN_ORDER):
        time.sleep(0.5)
        shot(shots, "nmhost_sign_dialog_wine")
        xdotool("type", "--delay", "40", K1_PASSWORD)
        time.sleep(0.2)
        xdotool("key", "Return")
    reply = host.receive()
    host.close_input()
    prefix_ = b'{"id":11,"result":"0|K1|'
    if check(isinstance(reply, bytes) and reply.startswith(prefix_), "Sign: %r" % (reply,)):
        signature = bytes.fromhex(reply[len(prefix_):-2].decode())
        check(len(signature) == 256, "Sign: %d bytes" % len(signature))
        check(verified(work, "K1", "sha256", signature), "Sign: openssl does not verify it")
    check(host.wait() == 0, "Sign: host exit; %r" % host.stderr)


def type_on_the_keyboard(work, shots, wrapped):
    host = open_host_with([("K2", wrapped)])
    host.send(request('{"id":11,"method":"Sign2","args":["%s","K2"]}' % hexof(ORDER)))
    window = wait_window(PASSWORD)
    if check(window is not None, "no window titled %s" % PASSWORD):
        time.sleep(0.5)
        shot(shots, "nmhost_password_dialog_wine")
        # The keyboard button follows the entry.
        xdotool("key", "Tab")
        time.sleep(0.2)
        xdotool("key", "space")
        keyboard = wait_window(KEYBOARD)
        origin = None
        if check(keyboard, "no keyboard window"):
            # The window is there before its keys are painted; under load
            # that takes a while.
            deadline = time.monotonic() + 10
            while origin is None and time.monotonic() < deadline:
                origin = client_origin(keyboard)
                if origin is None:
                    time.sleep(0.2)
        if check(origin is not None, "the keyboard's client area not found"):
            print("[ keyboard ] client area at %r in its window" % (origin,), flush=True)
            click(keyboard, origin, "z")
            click(keyboard, origin, "Alt")
            shot(shots, "nmhost_keyboard_alt_wine")  # the Polish letters on the keys
            click(keyboard, origin, "a")
            click(keyboard, origin, "b")
            shot(shots, "nmhost_keyboard_typed_wine")
            # Enter takes the text into the password dialog, which closes.
            click(keyboard, origin, "Enter")
    reply = host.receive()
    host.close_input()
    prefix_ = b'{"id":11,"result":"0|'
    if check(isinstance(reply, bytes) and reply.startswith(prefix_),
             "Sign2 through the keyboard: %r" % (reply,)):
        signature = bytes.fromhex(reply[len(prefix_):-2].decode())
        check(verified(work, "K2", "sha1", signature), "Sign2: openssl does not verify it")
    check(host.wait() == 0, "Sign2: host exit; %r" % host.stderr)


def show_the_order(shots, window):
    """The sign dialog's order expanded ("Rozwiń", top right of the
    window), in a picture."""
    time.sleep(0.5)
    xdotool("mousemove", "--window", window, "362", "60")
    xdotool("click", "1")
    time.sleep(0.7)
    shot(shots, "nmhost_sign_dialog_order_wine")


def close_during_dialogs(shots, wrapped):
    cases = [
        ("the sign dialog", '{"id":11,"method":"Sign","args":["|K1|","K1","%s"]}' % hexof(ORDER),
         SIGN_ORDER, show_the_order),
        ("the password dialog", '{"id":11,"method":"Sign2","args":["%s","K1"]}' % hexof(ORDER),
         PASSWORD, None),
    ]
    for what, body, title, before in cases:
        host = open_host_with([("K1", wrapped)])
        host.send(request(body))
        window = wait_window(title)
        if not check(window is not None, "%s did not open" % what):
            host.proc.kill()
            host.wait()
            continue
        if before:
            before(shots, window)
        closed = time.monotonic()
        host.close_input()
        status = host.wait(timeout=10)
        # (Its standard error may stay open a little longer in Wine's own
        # processes: the host's end is when the process is gone.)
        ms = 1000 * (getattr(host, "exited", time.monotonic()) - closed)
        check(status == 0, "%s: exit %r after the pipe closed; %r" % (what, status, host.stderr))
        # The dialog's operation ended as cancelled by the user (8); the
        # browser no longer reads it.
        reply = host.receive(5)
        check(reply == b'{"id":11,"result":"8"}', "%s: %r" % (what, reply))
        check(not window_exists(window), "%s: its window is still there" % what)
        print("[ closed   ] %s: the host ended %.0f ms after the pipe closed" % (what, ms), flush=True)
        check(ms < 1000, "%s took %.0f ms to end" % (what, ms))


def run_dialogs(keytool, work, shots):
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
        print("needs an X display and xdotool (run under xvfb-run)")
        sys.exit(77)
    os.makedirs(shots, exist_ok=True)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Device support installed for the machine, as the signing methods require.
    components = "HKLM\\SOFTWARE\\Norvale\\SmartCard\\Components"
    wine("reg", "add", components, "/v", "GemPCTwin USB", "/d", "1", "/f")
    try:
        k1 = make_key(work, "K1", K1_PASSWORD, keytool)
        k2 = make_key(work, "K2", K2_PASSWORD, keytool)
        sign_in_the_sign_dialog(work, shots, k1)
        type_on_the_keyboard(work, shots, k2)
        close_during_dialogs(shots, k1)
    finally:
        wine("reg", "delete", components, "/f")


set_allowed_sites()
if mode == "protocol":
    run_protocol()
elif mode == "dialogs":
    run_dialogs(*(os.path.abspath(a) for a in sys.argv[5:8]))
else:
    sys.exit("usage: nmhost_wine_test.py protocol|dialogs ...")
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all cases passed")
