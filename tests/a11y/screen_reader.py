#!/usr/bin/python3
"""A screen reader on the test display, for the dialogs' accessibility tests.

Two halves:

* ScreenReaderStack starts what a desktop gives a blind user: a sound
  server (PulseAudio with a null sink: speech is synthesised and thrown
  away), a session bus, the accessibility bus and Orca. Everything lives
  under one private folder (runtime dir, home, Orca's settings) and is
  stopped again, leftovers included. `screen_reader.py run -- CMD...` (or
  run-with-screen-reader.sh) runs CMD inside such a stack.

* ScreenReaderSession is used by a test running inside the stack: it reads
  what Orca said from Orca's debug file, looks at windows through AT-SPI
  (pyatspi) and sends keys with xdotool.

Runs with the system Python (/usr/bin/python3): pyatspi is a Debian package
and imports nowhere else.
"""

import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE for the accessibility tests

ORCA = "/usr/bin/orca"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# Every process the stack starts carries this variable (with the stack's own
# token) in its environment, so that whatever one of them leaves behind,
# daemonised helpers included, is found again and stopped.
MARKER = "QUENTA_A11Y_STACK"
WORKDIR_VARIABLE = "QUENTA_A11Y_WORKDIR"
ORCA_PID_VARIABLE = "QUENTA_A11Y_ORCA_PID"
DEBUG_FILE = "orca-debug.log"

# The roles whose Text must never be the typed secret, and the ones a label
# has to be attached to.
PASSWORD_ROLES = ("password text",)
ENTRY_ROLES = ("text", "password text", "combo box", "entry", "spin button")
CONTENT_ROLES = ("table cell", "tree item", "list item")
MASK_CHARACTERS = "*\u2022\u25cf"  # '*', bullet, black circle (GTK's invisible chars)


def missing_requirements():
    """What this machine lacks for a screen-reader run, as readable names."""
    missing = []
    for tool, package in ((ORCA, "orca"), (BUS_LAUNCHER, "at-spi2-core"),
                          ("dbus-daemon", "dbus"), ("pulseaudio", "pulseaudio"),
                          ("speech-dispatcher", "speech-dispatcher"),
                          ("xdotool", "xdotool")):
        if not shutil.which(tool):
            missing.append(package)
    if not os.path.isdir("/usr/lib/speech-dispatcher-modules") or not any(
            n.startswith("sd_espeak") for n in os.listdir("/usr/lib/speech-dispatcher-modules")):
        missing.append("speech-dispatcher-espeak-ng")
    try:
        __import__("pyatspi")
    except Exception:
        missing.append("python3-pyatspi (for %s)" % sys.executable)
    if not os.environ.get("DISPLAY"):
        missing.append("an X display (DISPLAY)")
    return missing


def _wait_until(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return value
        time.sleep(step)


# ---------------------------------------------------------------- the stack

class StackError(RuntimeError):
    pass


class ScreenReaderStack:
    """Sound server, session bus, accessibility bus and Orca in `workdir`."""

    def __init__(self, workdir):
        self.workdir = os.path.abspath(workdir)
        self.token = secrets.token_hex(8)
        self.processes = []  # (name, Popen), in start order
        # Sockets live here (bus, sound, speech): a short path of its own,
        # since a socket's path must stay under 108 bytes wherever the
        # work folder is.
        self.run_dir = tempfile.mkdtemp(prefix=RUN_DIR_PREFIX)
        # Named in the work folder, so that the next run there removes it
        # should this one be killed before it could.
        with open(os.path.join(self.workdir, RUN_DIR_NOTE), "w") as f:
            f.write(self.run_dir)
        self.home = os.path.join(self.workdir, "home")
        self.prefs = os.path.join(self.workdir, "orca-prefs")
        self.debug_file = os.path.join(self.workdir, DEBUG_FILE)
        self.env = self._environment()

    def _environment(self):
        env = dict(os.environ)
        # Nothing of a desktop the caller may run in leaks in.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE",
                     "SESSION_MANAGER", "SPEECHD_ADDRESS", "PULSE_SERVER", "GTK_MODULES"):
            env.pop(name, None)
        env.update({
            MARKER: self.token,
            WORKDIR_VARIABLE: self.workdir,
            "XDG_RUNTIME_DIR": self.run_dir,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.run_dir, "bus"),
            "LANG": env.get("LANG") or "C.UTF-8",
        })
        return env

    def _log(self, name):
        return open(os.path.join(self.workdir, name + ".log"), "ab")

    def _spawn(self, name, argv, env=None):
        with self._log(name) as log:
            # A session of its own: a terminal's Ctrl-C reaches only the
            # command, and the stack is stopped in order afterwards.
            p = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT, start_new_session=True,
                                 cwd=self.workdir)
        self.processes.append((name, p))
        return p

    def _alive(self, name, p):
        if p.poll() is not None:
            raise StackError("%s ended at start (exit %s); see %s/%s.log" %
                             (name, p.returncode, self.workdir, name))

    def _bus_name_owned(self, bus_name):
        r = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + bus_name],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
        return r.returncode == 0 and b"boolean true" in r.stdout

    def start(self, orca_timeout=30):
        for d in (self.home, self.prefs):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.run_dir, 0o700)
        for d in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            os.makedirs(self.env[d], exist_ok=True)

        # Without a sound server speech-dispatcher's first utterance never
        # ends, and Orca stops speaking after it.
        pulse = self._spawn("pulseaudio", [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--disallow-exit", "--use-pid-file=no", "--system=no",
            "--load=module-null-sink", "--load=module-native-protocol-unix"])
        native = os.path.join(self.run_dir, "pulse", "native")
        if not _wait_until(lambda: os.path.exists(native) or pulse.poll() is not None, 15) \
                or not os.path.exists(native):
            self._alive("pulseaudio", pulse)
            raise StackError("pulseaudio did not open %s" % native)

        bus = self._spawn("dbus", [
            "dbus-daemon", "--session", "--nofork", "--nopidfile",
            "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]])
        socket = os.path.join(self.run_dir, "bus")
        if not _wait_until(lambda: os.path.exists(socket) or bus.poll() is not None, 10) \
                or not os.path.exists(socket):
            self._alive("dbus", bus)
            raise StackError("the session bus did not open %s" % socket)

        # Started by hand rather than activated: GTK programs ask for the
        # accessibility bus as they start, and it must be there by then.
        launcher = self._spawn("at-spi-bus", [BUS_LAUNCHER, "--launch-immediately"])
        if not _wait_until(lambda: launcher.poll() is not None or
                           self._bus_name_owned("org.a11y.Bus"), 15, step=0.1):
            self._alive("at-spi-bus", launcher)
            raise StackError("the accessibility bus launcher did not register org.a11y.Bus")
        self._alive("at-spi-bus", launcher)

        orca = self._spawn("orca", [sys.executable, os.path.abspath(__file__), "orca",
                                    "--user-prefs", self.prefs, "--debug-file", self.debug_file],
                           env=dict(self.env, LANG="C.UTF-8", LANGUAGE="", LC_ALL="C.UTF-8"))
        if not _wait_until(lambda: orca.poll() is not None or _first_speech(self.debug_file),
                           orca_timeout, step=0.1):
            raise StackError("Orca said nothing within %d s; see %s" %
                             (orca_timeout, self.debug_file))
        self._alive("orca", orca)
        self.orca_pid = orca.pid

    def stop(self):
        """Stops every process of the stack and anything they left."""
        for name, p in reversed(self.processes):
            _stop_group(p)
        self.processes = []
        # Daemonised helpers (speech-dispatcher and its modules, dconf) and
        # anything else started under the stack's environment.
        for _ in range(3):
            left = processes_marked(self.token)
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.2)
        shutil.rmtree(self.run_dir, ignore_errors=True)
        return processes_marked(self.token)


def _stop_group(p, grace=3.0):
    if p.poll() is None:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    # The group may hold children of its leader (the accessibility bus's own
    # dbus-daemon and registry).
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        p.wait(2)
    except subprocess.TimeoutExpired:
        pass


def processes_marked(token):
    """Process ids whose environment carries this stack's token."""
    needle = ("%s=%s" % (MARKER, token)).encode()
    found = []
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == me:
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read().split(b"\0"):
                    with open("/proc/%s/stat" % entry, "rb") as s:
                        if s.read().split(b")")[-1].split()[0] == b"Z":
                            continue  # a zombie waits for its parent; nothing runs
                    found.append(int(entry))
        except OSError:
            continue
    return found


def _first_speech(path):
    try:
        with open(path, "rb") as f:
            return b"SPEECH OUTPUT:" in f.read()
    except OSError:
        return False


WORKDIR_MARK = ".quenta-a11y-stack"
RUN_DIR_NOTE = ".run-dir"
RUN_DIR_PREFIX = "qa11y-"


def prepare_workdir(workdir):
    """Empties a work folder of an earlier run (only one this module made),
    with the socket folder that run named there."""
    if os.path.isdir(workdir) and os.listdir(workdir):
        if not os.path.exists(os.path.join(workdir, WORKDIR_MARK)):
            raise StackError("%s is not empty and not a screen reader work folder" % workdir)
        try:
            with open(os.path.join(workdir, RUN_DIR_NOTE)) as f:
                old = f.read().strip()
            if os.path.dirname(old) == tempfile.gettempdir() and \
                    os.path.basename(old).startswith(RUN_DIR_PREFIX):
                shutil.rmtree(old, ignore_errors=True)
        except OSError:
            pass
        shutil.rmtree(workdir)
    os.makedirs(workdir, exist_ok=True)
    open(os.path.join(workdir, WORKDIR_MARK), "w").close()


def run_in_stack(argv, workdir=None):
    """Runs argv inside a fresh stack; returns its exit status."""
    own = workdir is None
    workdir = os.path.abspath(workdir or tempfile.mkdtemp(prefix="quenta-a11y-"))
    try:
        prepare_workdir(workdir)
    except StackError as e:
        print("screen reader: %s" % e, file=sys.stderr)
        return 2
    stack = ScreenReaderStack(workdir)
    child = None

    def on_signal(signum, frame):
        raise KeyboardInterrupt(signum)

    for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(s, on_signal)
    rc = 1
    try:
        started = time.monotonic()
        stack.start()
        print("screen reader: up in %.1f s (%s)" % (time.monotonic() - started, workdir),
              file=sys.stderr, flush=True)
        env = dict(stack.env)
        env[ORCA_PID_VARIABLE] = str(stack.orca_pid)
        child = subprocess.Popen(argv, env=env)
        rc = child.wait()
    except StackError as e:
        print("screen reader: %s" % e, file=sys.stderr)
        rc = 1
    except KeyboardInterrupt as e:
        signum = e.args[0] if e.args and isinstance(e.args[0], int) else signal.SIGINT
        if child and child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        rc = 128 + signum
    finally:
        for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(s, signal.SIG_IGN)
        left = stack.stop()
        if left:
            print("screen reader: processes left running: %s" % left, file=sys.stderr)
            rc = rc or 1
        if own and rc == 0 and not os.environ.get("QUENTA_A11Y_KEEP"):
            shutil.rmtree(workdir, ignore_errors=True)
        elif own:
            print("screen reader: logs kept in %s" % workdir, file=sys.stderr)
    return rc


def run_orca(args):
    """Orca as the stack runs it.

    Two things differ from `orca --replace`: the debug file is flushed line
    by line (Orca writes it through an 8 KiB buffer, so the last utterances
    would show up only when more output came), and Orca neither kills nor
    defers to other Orca processes of the same user: those belong to other
    sessions (a developer's desktop, another test run) and are none of this
    one's business.
    """
    import runpy
    sys.argv = [ORCA] + args
    launcher = runpy.run_path(ORCA, run_name="orca_launcher")
    main = launcher["main"]
    from orca import debug  # the same modules the launcher imported
    from orca import settings
    # Defaults a user would keep, less what a display without a braille
    # display or speakers only slows down: no braille (brltty is not there),
    # no sound icons.
    settings.enableBraille = False
    settings.enableSound = False
    println = debug.println

    def println_flushed(level, text="", timestamp=False):
        println(level, text, timestamp)
        if debug.debugFile:
            try:
                debug.debugFile.flush()
            except Exception:
                pass

    debug.println = println_flushed
    main.__globals__["otherOrcas"] = lambda: []
    return main()


# ---------------------------------------------------------------- speech

_RECORD_START = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - ")
_CONTINUATION = " " * 18
# An utterance is followed by the voice it is spoken with, as Python prints
# a dict: right after the closing quote (or after " voice=NAME") for speech,
# after a space for the echo of a key or a typed character. Some lines carry
# no voice at all.
_SPEECH = re.compile(r"^SPEECH OUTPUT: '(.*)'(?:( voice=[^{\s]+)?(\{.*\})|( \{.*\}))?\s*$", re.S)

SPOKEN = "speech"
ECHO = "echo"


def decode_speech_record(record):
    """(kind, utterance) for one debug record (its lines joined), or None.

    Orca writes the text between plain quotes without escaping anything (a
    quote inside stays as it is, so the text runs to the last quote that is
    followed by the voice); a line break in the text continues on a line
    indented by 18 spaces, and U+FFFC (an embedded object) is written as
    "[OBJ]". kind is ECHO for the echo of a pressed key or typed character.
    """
    m = _SPEECH.match(record)
    if not m:
        return None
    return (ECHO if m.group(4) else SPOKEN), m.group(1)


# Orca logs this before each presentation (one call of its speak()), whose
# parts then follow as utterances of their own ("Formatted.", "selected
# radio button").
_PRESENTATION = "SPEECH: Last spoke "


def clock_seconds(stamp):
    """Seconds since midnight for a time of day as Orca stamps its debug
    lines ("14:03:07.250113", local time), or None for anything else."""
    m = re.match(r"^(\d\d):(\d\d):(\d\d)(\.\d+)?$", stamp or "")
    if not m:
        return None
    return int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3)) + \
        float(m.group(4) or 0)


class Utterance:
    __slots__ = ("time", "text", "presentation", "clock")

    def __init__(self, when, text, presentation, clock=None):
        self.time = when           # time.monotonic() when it was read
        self.text = text
        self.presentation = presentation
        self.clock = clock         # Orca's stamp, seconds since midnight


class SpeechLog:
    """Reads utterances from Orca's debug file as Orca writes it."""

    def __init__(self, path):
        self.path = path
        self.utterances = []   # Utterance: what Orca said
        self.echoes = []       # Utterance: the keys and characters it echoed
        self._presentation = 0
        self._offset = 0
        self._partial = b""
        self._record = None    # lines of the record being read

    def _finish(self):
        if self._record is None:
            return
        body = _RECORD_START.sub("", "\n".join(self._record), count=1)
        clock = clock_seconds(self._record[0].split(" - ", 1)[0])
        self._record = None
        if body.startswith(_PRESENTATION):
            self._presentation += 1
            return
        decoded = decode_speech_record(body)
        if decoded is not None:
            kind, text = decoded
            u = Utterance(time.monotonic(), text, self._presentation, clock)
            (self.echoes if kind == ECHO else self.utterances).append(u)

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self._offset)
                data = f.read()
        except OSError:
            return
        self._offset += len(data)
        data = self._partial + data
        lines = data.split(b"\n")
        self._partial = lines.pop()
        for raw in lines:
            line = raw.decode("utf-8", "replace")
            if _RECORD_START.match(line):
                self._finish()
                self._record = [line]
            elif self._record is not None and line.startswith(_CONTINUATION):
                self._record.append(line[len(_CONTINUATION):])
            else:
                self._finish()
        # Orca writes a record with its continuation lines at once (the
        # debug file is flushed line by line): a record that has been read
        # to the end of the file is complete.
        if not self._partial:
            self._finish()


class Said(list):
    """Utterances, in order; .presentations groups them as Orca spoke them
    (each presentation of a control, a window, a row)."""

    def __init__(self, utterances):
        super().__init__(u.text for u in utterances)
        groups = []
        last = None
        for u in utterances:
            if u.presentation != last:
                groups.append([])
                last = u.presentation
            groups[-1].append(u.text)
        self.presentations = groups


# ---------------------------------------------------------------- AT-SPI

class Control:
    """What a screen reader can learn about one control."""

    def __init__(self, role, name, labelled_by, text, states, description, path,
                 ancestor_roles=()):
        self.role = role
        self.name = name
        self.labelled_by = labelled_by  # names of the labels, [] without the relation
        self.text = text                # the Text interface's content, None without it
        self.states = states
        self.description = description
        self.path = path
        self.ancestor_roles = ancestor_roles

    @property
    def has_label_relation(self):
        return bool(self.labelled_by)

    @property
    def spoken_name(self):
        """The name a screen reader gives it: its own, else its labels'."""
        return self.name or " ".join(n for n in self.labelled_by if n)

    def __repr__(self):
        extra = ""
        if self.labelled_by:
            extra += " labelled-by=%r" % (self.labelled_by,)
        if self.text is not None:
            extra += " text=%r" % self.text
        return "<%s %r%s>" % (self.role, self.name, extra)


def _pyatspi():
    import pyatspi
    return pyatspi


def _state_name(state):
    """"focusable", "showing", ... as AT-SPI names the state."""
    try:
        from gi.repository import Atspi
        return Atspi.StateType(int(state)).value_nick
    except Exception:
        return str(state)


class Mark:
    """A point in what Orca said (speech and echoes counted apart)."""

    def __init__(self, speech, echo):
        self.speech = speech
        self.echo = echo


def _speech_index(mark):
    return mark.speech if isinstance(mark, Mark) else int(mark)


class ScreenReaderSession:
    """Speech, accessible trees and keys, inside a running stack."""

    def __init__(self, workdir=None):
        workdir = workdir or os.environ.get(WORKDIR_VARIABLE)
        if not workdir:
            raise StackError("no screen reader stack (run under run-with-screen-reader.sh)")
        self.workdir = workdir
        self.log = SpeechLog(os.path.join(workdir, DEBUG_FILE))
        self.pyatspi = None

    def __enter__(self):
        self.pyatspi = _pyatspi()
        if not _wait_until(lambda: (self.log.poll(), self.log.utterances)[1], 30, step=0.1):
            raise StackError("Orca has not spoken yet")
        self.park_pointer()
        return self

    def __exit__(self, *exc):
        return False

    def reader_running(self):
        """False once Orca (as the stack started it) has ended."""
        pid = os.environ.get(ORCA_PID_VARIABLE)
        if not pid:
            return True
        try:
            with open("/proc/%s/stat" % pid, "rb") as f:
                return f.read().split(b")")[-1].split()[0] != b"Z"
        except OSError:
            return False

    # ---- speech

    def mark(self):
        """A point in the speech to read from later."""
        self.log.poll()
        return Mark(len(self.log.utterances), len(self.log.echoes))

    def speech_since(self, mark):
        """What Orca said since mark, utterance by utterance (key echoes
        left out)."""
        self.log.poll()
        return Said(self.log.utterances[_speech_index(mark):])

    def echoes_since(self, mark):
        """The keys and characters Orca echoed since mark."""
        self.log.poll()
        return [u.text for u in self.log.echoes[mark.echo:]]

    def wait_for_speech(self, substring, timeout=5.0, since=None):
        """The first utterance after `since` containing substring (case
        ignored), or None when none came within timeout."""
        since = self.mark() if since is None else since
        needle = substring.casefold()
        end = time.monotonic() + timeout
        while True:
            for text in self.speech_since(since):
                if needle in text.casefold():
                    return text
            if time.monotonic() >= end:
                return None
            time.sleep(0.05)

    def settle(self, quiet=0.4, timeout=4.0, since=None):
        """Waits until Orca has been silent for `quiet` seconds (at most
        timeout); returns what it said since `since`."""
        since = self.mark() if since is None else since
        return self._collect(since, time.monotonic(), quiet, timeout, 0.0)

    def after(self, action, quiet=0.3, timeout=4.0, first=0.6):
        """Runs action() and returns what Orca said about it: waits up to
        `first` seconds for speech to start, then until it has been quiet
        for `quiet` seconds, `timeout` seconds at most."""
        since = self.mark()
        action()
        return self._collect(since, time.monotonic(), quiet, timeout, first)

    def _collect(self, since, started, quiet, timeout, first):
        end = started + timeout
        while True:
            self.log.poll()
            now = time.monotonic()
            new = self.log.utterances[_speech_index(since):]
            if new:
                if now - new[-1].time >= quiet:
                    break
            elif now - started >= max(first, quiet):
                break
            if now >= end:
                break
            time.sleep(0.05)
        return self.speech_since(since)

    # ---- windows

    def applications(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        return [a for a in desktop if a is not None]

    def find_window(self, title, timeout=15.0, pid=None, exact=True):
        """The top-level window (frame, dialog, ...) called `title` in any
        application (or in the one with process id pid), or None."""
        def look():
            for app in self.applications():
                try:
                    if pid is not None and app.get_process_id() != pid:
                        continue
                    app.clearCache()
                    for w in app:
                        if w is None:
                            continue
                        name = w.name or ""
                        if (name == title) if exact else (title in name):
                            return w
                except Exception:
                    continue
            return None
        return _wait_until(look, timeout, step=0.1)

    def windows(self, pid=None):
        out = []
        for app in self.applications():
            try:
                if pid is not None and app.get_process_id() != pid:
                    continue
                app.clearCache()
                out.extend((w.getRoleName(), w.name) for w in app if w is not None)
            except Exception:
                continue
        return out

    def walk(self, window, limit=3000):
        """Every accessible under window, depth first: (accessible, its
        index path, the roles of its ancestors from the window down)."""
        try:
            window.clearCache()
        except Exception:
            pass
        stack = [(window, (), ())]
        seen = 0
        while stack and seen < limit:
            node, path, ancestors = stack.pop()
            seen += 1
            yield node, path, ancestors
            try:
                count = node.childCount
                role = node.getRoleName()
            except Exception:
                continue
            for i in reversed(range(min(count, 500))):
                try:
                    child = node.getChildAtIndex(i)
                except Exception:
                    child = None
                if child is not None:
                    stack.append((child, path + (i,), ancestors + (role,)))

    def describe(self, node, path=(), ancestors=()):
        p = self.pyatspi
        role = node.getRoleName()
        states = node.getState()
        state_names = sorted(_state_name(s) for s in states.getStates())
        labels = []
        try:
            for rel in node.getRelationSet():
                if rel.getRelationType() == p.RELATION_LABELLED_BY:
                    for i in range(rel.getNTargets()):
                        target = rel.getTarget(i)
                        labels.append(target.name if target is not None else "")
        except Exception:
            pass
        text = None
        try:
            t = node.queryText()
            text = t.getText(0, -1)
        except NotImplementedError:
            pass
        except Exception:
            pass
        return Control(role, node.name or "", labels, text, state_names,
                       node.description or "", path, ancestors)

    def controls(self, window, focusable_only=True):
        """The showing controls under window (the focusable ones unless told)."""
        p = self.pyatspi
        out = []
        for node, path, ancestors in self.walk(window):
            try:
                states = node.getState()
                if not states.contains(p.STATE_SHOWING):
                    continue
                if focusable_only and not states.contains(p.STATE_FOCUSABLE):
                    continue
                out.append(self.describe(node, path, ancestors))
            except Exception:
                continue
        return out

    def focused(self, window):
        p = self.pyatspi
        for node, path, ancestors in self.walk(window):
            try:
                if node.getState().contains(p.STATE_FOCUSED):
                    return self.describe(node, path, ancestors)
            except Exception:
                continue
        return None

    def check_tree(self, window, secrets_typed=()):
        """What keeps a screen reader user from using window, one line each."""
        return check_controls(self.controls(window, focusable_only=False), secrets_typed,
                              window_name=window.name or "")

    # ---- keys (xdotool on the display)

    def x_window(self, title, timeout=15.0, pid=None):
        """The X window id of the window called title (of process pid), or
        None. Titles are compared as xdotool reads them back in UTF-8: its
        own name search sees no title with a character beyond ASCII."""
        def run(*argv):
            try:
                return subprocess.run(("xdotool",) + argv, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, timeout=5).stdout
            except subprocess.TimeoutExpired:
                return b""

        def look():
            ids = run("search", "--pid", str(pid)) if pid is not None else \
                run("search", "--name", "")
            for wid in ids.split():
                name = run("getwindowname", wid.decode()).decode("utf-8", "replace")
                if name.rstrip("\n") == title:
                    return wid.decode()
            return None
        return _wait_until(look, timeout, step=0.2)

    def focus_window(self, window_id):
        try:
            subprocess.run(["xdotool", "windowfocus", "--sync", window_id], timeout=5,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return True
        except subprocess.TimeoutExpired:
            return False

    def park_pointer(self):
        """Moves the pointer to the screen's lower right corner, away from
        the dialogs: without a window manager the keyboard focus may follow
        the pointer, and a window under it would take the keys."""
        r = subprocess.run(["xdotool", "getdisplaygeometry"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=5)
        try:
            w, h = (int(v) for v in r.stdout.split())
        except ValueError:
            return
        subprocess.run(["xdotool", "mousemove", str(w - 1), str(h - 1)], timeout=5,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def is_active(self, window):
        try:
            window.clearCache()
            return window.getState().contains(self.pyatspi.STATE_ACTIVE)
        except Exception:
            return False

    def present(self, window, window_id, since=None, timeout=5.0):
        """Makes sure window is the active one, as a window manager would,
        and returns what Orca said since `since` (taken before whatever
        opened the window): the window's announcement and its focused
        control.

        GTK activates a window it shows itself when there is no window
        manager; one that stayed inactive is given the keyboard focus.
        """
        since = self.mark() if since is None else since
        self.last_present_focused = False
        if not _wait_until(lambda: self.is_active(window), 0.5):
            self.focus_window(window_id)
            self.last_present_focused = True
            _wait_until(lambda: self.is_active(window), timeout)
        return self._collect(since, time.monotonic(), 0.5, timeout, 1.0)

    def key(self, *keys, delay_ms=60):
        subprocess.run(["xdotool", "key", "--delay", str(delay_ms)] + list(keys), timeout=15,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def type_text(self, text, delay_ms=40):
        subprocess.run(["xdotool", "type", "--delay", str(delay_ms), text], timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def press(self, *keys, quiet=0.3, timeout=4.0, first=0.6):
        """Sends keys and returns what Orca said about them."""
        return self.after(lambda: self.key(*keys), quiet=quiet, timeout=timeout, first=first)


def check_controls(controls, secrets_typed=(), window_name=""):
    """The rules for the showing controls of one window:
    - a control that takes the focus, or an entry, has a name (its own or
      its label's);
    - an entry (a text, password or combo box) has a labelled-by relation
      to the label beside it; only a field with no label on screen, named
      after its window (the on-screen keyboard's), goes without;
    - a password field shows nothing but mask characters;
    - no control shows a secret typed into the window.
    """
    problems = []
    for c in controls:
        where = "%s at %s" % (c.role, "/".join(map(str, c.path)) or "top")
        entry = c.role in ENTRY_ROLES
        # A cell or item is named by what it shows; an empty one is content.
        if (entry or "focusable" in c.states) and not c.spoken_name.strip() \
                and c.role not in CONTENT_ROLES:
            problems.append("%s has no name" % where)
        if entry and not c.has_label_relation and not (window_name and c.name == window_name):
            problems.append("%s %r has no labelled-by relation" % (where, c.name))
        if c.role in PASSWORD_ROLES and c.text:
            shown = set(c.text) - set(MASK_CHARACTERS)
            if shown:
                problems.append("%s shows %d unmasked characters" % (where, len(c.text)))
        for secret in secrets_typed:
            if secret and any(secret in (s or "") for s in (c.text, c.name, c.description)):
                problems.append("%s exposes a typed secret" % where)
    return problems


# ---------------------------------------------------------------- command line

def main(argv):
    if len(argv) >= 1 and argv[0] == "orca":
        return run_orca(argv[1:])
    if len(argv) >= 1 and argv[0] == "check":
        missing = missing_requirements()
        for m in missing:
            print("missing: %s" % m)
        return SKIP if missing else 0
    if len(argv) >= 2 and argv[0] == "run":
        rest = argv[1:]
        workdir = None
        if rest and rest[0].startswith("--workdir="):
            workdir = rest.pop(0).split("=", 1)[1]
        if rest and rest[0] == "--":
            rest = rest[1:]
        if not rest:
            print("usage: screen_reader.py run [--workdir=DIR] -- CMD...", file=sys.stderr)
            return 2
        missing = missing_requirements()
        if missing:
            print("screen reader: skipped, missing %s" % ", ".join(missing))
            return SKIP
        return run_in_stack(rest, workdir)
    print("usage: screen_reader.py run [--workdir=DIR] -- CMD...\n"
          "       screen_reader.py check", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
