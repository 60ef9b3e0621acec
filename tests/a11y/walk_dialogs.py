#!/usr/bin/python3
"""Every dialog of the signing component, heard through a screen reader.

Each dialog gets a page session of its own, played through the
browser-emulating host as scripts/demo.sh plays one: SetLanguage, a key
wrapped with a password handed in with SetKey, SetSignDialogType, then the
call that opens the dialog. In turn: the sign dialog as dialog type 2
opens it (order folded away, then unfolded with its button), with a wrong
password whose message box is walked and then the right one; the sign
dialog with its list open (type 1) and the password dialog its sign button
brings; the sign dialog once more through the native messaging host, as
a Sign request from the bank's site opens it in today's browsers (its
first line names the site, and Orca must say that as the window opens);
the login challenge (EncryptRand); the on-screen keyboard. Orca
runs on the display (run this under run-with-screen-reader.sh). Focus
walks every control with Tab (and Shift+Tab where the order is shown), the
arrows go through the order list and the view radios, and what Orca says
is recorded; the accessible tree is checked; the dialog is finished with
the keyboard alone (password typed and Enter, or Escape), the typed
password must not be spoken, and a signature is verified with openssl.

A dialog passes when Orca said every phrase a user needs (title, each
order parameter and value, the key, every field's label, every button's
name, instruction texts; read from resources/texts.txt), never named a
control by its role alone ("push button", "panel"), the tree check found
nothing, and the dialog did its job. A table per language says what was
heard (with several languages, one for all at the end too); what Orca said
step by step goes to transcript-LANG.txt in the stack's folder. Exit
status: 1 when anything failed, 77 when there is no screen reader.

  walk_dialogs.py (--build BUILD_DIR | --host H --module M --keytool K [--nmhost N])
                  [--source SOURCE_DIR] [pl|en|de ...]
"""

import argparse
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree
import screen_reader as sr  # noqa: E402

LANGUAGES = {"pl": 0, "en": 1, "de": 2}
LANGUAGE_NAMES = {"pl": "Polish", "en": "English", "de": "German"}

PASSWORD = "tajne-haslo-1"
WRONG_PASSWORD = "zle-haslo-22"
KEY_NAME = "K1"
KEY_LABEL = "Main key"
# The order as the bank's page hands it in: ISO-8859-2 bytes, so that the
# Polish letters go through the dialog's code-page conversion on their way
# to the screen reader.
ORDER_ROWS = [("Kwota", "1 250,00 PLN"), ("Odbiorca", "Zakład Łódź"),
              ("Tytuł", "Faktura 7/2026")]
ORDER_TEXT = "_ZLECENIE_|" + "".join("%d:%s:%s|" % (i + 1, p, v)
                                     for i, (p, v) in enumerate(ORDER_ROWS))
ORDER_BYTES = ORDER_TEXT.encode("iso8859_2")
CHALLENGE = "bank-nonce"
# Message boxes carry the program's name in every language; the text table
# does not hold it.
MESSAGE_TITLE = "Quenta Sign"
# The bank's site, on the machine's list of allowed sites: the native
# messaging host's dialogs name it in their first line.
BANK_ORIGIN = "https://bank.example"
# The step whose speech is what Orca said as a window opened.
OPENS = "window opens"

# Roles a focused order list can have (a tree view, its rows or cells).
LIST_ROLES = ("table", "tree table", "tree", "list", "list box", "table row", "table cell",
              "tree item", "list item")
FOCUS_WALK_LIMIT = 18


# ---------------------------------------------------------------- texts


def end_process(proc, timeout):
    """Waits for proc to end by itself, then stops it: terminated, killed."""
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.terminate()
        try:
            proc.wait(3)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

class Texts:
    """resources/texts.txt: the message for language L of base id n is n + L."""

    def __init__(self, path):
        self.by_id = {}
        self.names = {}
        pending = None
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if line.startswith("#@"):
                    pending = line[2:].strip()
                    continue
                if not line.strip() or line.startswith("#"):
                    pending = None
                    continue
                ident, tab, text = line.partition("\t")
                if not tab or not ident.strip().isdigit():
                    raise ValueError("%s:%d: not an entry" % (path, number))
                base = int(ident)
                self.by_id[base] = _unescape(text)
                if pending:
                    self.names[pending] = base
                    pending = None

    def has(self, name):
        return name in self.names

    def get(self, name, language):
        """The text the program shows: no fallback to another language."""
        return self.by_id.get(self.names[name] + language, "")


def _unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "t": "\t", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def without_mnemonic(label):
    """A button's text as shown and named: '&Sign' is 'Sign'."""
    return label.replace("&&", "\0").replace("&", "").replace("\0", "&")


def normalise(text):
    text = unicodedata.normalize("NFC", text).casefold()
    return re.sub(r"\s+", " ", text).strip()


def phrase_key(phrase):
    """A phrase as looked for in speech: case and spacing ignored, and a
    label's closing colon (Orca may or may not keep it)."""
    return normalise(phrase).rstrip(":").strip()


# ---------------------------------------------------------------- unnamed controls

_ROLE_NAMES = None


def role_names():
    """Every role name Orca speaks in English (AT-SPI's names plus Orca's own)."""
    global _ROLE_NAMES
    if _ROLE_NAMES is None:
        names = {"push button", "button", "toggle button", "password text", "text", "combo box",
                 "panel", "filler", "label", "radio button", "check box", "table", "table cell",
                 "tree table", "tree", "list", "list item", "list box", "menu", "menu item",
                 "scroll pane", "scroll bar", "separator", "icon", "image", "frame", "dialog",
                 "alert", "window", "layered pane", "column header", "row header", "row",
                 "tool bar", "page tab", "page tab list", "entry", "spin button", "editbar",
                 "section", "heading", "paragraph", "canvas", "drawing area", "unknown"}
        try:
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi
            for value in range(int(Atspi.Role.LAST_DEFINED)):
                try:
                    name = Atspi.role_get_name(Atspi.Role(value))
                except Exception:
                    continue
                if name:
                    names.add(name.replace("-", " ").lower())
        except Exception:
            pass
        names.discard("")
        _ROLE_NAMES = sorted(names, key=len, reverse=True)
    return _ROLE_NAMES


_STATE_WORDS = re.compile(
    r"\b(?:not |partially )?(?:selected|checked|pressed|expanded|collapsed|focused|editable|"
    r"required|read only|grayed|unavailable|dimmed|multi[- ]select|clickable|visited|blank|"
    r"has auto complete|invalid entry|on|off)\b|\b\d+ of \d+\b|\b(?:row|column|level) \d+\b|"
    r"\bwith \d+ rows? \d+ columns?\b|\bwith \d+ items?\b")


def is_unnamed(utterance):
    """True for what Orca says about a control that has no name: its role
    alone, maybe with its state ("push button", "panel", "radio button not
    selected")."""
    text = normalise(utterance).strip(" .,:;")
    if not text:
        return False
    rest = _STATE_WORDS.sub(" ", text)
    found = False
    for role in role_names():
        pattern = r"\b%s\b" % re.escape(role)
        if re.search(pattern, rest):
            found = True
            rest = re.sub(pattern, " ", rest)
    return found and not rest.strip(" .,:;")


# ---------------------------------------------------------------- results

class DialogResult:
    def __init__(self, dialog, language):
        self.dialog = dialog
        self.language = language
        self.required = []      # (what, phrase, step or None for anywhere)
        self.transcript = []    # (step, sr.Said)
        self.problems = []      # from the accessible tree
        self.failures = []      # the dialog did not do its job
        self.notes = []
        self.toolkit = []       # GLib warnings the page printed
        self.skipped = None     # why the dialog was not walked
        self.seconds = 0.0

    def require(self, what, phrase, step=None):
        """A phrase Orca must say: anywhere in the walk, or in what it said
        at one step (OPENS: as the window opened, unasked)."""
        if phrase and phrase.strip():
            self.required.append((what, phrase.strip(), step))

    def hear(self, step, said):
        if not isinstance(said, sr.Said):
            said = sr.Said([sr.Utterance(0, u, i) for i, u in enumerate(said)])
        self.transcript.append((step, said))
        return said

    def check(self, problems):
        for p in problems:
            if p not in self.problems:
                self.problems.append(p)

    def fail(self, what):
        self.failures.append(what)

    def heard(self, step=None):
        return normalise(" ".join(u for s, us in self.transcript if step is None or s == step
                                  for u in us))

    def missing(self):
        """(what, phrase) for each phrase not heard; a phrase due at a step
        that was said only later is missing too."""
        anywhere = self.heard()
        out = []
        for what, p, step in self.required:
            heard = anywhere if step is None else self.heard(step)
            if phrase_key(p) not in heard:
                out.append((what if step is None else "%s, at %r" % (what, step), p))
        return out

    def unnamed(self):
        """Presentations that named a control by its role alone."""
        out = []
        for _, said in self.transcript:
            out.extend(" ".join(p) for p in said.presentations if is_unnamed(" ".join(p)))
        return out

    def passed(self):
        return self.skipped is not None or not (self.missing() or self.unnamed() or
                                                self.problems or self.failures)


# ---------------------------------------------------------------- the page

class Page:
    """One page session: npapi-host with the page's calls, its output read
    line by line as the calls return."""

    def __init__(self, ctx, calls):
        self.calls = calls
        self.lines = []
        self._lock = threading.Lock()
        self.proc = subprocess.Popen(
            [ctx.host, "--module", ctx.module] + calls, env=ctx.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @property
    def pid(self):
        return self.proc.pid

    def _read(self):
        for raw in self.proc.stdout:
            with self._lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def result(self, method, timeout=20.0):
        """What the call of method returned ("0|K1|..." without quotes), or
        None when it has not returned within timeout."""
        prefix = method + "("

        def look():
            with self._lock:
                for line in self.lines:
                    if line.startswith(prefix) and " => " in line:
                        value = line.rsplit(" => ", 1)[1]
                        return value[1:-1] if value.startswith('"') else value
            return None

        def answered_or_gone():
            return look() is not None or not self._reader.is_alive()
        sr._wait_until(answered_or_gone, timeout, step=0.05)
        return look()

    def running(self):
        return self.proc.poll() is None

    def close(self, timeout=10.0):
        end_process(self.proc, timeout)
        self._reader.join(2)
        return self.proc.returncode

    def output(self):
        with self._lock:
            return [re.sub(r"([0-9A-F]{24})[0-9A-F]{40,}", r"\1...", line) for line in self.lines]


def frame(message):
    """One native messaging frame: the length of the UTF-8 JSON in the
    machine's byte order (as browsers write it), then the JSON."""
    body = json.dumps(message, ensure_ascii=False).encode("utf-8")
    return struct.pack("=I", len(body)) + body


class HostPage:
    """One page session through the native messaging host, as a browser
    runs it for a page on BANK_ORIGIN: quenta-nmhost with its standard input
    and output on pipes, the page's calls sent as requests at once (the host
    answers them in order and reads no further while a dialog is open).
    Answers the same questions as Page."""

    def __init__(self, ctx, calls, origin=BANK_ORIGIN):
        self.calls = []         # (id, method, args)
        self.replies = {}       # id -> reply
        self.events = []
        self.errors = []        # the host's standard error, line by line
        self._lock = threading.Lock()
        self.proc = subprocess.Popen([ctx.nmhost], env=ctx.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._error_reader = threading.Thread(target=self._read_errors, daemon=True)
        self._error_reader.start()
        requests = b""
        for number, (method, args) in enumerate(calls, 1):
            self.calls.append((number, method, args))
            requests += frame({"id": number, "origin": origin, "method": method, "args": args})
        try:
            self.proc.stdin.write(requests)
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass  # the host has gone: result() says so

    @property
    def pid(self):
        return self.proc.pid

    def _read(self):
        out = self.proc.stdout
        while True:
            header = out.read(4)
            if len(header) < 4:
                return
            body = out.read(struct.unpack("=I", header)[0])
            try:
                message = json.loads(body.decode("utf-8"))
            except ValueError:
                message = {"id": None, "error": "unreadable frame %r" % body[:60]}
            with self._lock:
                if "event" in message:
                    self.events.append(message)
                else:
                    self.replies[message.get("id")] = message

    def _read_errors(self):
        for raw in self.proc.stderr:
            with self._lock:
                self.errors.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def _answer(self, number):
        """The reply's value as a page sees it: the result text, or what
        the host said instead."""
        reply = self.replies.get(number)
        if reply is None:
            reply = self.replies.get(None)  # a request the host could not read
            if reply is None:
                return None
        if "result" in reply:
            return reply["result"]
        if reply.get("undefined") is True:
            return "undefined"  # no value (SetLanguage): the page's promise gets undefined
        for kind in ("exception", "error"):
            if kind in reply:
                return "%s: %s" % (kind, reply[kind])
        return "reply %s" % json.dumps(reply)

    def result(self, method, timeout=20.0):
        """What the (last) call of method returned, or None when it has not
        returned within timeout."""
        number = max((n for n, m, _ in self.calls if m == method), default=None)
        if number is None:
            return None

        def look():
            with self._lock:
                return self._answer(number)

        def answered_or_gone():
            return look() is not None or not self._reader.is_alive()
        sr._wait_until(answered_or_gone, timeout, step=0.05)
        return look()

    def running(self):
        """True while a call waits for its reply (the host lives on after
        its last reply, until the page closes its pipe)."""
        if self.proc.poll() is not None or not self._reader.is_alive():
            return False
        with self._lock:
            return any(n not in self.replies for n, _, _ in self.calls) and \
                None not in self.replies

    def close(self, timeout=10.0):
        """Closes the pipe as a browser does when the page goes: a dialog
        still open ends as cancelled and the host exits."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        end_process(self.proc, timeout)
        self._reader.join(2)
        self._error_reader.join(2)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        return self.proc.returncode

    def output(self):
        """The calls and their answers as npapi-host prints them, then what
        the host wrote on its standard error."""
        lines = []
        with self._lock:
            for number, method, args in self.calls:
                answer = self._answer(number)
                if answer is None:
                    answer = "(no reply)"
                elif "result" in self.replies.get(number, {}):
                    answer = json.dumps(answer)
                lines.append("%s(%s) => %s" % (method, ",".join(json.dumps(a) for a in args),
                                                answer))
            lines.extend(self.errors)
        return [re.sub(r"([0-9A-F]{24})[0-9A-F]{40,}", r"\1...", line) for line in lines]


def hex_of(data):
    return data.hex().upper()


# ---------------------------------------------------------------- the walk

class Context:
    def __init__(self, args, session, texts, language, workdir):
        self.args = args
        self.s = session
        self.texts = texts
        self.code = language
        self.language = LANGUAGES[language]
        self.workdir = workdir
        self.host = args.host
        self.module = args.module
        self.keytool = args.keytool
        self.nmhost = getattr(args, "nmhost", None)
        self.env = dict(os.environ)
        # The machine's settings as the package installs them: device
        # support, and the sites the native messaging host serves.
        machine = os.path.join(workdir, "xdg")
        os.makedirs(os.path.join(machine, "norvale", "smartcard"), exist_ok=True)
        shutil.copy(os.path.join(args.source, "packaging", "components.conf"),
                    os.path.join(machine, "norvale", "smartcard", "components.conf"))
        os.makedirs(os.path.join(machine, "norvale", "quenta"), exist_ok=True)
        with open(os.path.join(machine, "norvale", "quenta", "allowed-origins"), "w") as f:
            f.write(BANK_ORIGIN + "\n")
        self.env["XDG_CONFIG_DIRS"] = machine
        self.env["XDG_CONFIG_HOME"] = os.path.join(workdir, "config")
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        self.key_pem = os.path.join(workdir, "key.pem")
        self.key_pub = os.path.join(workdir, "key.pub")
        self.key_hex = None

    def t(self, name):
        return self.texts.get(name, self.language)

    def button(self, name):
        return without_mnemonic(self.t(name))

    def make_key(self):
        if self.key_hex:
            return
        subprocess.run(["openssl", "genrsa", "-out", self.key_pem, "2048"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["openssl", "rsa", "-in", self.key_pem, "-pubout", "-out", self.key_pub],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        out = subprocess.run([self.keytool, "wrap", "--in", self.key_pem, "--hex"], check=True,
                             env=dict(self.env, QUENTA_KEY_PASSWORD=PASSWORD),
                             stdout=subprocess.PIPE, timeout=60).stdout
        self.key_hex = out.decode().strip()

    def page(self, *calls, dialog_type=None):
        self.make_key()
        preamble = ["SetLanguage(%d)" % self.language,
                    'SetKey("%s","%s","%s",0)' % (KEY_NAME, hex_of(KEY_LABEL.encode()),
                                                  self.key_hex)]
        if dialog_type is not None:
            preamble.append("SetSignDialogType(%d)" % dialog_type)
        return Page(self, preamble + list(calls))

    def host_page(self, *calls, dialog_type=None):
        """The same session as page(), through the native messaging host:
        calls are (method, [args])."""
        self.make_key()
        preamble = [("SetLanguage", [self.language]),
                    ("SetKey", [KEY_NAME, hex_of(KEY_LABEL.encode()), self.key_hex, 0])]
        if dialog_type is not None:
            preamble.append(("SetSignDialogType", [dialog_type]))
        return HostPage(self, preamble + list(calls))

    def key_description(self):
        # How the key list shows a key the page handed in.
        return "%s (%s)" % (KEY_LABEL, self.texts.by_id.get(324 + self.language, ""))

    def keyboard_button(self):
        name = "kTextKeyboardButtonTip" if self.texts.has("kTextKeyboardButtonTip") \
            else "kTextKeyboardCaption"
        return self.t(name)

    # ---- windows

    def open_window(self, page, title, result, since, timeout=20.0):
        """Waits for the page's window called title, makes sure it is
        active and records what Orca said since `since` (a mark taken before
        whatever opened it)."""
        # Given up at once when the page has gone (a crash, a call that
        # failed before any window).
        end = time.monotonic() + timeout
        window = None
        while window is None and time.monotonic() < end and page.running():
            window = self.s.find_window(title, timeout=0.3, pid=page.pid)
        if window is None:
            result.fail("no window %r (windows: %s)" % (title, self.s.windows(page.pid)))
            return None
        xid = self.s.x_window(title, pid=page.pid, timeout=10)
        if xid is None:
            result.fail("window %r has no X window" % title)
            return None
        started = time.monotonic()
        result.hear(OPENS, self.s.present(window, xid, since=since))
        result.notes.append("%r %s, spoken in %.1f s" % (
            title, "given the focus" if self.s.last_present_focused else "took the focus itself",
            time.monotonic() - started))
        result.check(self.s.check_tree(window))
        return window

    def wait_gone(self, page, title, timeout=10.0):
        def gone():
            return all(name != title for _, name in self.s.windows(page.pid))
        return sr._wait_until(gone, timeout, step=0.1)

    def walk(self, result, window, key, rows=0, label=None):
        """Moves focus with key until it comes back where it started; in the
        order list the arrows go through every row, on the view radios to
        the other view and back. Returns the controls focus stopped on."""
        s = self.s
        # Where focus started; a control AT-SPI shows no focus in (a combo
        # box's inner button) is left out, and the walk then goes round to
        # the first control it knows again.
        start = s.focused(window)
        stops = []
        listed = radios = False
        for _ in range(FOCUS_WALK_LIMIT):
            said = s.press(key)
            f = s.focused(window)
            result.hear("%s -> %s" % (label or key, _short(f)), said)
            stops.append(f)
            if f is not None and rows and not listed and is_order_list(f):
                listed = True
                # One press more than the rows each way: past the last row
                # and back past the first.
                for arrow in ["Down"] * rows + ["Up"] * rows:
                    result.hear("%s in the list" % arrow, s.press(arrow))
            if f is not None and rows and not radios and f.role == "radio button":
                radios = True
                self.other_radio(result, window, f)
            if f is not None and start is None:
                start = f
            elif f is not None and f.path == start.path and f.role == start.role:
                break
        else:
            result.notes.append("%s did not come back to %s within %d presses" %
                                (key, _short(start), FOCUS_WALK_LIMIT))
        return stops

    def other_radio(self, result, window, radio):
        """To the other radio of the group and back, with the arrows that
        go there (the radios may stand side by side or one above the other)."""
        s = self.s
        for there, back in (("Right", "Left"), ("Down", "Up")):
            result.hear("%s on the radios" % there, s.press(there, first=0.6))
            f = s.focused(window)
            if f is not None and f.path != radio.path:
                result.hear("%s on the radios" % back, s.press(back))
                return
        result.fail("the arrows do not move between the view radios")

    def focus_to(self, result, window, predicate, what, key="Tab"):
        """Presses key until predicate(focused control); the control, or None."""
        s = self.s
        for i in range(FOCUS_WALK_LIMIT + 1):
            f = s.focused(window)
            if f is not None and predicate(f):
                return f
            if i == FOCUS_WALK_LIMIT:
                break
            result.hear("%s to %s" % (key, what), s.press(key))
        result.fail("%s is not reachable with %s" % (what, key))
        return None

    def type_secret(self, result, window, secret, step):
        """Types secret into the focused field; Orca must not echo it."""
        s = self.s
        mark = s.mark()
        s.type_text(secret)
        said = result.hear(step, s.settle(quiet=0.4, timeout=3.0, since=mark))
        echoed = [e for e in s.echoes_since(mark) + said
                  if e.strip() and (e.strip().casefold() in secret.casefold()
                                    or secret.casefold() in e.casefold())]
        if echoed:
            result.fail("the typed password was spoken: %s" % _clip(echoed))
        result.check(s.check_tree(window, secrets_typed=(secret,)))

    def verify_signature(self, result, answer):
        if answer is None:
            result.fail("Sign did not return")
            return
        m = re.fullmatch(r"0\|%s\|([0-9A-F]+)" % KEY_NAME, answer)
        if not m:
            result.fail("Sign answered %s" % answer[:40])
            return
        order = os.path.join(self.workdir, "order.bin")
        sig = os.path.join(self.workdir, "sig.bin")
        with open(order, "wb") as f:
            f.write(ORDER_BYTES)
        with open(sig, "wb") as f:
            f.write(bytes.fromhex(m.group(1)))
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", self.key_pub, "-signature",
                            sig, order], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=30)
        if r.returncode != 0:
            result.fail("openssl: %s" % r.stdout.decode(errors="replace").strip())
        else:
            result.notes.append("openssl: %s" % r.stdout.decode().strip())


def is_order_list(control):
    if control.role in LIST_ROLES:
        return True
    # A list the toolkit draws itself shows as a focusable panel in a
    # scroll pane.
    return control.role in ("panel", "filler", "canvas", "drawing area") and \
        "scroll pane" in control.ancestor_roles


def _short(control):
    if control is None:
        return "?"
    return ("%s %r" % (control.role, control.name)) if control.name else control.role


def _clip(items, n=4):
    items = list(items)
    return ", ".join(repr(i) for i in items[:n]) + (" ..." if len(items) > n else "")


# ---------------------------------------------------------------- the dialogs

def require_order(r, ctx):
    r.require("group", ctx.t("kTextOrderGroup"))
    r.require("view", ctx.t("kTextFormatted"))
    r.require("view", ctx.t("kTextSigned"))
    for parameter, value in ORDER_ROWS:
        r.require("parameter", parameter)
        r.require("value", value)


def require_key_row(r, ctx, key_label_name):
    r.require("label", ctx.t(key_label_name))
    r.require("key", ctx.key_description())
    r.require("label", ctx.t("kTextPasswordLabel"))
    r.require("button", ctx.keyboard_button())


def sign_collapsed(ctx):
    """The sign dialog as it opens for dialog type 2 (order folded away),
    unfolded with its button; a wrong password, whose message box is
    walked, then the right one."""
    r = DialogResult("sign dialog", ctx.code)
    box = DialogResult("message box", ctx.code)
    title = ctx.t("kTextCaptionSign")
    r.require("title", title)
    require_key_row(r, ctx, "kTextKeyLabelSign")
    for b in ("kTextSignButton", "kTextCancel", "kTextExpand", "kTextCollapse"):
        r.require("button", ctx.button(b))
    require_order(r, ctx)
    box.require("title", MESSAGE_TITLE)
    box.require("message", ctx.t("kTextBadPassword"))
    box.require("button", ctx.button("kTextOk"))

    mark = ctx.s.mark()
    page = ctx.page('Sign("|%s|","%s","%s")' % (KEY_NAME, KEY_NAME, hex_of(ORDER_BYTES)),
                    dialog_type=2)
    try:
        w = ctx.open_window(page, title, r, since=mark)
        if w is None:
            return [r, box]
        ctx.walk(r, w, "Tab")
        expand = ctx.button("kTextExpand")
        if ctx.focus_to(r, w, lambda c: c.role == "push button" and c.name == expand,
                        "the %r button" % expand):
            r.hear("space on %r" % expand, ctx.s.press("space", quiet=0.6))
            r.check(ctx.s.check_tree(w))
            ctx.walk(r, w, "Tab", rows=len(ORDER_ROWS) + 1)
            ctx.walk(r, w, "shift+Tab")
        if ctx.focus_to(r, w, lambda c: c.role == "password text", "the password field"):
            ctx.type_secret(r, w, WRONG_PASSWORD, "wrong password typed")
            mark = ctx.s.mark()
            ctx.s.key("Return")
            box_title = MESSAGE_TITLE
            bw = ctx.open_window(page, box_title, box, since=mark)
            if bw is not None:
                ctx.walk(box, bw, "Tab")
                ctx.walk(box, bw, "shift+Tab")
                mark = ctx.s.mark()
                ctx.s.key("Return")
                if not ctx.wait_gone(page, box_title):
                    box.fail("Return did not close the message box")
                r.hear("back from the message box", ctx.s.settle(since=mark))
            else:
                r.fail("a wrong password brought no message box")
            if ctx.focus_to(r, w, lambda c: c.role == "password text", "the password field"):
                ctx.type_secret(r, w, PASSWORD, "password typed")
                r.hear("Return", ctx.s.press("Return"))
        ctx.verify_signature(r, page.result("Sign", timeout=30))
    finally:
        _finish(page, r)
    return [r, box]


def sign_with_password_dialog(ctx):
    """Dialog type 1: the sign dialog opens with the order list and no
    password row; the sign button asks for the password in the password
    dialog."""
    r = DialogResult("sign dialog, list open", ctx.code)
    pw = DialogResult("password dialog", ctx.code)
    title = ctx.t("kTextCaptionSign")
    r.require("title", title)
    r.require("label", ctx.t("kTextKeyLabelSign"))
    r.require("key", ctx.key_description())
    for b in ("kTextSignButton", "kTextCancel"):
        r.require("button", ctx.button(b))
    require_order(r, ctx)
    pw_title = ctx.t("kTextPasswordCaption")
    pw.require("title", pw_title)
    # The prompt names the key by its label.
    pw.require("prompt", "%s %s" % (ctx.t("kTextKeyPrompt"), KEY_LABEL))
    pw.require("button", ctx.button("kTextOk"))
    pw.require("button", ctx.button("kTextCancel"))
    pw.require("button", ctx.keyboard_button())

    mark = ctx.s.mark()
    page = ctx.page('Sign("|%s|","%s","%s")' % (KEY_NAME, KEY_NAME, hex_of(ORDER_BYTES)),
                    dialog_type=1)
    try:
        w = ctx.open_window(page, title, r, since=mark)
        if w is None:
            return [r, pw]
        ctx.walk(r, w, "Tab", rows=len(ORDER_ROWS) + 1)
        ctx.walk(r, w, "shift+Tab")
        sign = ctx.button("kTextSignButton")
        if ctx.focus_to(r, w, lambda c: c.role == "push button" and c.name == sign,
                        "the %r button" % sign):
            mark = ctx.s.mark()
            ctx.s.key("space")
            pww = ctx.open_window(page, pw_title, pw, since=mark)
            if pww is not None:
                ctx.walk(pw, pww, "Tab")
                ctx.walk(pw, pww, "shift+Tab")
                if ctx.focus_to(pw, pww, lambda c: c.role == "password text", "the password field"):
                    ctx.type_secret(pw, pww, PASSWORD, "password typed")
                    pw.hear("Return", ctx.s.press("Return"))
        ctx.verify_signature(pw, page.result("Sign", timeout=30))
    finally:
        _finish(page, r)
    return [r, pw]


def sign_through_host(ctx):
    """The sign dialog as a page in today's browsers opens it: a Sign
    request to the native messaging host from the bank's site (dialog type
    2). The first line names the site, and Orca must say it as the window
    opens, before anything is asked of the user. Walked round once,
    unfolded and its order list read, then signed with the keyboard."""
    r = DialogResult("sign dialog, through the host", ctx.code)
    if not ctx.nmhost:
        r.skipped = "no native messaging host given (--nmhost)"
        return [r]
    title = ctx.t("kTextCaptionSign")
    r.require("title", title)
    r.require("origin", ctx.t("kTextRequesterSign").replace("%s", BANK_ORIGIN), step=OPENS)
    require_key_row(r, ctx, "kTextKeyLabelSign")
    for b in ("kTextSignButton", "kTextCancel", "kTextExpand", "kTextCollapse"):
        r.require("button", ctx.button(b))
    require_order(r, ctx)

    mark = ctx.s.mark()
    page = ctx.host_page(("Sign", ["|%s|" % KEY_NAME, KEY_NAME, hex_of(ORDER_BYTES)]),
                         dialog_type=2)
    try:
        w = ctx.open_window(page, title, r, since=mark)
        if w is None:
            return [r]
        ctx.walk(r, w, "Tab")
        expand = ctx.button("kTextExpand")
        # Back from the password field, the button is two steps away.
        if ctx.focus_to(r, w, lambda c: c.role == "push button" and c.name == expand,
                        "the %r button" % expand, key="shift+Tab"):
            r.hear("space on %r" % expand, ctx.s.press("space", quiet=0.6))
            r.check(ctx.s.check_tree(w))
            ctx.walk(r, w, "Tab", rows=len(ORDER_ROWS) + 1)
        if ctx.focus_to(r, w, lambda c: c.role == "password text", "the password field"):
            ctx.type_secret(r, w, PASSWORD, "password typed")
            r.hear("Return", ctx.s.press("Return"))
        ctx.verify_signature(r, page.result("Sign", timeout=30))
    finally:
        _finish(page, r)
    return [r]


def login(ctx):
    """The login challenge: EncryptRand in the sign dialog's login layout."""
    r = DialogResult("login dialog", ctx.code)
    title = ctx.t("kTextCaptionLogin")
    r.require("title", title)
    # Orca reads a dialog's free text when it opens only from three words on
    # (the German note is the one word "Sign"); shorter notes it leaves to
    # the review keys, and the tree check sees them.
    note = ctx.t("kTextLoginNote")
    if len(note.split()) >= 3:
        r.require("instruction", note)
    require_key_row(r, ctx, "kTextKeyLabelLogin")
    r.require("button", "OK")
    r.require("button", ctx.button("kTextCancel"))
    mark = ctx.s.mark()
    page = ctx.page('EncryptRand("|%s|","%s","%s",1,"")' % (KEY_NAME, KEY_NAME, CHALLENGE),
                    dialog_type=2)
    try:
        w = ctx.open_window(page, title, r, since=mark)
        if w is None:
            return [r]
        ctx.walk(r, w, "Tab")
        ctx.walk(r, w, "shift+Tab")
        if ctx.focus_to(r, w, lambda c: c.role == "password text", "the password field"):
            ctx.type_secret(r, w, PASSWORD, "password typed")
            r.hear("Return", ctx.s.press("Return"))
        answer = page.result("EncryptRand", timeout=30)
        if answer is None or not answer.startswith("0|"):
            r.fail("EncryptRand answered %s" % (answer or "nothing")[:40])
    finally:
        _finish(page, r)
    return [r]


def keyboard(ctx):
    """The on-screen keyboard, left with Escape."""
    r = DialogResult("on-screen keyboard", ctx.code)
    title = ctx.t("kTextKeyboardCaption")
    r.require("title", title)
    mark = ctx.s.mark()
    page = ctx.page("ShowKeyboard()")
    try:
        w = ctx.open_window(page, title, r, since=mark)
        if w is None:
            return [r]
        ctx.walk(r, w, "Tab")
        ctx.walk(r, w, "shift+Tab")
        r.hear("Escape", ctx.s.press("Escape"))
        if page.result("ShowKeyboard", timeout=10) is None:
            r.fail("Escape did not close the keyboard")
    finally:
        _finish(page, r)
    return [r]


def key_removal(ctx):
    r = DialogResult("key removal", ctx.code)
    r.skipped = "opens only for keys on a token"
    return [r]


def _finish(page, result):
    if page.running():
        # Whatever is still open is closed the way a user would leave it.
        for _ in range(3):
            if not page.running():
                break
            _press_escape()
            time.sleep(0.5)
    rc = page.close(timeout=5)
    if rc not in (0, None):
        result.fail("%s ended with %s" % (os.path.basename(page.proc.args[0]), rc))
    output = page.output()
    result.notes.append("page: " + " | ".join(line for line in output
                                               if " => " in line and not line.startswith("SetKey")))
    # What the toolkit complained about on the way (GLib's criticals and
    # warnings): shown with the dialog, not counted as a failure.
    for line in output:
        if re.search(r"-(CRITICAL|WARNING) \*\*", line) and line not in result.toolkit:
            result.toolkit.append(line.strip())


def _press_escape():
    subprocess.run(["xdotool", "key", "Escape"], timeout=5, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


SCENARIOS = [sign_collapsed, sign_with_password_dialog, sign_through_host, login, keyboard,
             key_removal]


# ---------------------------------------------------------------- report

def _name_width(names):
    return max([24] + [len(n) + 1 for n in names])


def print_language(code, results, seconds, out=sys.stdout):
    print("\nScreen reader, %s (%s): %.1f s" % (LANGUAGE_NAMES[code], code, seconds), file=out)
    w = _name_width(r.dialog for r in results)
    head = "%-*s %-9s %-8s %-6s %-6s %s" % (w, "dialog", "phrases", "unnamed", "tree", "done",
                                            "time")
    print(head, file=out)
    print("-" * len(head), file=out)
    for r in results:
        if r.skipped:
            print("%-*s skipped: %s" % (w, r.dialog, r.skipped), file=out)
            continue
        heard = len(r.required) - len(r.missing())
        print("%-*s %-9s %-8d %-6d %-6s %s" % (
            w, r.dialog, "%d/%d" % (heard, len(r.required)), len(r.unnamed()), len(r.problems),
            "ok" if not r.failures else "FAIL",
            "%.1f s" % r.seconds if r.seconds else "(above)"), file=out)
    for r in results:
        if r.skipped or r.passed():
            continue
        print("\n  %s (%s):" % (r.dialog, code), file=out)
        for what, phrase in r.missing():
            print("    not heard (%s): %r" % (what, phrase), file=out)
        unnamed = {}
        for u in r.unnamed():
            unnamed[u] = unnamed.get(u, 0) + 1
        for u, n in unnamed.items():
            print("    unnamed control heard: %r%s" % (u, " x%d" % n if n > 1 else ""), file=out)
        for p in r.problems:
            print("    tree: %s" % p, file=out)
        for f in r.failures:
            print("    failed: %s" % f, file=out)
    for r in results:
        for line in r.toolkit:
            print("  toolkit (%s): %s" % (r.dialog, line), file=out)


def print_matrix(all_results, out=sys.stdout):
    codes = [c for c in all_results]
    dialogs = []
    for c in codes:
        for r in all_results[c]:
            if r.dialog not in dialogs:
                dialogs.append(r.dialog)
    print("\nphrases heard / required, unnamed controls heard, tree problems:", file=out)
    w = _name_width(dialogs)
    print("%-*s" % (w, "dialog") + "".join("%-20s" % c for c in codes), file=out)
    for d in dialogs:
        cells = []
        for c in codes:
            r = next((x for x in all_results[c] if x.dialog == d), None)
            if r is None:
                cells.append("-")
            elif r.skipped:
                cells.append("skipped")
            else:
                cells.append("%d/%d u%d t%d%s" % (
                    len(r.required) - len(r.missing()), len(r.required), len(r.unnamed()),
                    len(r.problems), "" if not r.failures else " FAIL"))
        print("%-*s" % (w, d) + "".join("%-20s" % c for c in cells), file=out)


def write_transcript(path, code, results):
    with open(path, "w", encoding="utf-8") as f:
        for r in results:
            f.write("=== %s (%s)\n" % (r.dialog, code))
            if r.skipped:
                f.write("skipped: %s\n\n" % r.skipped)
                continue
            for step, said in r.transcript:
                f.write("[%s]\n" % step)
                for p in said.presentations:
                    text = " / ".join(p)
                    mark = "   <- unnamed" if is_unnamed(" ".join(p)) else ""
                    f.write("    %s%s\n" % (text, mark))
            for n in r.notes:
                f.write("note: %s\n" % n)
            f.write("\n")


# ---------------------------------------------------------------- main

class OutOfTime(Exception):
    pass


def run_language(args, session, texts, code, workdir, results):
    """Runs every scenario in one language, adding to results; stops at
    the first that runs out of time."""
    ctx = Context(args, session, texts, code, workdir)
    for scenario in SCENARIOS:
        started = time.monotonic()
        try:
            got = scenario(ctx)
        except OutOfTime:
            r = DialogResult(scenario.__name__.replace("_", " "), code)
            r.fail("out of time: the language had %d s" % args.budget)
            r.seconds = time.monotonic() - started
            results.append(r)
            return
        except Exception as e:  # a broken step must not hide the other dialogs
            got = [DialogResult(scenario.__name__.replace("_", " "), code)]
            got[0].fail("%s: %s" % (type(e).__name__, e))
        if not session.reader_running():
            got[0].fail("Orca is no longer running (see its debug file)")
        # The time goes to the scenario's first dialog (the others opened
        # from it).
        got[0].seconds = time.monotonic() - started
        results.extend(got)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("languages", nargs="*", default=["pl", "en", "de"],
                        choices=sorted(LANGUAGES))
    parser.add_argument("--build", help="the build folder (for the three programs below)")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(HERE)))
    parser.add_argument("--host", help="npapi-host (default: in the build folder)")
    parser.add_argument("--module", help="libnporlisktarn.so (default: in the build folder)")
    parser.add_argument("--keytool", help="quenta-keytool (default: in the build folder)")
    parser.add_argument("--nmhost", help="quenta-nmhost, with libquenta-toolkit.so beside it "
                        "(default: in the build folder)")
    parser.add_argument("--budget", type=int, default=170,
                        help="seconds for each language before giving up")
    args = parser.parse_args(argv)
    if args.build:
        args.host = args.host or os.path.join(args.build, "npapi-host")
        args.module = args.module or os.path.join(args.build, "libnporlisktarn.so")
        args.keytool = args.keytool or os.path.join(args.build, "tools", "quenta-keytool",
                                                    "quenta-keytool")
        args.nmhost = args.nmhost or os.path.join(args.build, "quenta-nmhost")
    if args.nmhost and not os.path.exists(args.nmhost):
        parser.error("no native messaging host: %s" % args.nmhost)
    for what in ("host", "module", "keytool"):
        path = getattr(args, what)
        if not path or not os.path.exists(path):
            parser.error("no %s (give --build or --%s): %s" % (what, what, path))

    missing = sr.missing_requirements()
    if missing:
        print("skipped: no screen reader (missing %s)" % ", ".join(missing))
        return sr.SKIP
    if not os.environ.get(sr.WORKDIR_VARIABLE):
        print("run this under %s" % os.path.join(HERE, "run-with-screen-reader.sh"),
              file=sys.stderr)
        return 2
    texts = Texts(os.path.join(args.source, "resources", "texts.txt"))
    stack_dir = os.environ[sr.WORKDIR_VARIABLE]

    def out_of_time(signum, frame):
        raise OutOfTime()

    signal.signal(signal.SIGALRM, out_of_time)
    all_results = {}
    failed = False
    with sr.ScreenReaderSession(stack_dir) as session:
        for code in args.languages:
            workdir = tempfile.mkdtemp(prefix="walk-%s-" % code, dir=stack_dir)
            started = time.monotonic()
            results = []
            signal.alarm(args.budget)
            try:
                run_language(args, session, texts, code, workdir, results)
            except OutOfTime:  # between two scenarios
                results.append(DialogResult("(the rest)", code))
                results[-1].fail("out of time: the language had %d s" % args.budget)
            finally:
                signal.alarm(0)
            seconds = time.monotonic() - started
            all_results[code] = results
            transcript = os.path.join(stack_dir, "transcript-%s.txt" % code)
            write_transcript(transcript, code, results)
            print_language(code, results, seconds)
            print("  what Orca said: %s" % transcript)
            failed |= not all(r.passed() for r in results)
    if len(all_results) > 1:
        print_matrix(all_results)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
