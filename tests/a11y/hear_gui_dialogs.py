#!/usr/bin/python3
"""The token dialogs heard through a screen reader.

A page cannot open them without a token (PIN change, PIN unblock, PIN and
PUK initialisation, key generation, key removal, the reader choice), so
walk_dialogs.py does not reach them; the real-window test
Languages/AccessibleWindow.DeviceDialogsAndTheKeyboard opens each of them,
and the on-screen keyboard, through the same wx adapter the module uses.
With QUENTA_A11Y_PHRASES naming a file, that test appends a line for each
dialog it opens (its name, its language, the time of day it was asked for,
the phrases a sighted person reads: the title and the name of every
control that takes the focus), waits for Orca to announce the dialog and
walks it by the keyboard, each step once Orca is done with the last
(QUENTA_A11Y_READER_LOG: Orca's debug file), then leaves it with Escape.
A run opens one dialog (QUENTA_A11Y_DIALOG): the test's watchdog gives a
run 20 seconds.

This script runs that test, a dialog a run, with Orca on the display (run
it under run-with-screen-reader.sh), reads what Orca said from its debug
file and gives each dialog what Orca said from the time it was asked for
to the time the next one was (Orca stamps its lines with the time of day,
the same clock). A dialog passes when Orca said every phrase of it (case,
spacing, a label's closing colon and access-key marks ignored), never
announced a control by its role alone ("push button", "password text"),
and the test's own checks passed (among them: every key of the walk put
the focus on a control itself, not on a part of one such as a list's
column heading). A table per language says what was heard; what Orca said goes to
transcript-token-LANG.txt in the stack's folder. Exit status: 1 when
anything failed, 77 when there is no screen reader.

  hear_gui_dialogs.py --gui-tests PATH [pl|en|de ...]
"""

import argparse
import datetime
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree
import screen_reader as sr  # noqa: E402
import walk_dialogs as wd  # noqa: E402

TEST = "Languages/AccessibleWindow.DeviceDialogsAndTheKeyboard/%s"
PHRASES_VARIABLE = "QUENTA_A11Y_PHRASES"
DIALOG_VARIABLE = "QUENTA_A11Y_DIALOG"
READER_LOG_VARIABLE = "QUENTA_A11Y_READER_LOG"
DAY = 24 * 3600


class Section:
    """One dialog as the test described it, and what Orca said about it."""

    def __init__(self, record):
        self.dialog = record["dialog"]
        self.index = int(record["index"])
        self.count = int(record["count"])
        self.language = record["language"]
        self.opened_text = record["opened"]
        self.opened = sr.clock_seconds(record["opened"])
        if self.opened is None:
            raise ValueError("%s: no time of day: %r" % (self.dialog, record["opened"]))
        # (what, phrase): "title", or the role of the control it names.
        self.required = [(p["what"], wd.without_mnemonic(p["text"]).strip())
                         for p in record["phrases"]]
        self.utterances = []
        self.seconds = None
        self.test_failed = False  # the test's own checks of its run

    def missing(self):
        heard = wd.normalise(" ".join(u.text for u in self.utterances))
        return [(what, p) for what, p in self.required if wd.phrase_key(p) not in heard]

    def unnamed(self):
        said = sr.Said(self.utterances)
        return [" ".join(p) for p in said.presentations if wd.is_unnamed(" ".join(p))]

    def passed(self):
        return not (self.missing() or self.unnamed() or self.test_failed)


def read_sections(path):
    """The test's sections, in the order the dialogs were asked for."""
    sections = []
    try:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if not line.strip():
                    continue
                try:
                    sections.append(Section(json.loads(line)))
                except (ValueError, KeyError, TypeError) as e:
                    raise ValueError("%s:%d: %s" % (path, number, e))
    except FileNotFoundError:
        pass
    return sections


def segment(sections, utterances, ended=None):
    """Gives each section what Orca said from the time its dialog was asked
    for to the time the next one was (the last one: to `ended`, seconds
    since midnight, or on). Times are of the day: a run past midnight goes
    on in the next day's."""
    if not sections:
        return
    base = sections[0].opened - 3600  # Orca spoke before the first dialog

    def unwrap(t):
        return t + DAY if t < base else t

    starts = [unwrap(s.opened) for s in sections]
    end = unwrap(ended) if ended is not None else None
    for i, s in enumerate(sections):
        s.utterances = []
        until = starts[i + 1] if i + 1 < len(sections) else end
        s.seconds = (until - starts[i]) if until is not None else None
    for u in utterances:
        if u.clock is None:
            continue
        t = unwrap(u.clock)
        if end is not None and t >= end:
            continue
        owner = None
        for i, start in enumerate(starts):
            if t >= start:
                owner = i
        if owner is not None:
            sections[owner].utterances.append(u)


# ---------------------------------------------------------------- report

def print_language(code, sections, seconds, out=sys.stdout):
    print("\nScreen reader, token dialogs, %s (%s): %.1f s" %
          (wd.LANGUAGE_NAMES.get(code, code), code, seconds), file=out)
    w = wd._name_width(s.dialog for s in sections)
    head = "%-*s %-9s %-8s %-6s %s" % (w, "dialog", "phrases", "unnamed", "test", "time")
    print(head, file=out)
    print("-" * len(head), file=out)
    for s in sections:
        print("%-*s %-9s %-8d %-6s %s" % (
            w, s.dialog, "%d/%d" % (len(s.required) - len(s.missing()), len(s.required)),
            len(s.unnamed()), "FAIL" if s.test_failed else "ok",
            "%.1f s" % s.seconds if s.seconds is not None else "-"), file=out)
    for s in sections:
        if not (s.missing() or s.unnamed()):
            continue
        print("\n  %s (%s):" % (s.dialog, code), file=out)
        for what, phrase in s.missing():
            print("    not heard (%s): %r" % (what, phrase), file=out)
        counted = {}
        for u in s.unnamed():
            counted[u] = counted.get(u, 0) + 1
        for u, n in counted.items():
            print("    unnamed control heard: %r%s" % (u, " x%d" % n if n > 1 else ""), file=out)


def print_matrix(all_sections, out=sys.stdout):
    codes = list(all_sections)
    dialogs = []
    for c in codes:
        for s in all_sections[c]:
            if s.dialog not in dialogs:
                dialogs.append(s.dialog)
    print("\nphrases heard / required, unnamed controls heard, the test's checks:", file=out)
    w = wd._name_width(dialogs)
    print("%-*s" % (w, "dialog") + "".join("%-18s" % c for c in codes), file=out)
    for d in dialogs:
        cells = []
        for c in codes:
            s = next((x for x in all_sections[c] if x.dialog == d), None)
            cells.append("-" if s is None else "%d/%d u%d%s" % (
                len(s.required) - len(s.missing()), len(s.required), len(s.unnamed()),
                " FAIL" if s.test_failed else ""))
        print("%-*s" % (w, d) + "".join("%-18s" % c for c in cells), file=out)


def write_transcript(path, code, sections):
    """What Orca said about each dialog, seconds from when it was asked for."""
    with open(path, "w", encoding="utf-8") as f:
        for s in sections:
            f.write("=== %s (%s), asked for at %s\n" % (s.dialog, code, s.opened_text))
            for what, phrase in s.required:
                f.write("required (%s): %s\n" % (what, phrase))
            said = sr.Said(s.utterances)
            at = 0
            for p in said.presentations:
                mark = "   <- unnamed" if wd.is_unnamed(" ".join(p)) else ""
                clock = s.utterances[at].clock
                f.write("  %+7.3f  %s%s\n" % ((clock - s.opened) % DAY, " / ".join(p), mark))
                at += len(p)
            f.write("\n")


def print_failed_run(index, rc, output, out=sys.stdout):
    print("\n  the test failed (%s) on dialog %d; its output (%s):" % (rc, index, output),
          file=out)
    with open(output, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    shown = [i for i, x in enumerate(lines) if x.endswith(": Failure")]
    for i in shown or [max(0, len(lines) - 20)]:
        for line in lines[i:i + (8 if shown else 20)]:
            print("    " + line, file=out)


# ---------------------------------------------------------------- main

def run_language(args, session, code, stack_dir):
    """Runs the test in one language, a dialog a run; returns the sections,
    the failed runs as (dialog index, exit status, output file), and the
    dialog Orca said nothing of, when one stopped the runs."""
    phrases = os.path.join(stack_dir, "phrases-%s.jsonl" % code)
    if os.path.exists(phrases):
        os.remove(phrases)
    env = dict(os.environ)
    env[PHRASES_VARIABLE] = phrases
    env[READER_LOG_VARIABLE] = session.log.path
    # GuiTest keeps GTK off the accessibility bus unless told otherwise; the
    # bridge stays away only for "1".
    env["NO_AT_BRIDGE"] = "0"
    mark = session.mark()
    failed = []
    silent = None
    index, count = 0, None
    while count is None or index < count:
        env[DIALOG_VARIABLE] = str(index)
        output = os.path.join(stack_dir, "gui_tests-%s-%d.log" % (code, index))
        with open(output, "wb") as out:
            try:
                rc = subprocess.run([args.gui_tests, "--gtest_filter=" + TEST % code], env=env,
                                    stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, timeout=args.timeout).returncode
            except subprocess.TimeoutExpired:
                rc = "out of time (%d s)" % args.timeout
        if rc != 0:
            failed.append((index, rc, output))
        sections = read_sections(phrases)
        if not sections:
            break  # the test did not get as far as its first dialog
        count = sections[0].count
        session.log.poll()
        segment(sections, session.log.utterances[mark.speech:])
        if not sections[-1].utterances:
            # Orca heard nothing of a whole dialog: it is not listening, or
            # the test is not on the accessibility bus; every other dialog
            # would only wait for it in vain.
            silent = sections[-1].dialog
            break
        index += 1
    ended = sr.clock_seconds(datetime.datetime.now().strftime("%H:%M:%S.%f"))
    session.settle(quiet=0.5, timeout=3.0)
    sections = read_sections(phrases)
    segment(sections, session.log.utterances[mark.speech:], ended=ended)
    for s in sections:
        s.test_failed = any(index == s.index for index, _, _ in failed)
    return sections, failed, silent


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("languages", nargs="*", default=["pl", "en", "de"],
                        choices=sorted(wd.LANGUAGES))
    parser.add_argument("--gui-tests", required=True, help="the gui_tests program")
    parser.add_argument("--timeout", type=int, default=40,
                        help="seconds for each run of the test (one dialog)")
    args = parser.parse_args(argv)
    if not os.access(args.gui_tests, os.X_OK):
        parser.error("no gui_tests program: %s" % args.gui_tests)

    missing = sr.missing_requirements()
    if missing:
        print("skipped: no screen reader (missing %s)" % ", ".join(missing))
        return sr.SKIP
    stack_dir = os.environ.get(sr.WORKDIR_VARIABLE)
    if not stack_dir:
        print("run this under %s" % os.path.join(HERE, "run-with-screen-reader.sh"),
              file=sys.stderr)
        return 2

    all_sections = {}
    failed = False
    with sr.ScreenReaderSession(stack_dir) as session:
        for code in args.languages:
            started = time.monotonic()
            sections, failed_runs, silent = run_language(args, session, code, stack_dir)
            seconds = time.monotonic() - started
            all_sections[code] = sections
            transcript = os.path.join(stack_dir, "transcript-token-%s.txt" % code)
            write_transcript(transcript, code, sections)
            print_language(code, sections, seconds)
            print("  what Orca said: %s" % transcript)
            for index, rc, output in failed_runs:
                failed = True
                print_failed_run(index, rc, output)
            if silent:
                failed = True
                print("  Orca said nothing while %s was open; the dialogs after it were not run"
                      % silent)
            if not sections:
                failed = True
                print("  the test described no dialog (%s)" % PHRASES_VARIABLE)
            elif len(sections) != sections[0].count:
                failed = True
                print("  %d of the test's %d dialogs described" %
                      (len(sections), sections[0].count))
            if not session.reader_running():
                failed = True
                print("  Orca is no longer running (see its debug file)")
            failed |= not all(s.passed() for s in sections)
    if len(all_sections) > 1:
        print_matrix(all_sections)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
