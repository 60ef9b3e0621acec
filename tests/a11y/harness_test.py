#!/usr/bin/python3
"""The screen-reader harness's own logic, without a display: reading Orca's
debug file, the accessible-tree rules, telling an unnamed control from a
named one, the text table, the token dialogs' sections and what Orca said
about each, and finding and stopping what a stack leaves."""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree
import hear_gui_dialogs as hg  # noqa: E402
import screen_reader as sr  # noqa: E402
import walk_dialogs as wd  # noqa: E402

VOICE = "{'established': False}"


class DecodeSpeech(unittest.TestCase):
    def test_records(self):
        cases = [
            # (record as Orca writes it, expected (kind, text) or None)
            ("SPEECH OUTPUT: 'Screen reader on.'" + VOICE, (sr.SPOKEN, "Screen reader on.")),
            ("SPEECH OUTPUT: 'tab ' " + VOICE, (sr.ECHO, "tab ")),
            ("SPEECH OUTPUT: 'q' " + VOICE, (sr.ECHO, "q")),
            # Quotes inside are not escaped: the text runs to the quote
            # before the voice.
            ("SPEECH OUTPUT: 'Bank`s key, it's 'here''" + VOICE,
             (sr.SPOKEN, "Bank`s key, it's 'here'")),
            ("SPEECH OUTPUT: 'OK' voice=uppercase{'family': {'name': 'x'}}", (sr.SPOKEN, "OK")),
            ("SPEECH OUTPUT: 'slower'", (sr.SPOKEN, "slower")),
            ("SPEECH OUTPUT: ''" + VOICE, (sr.SPOKEN, "")),
            ("SPEECH OUTPUT: 'first line\nsecond line'" + VOICE,
             (sr.SPOKEN, "first line\nsecond line")),
            ("SPEECH OUTPUT: 'Zakład Łódź.'" + VOICE, (sr.SPOKEN, "Zakład Łódź.")),
            ("SPEECH DISPATCHER: Speaking '<speak>x</speak>'", None),
            ("SPEECH: Last spoke 0.5 seconds ago", None),
            ("BRAILLE LINE:  'Sign push button'", None),
        ]
        for record, expected in cases:
            with self.subTest(record=record):
                self.assertEqual(sr.decode_speech_record(record), expected)


class ReadSpeechLog(unittest.TestCase):
    """The debug file read while Orca writes it."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "orca-debug.log")
        self.file = open(self.path, "w", encoding="utf-8")
        self.log = sr.SpeechLog(self.path)

    def tearDown(self):
        self.file.close()
        self.dir.cleanup()

    def write(self, text):
        self.file.write(text)
        self.file.flush()

    def line(self, text, stamp="10:00:00.000001"):
        # As Orca's debug.println writes it: continuation lines indented.
        self.write("%s - %s\n" % (stamp, text.replace("\n", "\n" + " " * 18)))

    def spoken(self):
        self.log.poll()
        return [u.text for u in self.log.utterances]

    def test_utterances_echoes_and_other_records(self):
        self.line("EVENT MANAGER: window:activate for [dialog | Sign order]")
        self.line("SPEECH: Last spoke 0.4 seconds ago")
        self.line("SPEECH OUTPUT: 'Sign order dialog.'" + VOICE)
        self.line("SPEECH DISPATCHER: Speaking '<speak>Sign order dialog.</speak>' \n"
                  "ORCA rate 5.0, pitch 5.0")
        self.line("SPEECH OUTPUT: 'tab ' " + VOICE)
        self.assertEqual(self.spoken(), ["Sign order dialog."])
        self.assertEqual([u.text for u in self.log.echoes], ["tab "])

    def test_a_line_written_in_two_pieces(self):
        self.write("10:00:00.000001 - SPEECH OUTPUT: 'Sign pu")
        self.assertEqual(self.spoken(), [])
        self.write("sh button.'" + VOICE + "\n")
        self.assertEqual(self.spoken(), ["Sign push button."])

    def test_multi_line_utterance(self):
        self.line("SPEECH OUTPUT: 'To finish the logging operation,\n"
                  "it is required to generate a signature.'" + VOICE)
        self.line("SPEECH OUTPUT: 'OK push button.'" + VOICE)
        self.assertEqual(self.spoken(), ["To finish the logging operation,\n"
                                         "it is required to generate a signature.",
                                         "OK push button."])

    def test_presentations_group_the_parts_of_one_announcement(self):
        self.line("SPEECH: Last spoke 1.0 seconds ago")
        self.line("SPEECH OUTPUT: 'Order content:'" + VOICE)
        self.line("SPEECH OUTPUT: 'Formatted.'" + VOICE)
        self.line("SPEECH OUTPUT: 'selected radio button'" + VOICE)
        self.line("SPEECH: Last spoke 0.5 seconds ago")
        self.line("SPEECH OUTPUT: 'panel.'" + VOICE)
        self.log.poll()
        said = sr.Said(self.log.utterances)
        self.assertEqual(said.presentations,
                         [["Order content:", "Formatted.", "selected radio button"], ["panel."]])

    def test_utterances_keep_orca_s_time_of_day(self):
        self.line("SPEECH OUTPUT: 'Change PIN dialog.'" + VOICE, stamp="14:03:07.250113")
        self.line("SPEECH OUTPUT: 'first line\nsecond line'" + VOICE, stamp="23:59:59.999999")
        self.line("SPEECH OUTPUT: 'tab ' " + VOICE, stamp="00:00:00.000001")
        self.log.poll()
        self.assertEqual([u.clock for u in self.log.utterances],
                         [14 * 3600 + 3 * 60 + 7.250113, 24 * 3600 - 0.000001])
        self.assertEqual([u.clock for u in self.log.echoes], [0.000001])

    def test_time_of_day(self):
        for stamp, seconds in (("14:03:07.250113", 50587.250113), ("00:00:00", 0),
                               ("07:00:01.5", 25201.5), ("7:00:01", None), ("", None),
                               ("SPEECH", None), (None, None)):
            with self.subTest(stamp=stamp):
                if seconds is None:
                    self.assertIsNone(sr.clock_seconds(stamp))
                else:
                    self.assertAlmostEqual(sr.clock_seconds(stamp), seconds, places=6)

    def test_marks_split_old_and_new_speech(self):
        path = self.path

        class Session(sr.ScreenReaderSession):
            def __init__(self):
                self.log = sr.SpeechLog(path)

        s = Session()
        self.line("SPEECH OUTPUT: 'before'" + VOICE)
        mark = s.mark()
        self.line("SPEECH OUTPUT: 'q' " + VOICE)
        self.line("SPEECH OUTPUT: 'after'" + VOICE)
        self.assertEqual(list(s.speech_since(mark)), ["after"])
        self.assertEqual(s.echoes_since(mark), ["q"])
        self.assertEqual(s.wait_for_speech("AFT", timeout=0.1, since=mark), "after")
        self.assertIsNone(s.wait_for_speech("before", timeout=0.1, since=mark))


def control(role, name="", labels=(), text=None, states=("focusable", "showing")):
    return sr.Control(role, name, list(labels), text, list(states), "", (0,))


class TreeRules(unittest.TestCase):
    def test_controls(self):
        cases = [
            # (control, secrets typed, problems expected: substrings)
            (control("push button", "Sign"), (), []),
            (control("push button"), (), ["has no name"]),
            (control("panel"), (), ["has no name"]),
            (control("label", states=("showing",)), (), []),  # not a control
            (control("panel", states=("showing",)), (), []),
            # A combo box takes no focus itself (its button does): still an entry.
            (control("combo box", "Main key", states=("showing",)), (), ["no labelled-by"]),
            (control("combo box", states=("showing",)), (), ["has no name", "no labelled-by"]),
            (control("table cell"), (), []),  # an empty cell is content
            (control("password text", labels=["Password for the key:"], text=""), (), []),
            (control("password text", "Password", text="\u2022\u2022\u2022"), (),
             ["no labelled-by"]),
            (control("password text", labels=["Password:"], text="***"), ("abc",), []),
            (control("password text", labels=["Password:"], text="abc"), (),
             ["unmasked characters"]),
            (control("text", labels=["Password:"], text="my-secret"), ("my-secret",),
             ["exposes a typed secret"]),
            (control("combo box", "Main key (Bank`s repository)"), (), ["no labelled-by"]),
            (control("combo box", "Main key", labels=["Select key to sign:"]), (), []),
            (control("text"), (), ["has no name", "no labelled-by"]),
        ]
        for c, typed, expected in cases:
            with self.subTest(control=c, typed=typed):
                problems = sr.check_controls([c], typed)
                self.assertEqual(len(problems), len(expected), problems)
                for want, got in zip(expected, problems):
                    self.assertIn(want, got)


class UnnamedControls(unittest.TestCase):
    def test_utterances(self):
        cases = [
            ("push button.", True),
            ("panel.", True),
            ("password text.", True),
            ("selected radio button", True),
            ("radio button not selected", True),
            ("table with 4 rows 2 columns", True),
            ("frame", True),
            ("Sign push button.", False),
            ("Password for the key: password text.", False),
            ("Order content: Formatted. selected radio button", False),
            ("Sign order dialog.", False),
            ("Quenta Sign frame 1 unfocused dialog.", False),
            ("Main key (Bank`s repository)", False),
            ("Kwota. 1 250,00 PLN.", False),
            ("", False),
        ]
        for utterance, unnamed in cases:
            with self.subTest(utterance=utterance):
                self.assertEqual(wd.is_unnamed(utterance), unnamed)

    def test_a_dialog_counts_presentations_not_their_parts(self):
        r = wd.DialogResult("sign dialog", "en")
        r.hear("Tab", sr.Said([sr.Utterance(0, "Formatted.", 1),
                               sr.Utterance(0, "selected radio button", 1)]))
        r.hear("Tab", sr.Said([sr.Utterance(0, "panel.", 2)]))
        self.assertEqual(r.unnamed(), ["panel."])


class Phrases(unittest.TestCase):
    def test_required_phrases_are_found_across_utterances(self):
        r = wd.DialogResult("sign dialog", "en")
        r.require("label", "Select key to sign:")
        r.require("value", "Zakład Łódź")
        r.require("instruction", "To finish the logging operation, it is required")
        r.require("button", "Cancel")
        r.require("empty", "  ")  # a text the language lacks is not asked for
        r.hear("open", ["SELECT KEY TO SIGN combo box.", "Odbiorca.", "Zakład  Łódź."])
        r.hear("Tab", ["To finish the logging operation,\nit is required to sign."])
        self.assertEqual(r.missing(), [("button", "Cancel")])

    def test_a_phrase_due_at_a_step_counts_only_there(self):
        line = "https://bank.example asks for a signature"
        cases = [
            # (what was said at each step, missing)
            ([(wd.OPENS, ["Sign order dialog https://bank.example asks for a signature."])], []),
            ([(wd.OPENS, ["Sign order dialog.", "HTTPS://bank.example  asks for\na signature"])],
             []),
            # Heard only when the user went looking for it: too late.
            ([(wd.OPENS, ["Sign order dialog."]), ("Tab", [line])],
             [("origin, at %r" % wd.OPENS, line)]),
            ([(wd.OPENS, ["Sign order dialog https://other.example asks for a signature."])],
             [("origin, at %r" % wd.OPENS, line)]),
            ([], [("origin, at %r" % wd.OPENS, line)]),
        ]
        for steps, missing in cases:
            with self.subTest(steps=steps):
                r = wd.DialogResult("sign dialog, through the host", "en")
                r.require("origin", line, step=wd.OPENS)
                r.require("title", "Sign order")
                for step, said in steps:
                    r.hear(step, said)
                expected = list(missing)
                if not steps:
                    expected.append(("title", "Sign order"))
                self.assertEqual(r.missing(), expected)

    def test_mnemonics(self):
        for label, shown in (("&Sign", "Sign"), ("&Anuluj", "Anuluj"), ("R&&D", "R&D"),
                             ("OK", "OK")):
            self.assertEqual(wd.without_mnemonic(label), shown)


def section(dialog="pin_change", opened="10:00:00.000000", phrases=(("title", "Change PIN"),),
            index=0, count=7):
    """A dialog's line as the real-window test writes it."""
    return json.dumps({"dialog": dialog, "index": index, "count": count, "language": "en",
                       "opened": opened,
                       "phrases": [{"what": w, "text": t} for w, t in phrases]},
                      ensure_ascii=False)


def said(clock, text, presentation):
    return sr.Utterance(0, text, presentation, sr.clock_seconds(clock))


class TokenDialogs(unittest.TestCase):
    """hear_gui_dialogs.py: the test's sections and what Orca said."""

    def read(self, *lines):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "phrases.jsonl")
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in lines))
            return hg.read_sections(path)

    def test_sections_as_the_test_writes_them(self):
        s, = self.read(section("pin_puk_initialise", "09:15:02.000250", [
            ("title", "Inicjalizacja karty / no\u015bnika USB"),
            ("password text", "Podaj \"nowy\" PIN"), ("push button", "&Anuluj"),
            ("push button", "R&&D")], index=2))
        self.assertEqual((s.dialog, s.index, s.count, s.language),
                         ("pin_puk_initialise", 2, 7, "en"))
        self.assertAlmostEqual(s.opened, 9 * 3600 + 15 * 60 + 2.00025, places=6)
        self.assertEqual(s.required, [("title", "Inicjalizacja karty / nośnika USB"),
                                      ("password text", 'Podaj "nowy" PIN'),
                                      ("push button", "Anuluj"), ("push button", "R&D")])
        self.assertEqual(self.read(), [])
        with self.assertRaisesRegex(ValueError, ":2:"):
            self.read(section(), '{"dialog": "keyboard"}')
        with self.assertRaisesRegex(ValueError, "time of day"):
            self.read(section(opened="soon"))

    def test_speech_goes_to_the_dialog_asked_for_last_before_it(self):
        sections = [hg.Section(json.loads(section("pin_change", "10:00:01.000000"))),
                    hg.Section(json.loads(section("keyboard", "10:00:05.500000", index=1)))]
        utterances = [
            said("10:00:00.900000", "Screen reader on.", 1),           # before any dialog
            said("10:00:01.400000", "Change PIN dialog.", 2),
            said("10:00:05.499999", "Cancel push button.", 3),          # the first one's still
            said("10:00:05.500000", "Keyboard dialog.", 4),
            said("10:00:06.000000", "Keyboard password text.", 4),
            said("10:00:09.000001", "after the last run", 5),           # after the end
        ]
        hg.segment(sections, utterances, ended=sr.clock_seconds("10:00:09.000000"))
        self.assertEqual([[u.text for u in s.utterances] for s in sections],
                         [["Change PIN dialog.", "Cancel push button."],
                          ["Keyboard dialog.", "Keyboard password text."]])
        self.assertEqual([round(s.seconds, 3) for s in sections], [4.5, 3.5])

    def test_a_run_past_midnight(self):
        sections = [hg.Section(json.loads(section("pin_change", "23:59:59.000000"))),
                    hg.Section(json.loads(section("keyboard", "00:00:01.000000", index=1)))]
        utterances = [said("23:59:59.500000", "Change PIN dialog.", 1),
                      said("00:00:00.500000", "OK push button.", 2),
                      said("00:00:01.500000", "Keyboard dialog.", 3)]
        hg.segment(sections, utterances)
        self.assertEqual([[u.text for u in s.utterances] for s in sections],
                         [["Change PIN dialog.", "OK push button."], ["Keyboard dialog."]])
        self.assertEqual(sections[0].seconds, 2.0)
        self.assertIsNone(sections[1].seconds)

    def test_a_dialog_passes_with_every_phrase_and_no_control_by_its_role_alone(self):
        phrases = [("title", "Change PIN"), ("password text", "Enter PIN:"),
                   ("push button", "&Cancel")]
        cases = [
            # (what Orca said, in presentations; missing; unnamed)
            ([["Change PIN dialog."], ["ENTER PIN  password text."], ["Cancel push button."]],
             [], []),
            ([["Change PIN dialog.", "Enter PIN: password text."], ["push button."]],
             [("push button", "Cancel")], ["push button."]),
            ([["Change PIN dialog."], ["Enter", "PIN password text."], ["Cancel push button."],
              ["password text."]], [], ["password text."]),
            ([], [("title", "Change PIN"), ("password text", "Enter PIN:"),
                  ("push button", "Cancel")], []),
        ]
        for presentations, missing, unnamed in cases:
            with self.subTest(said=presentations):
                s = hg.Section(json.loads(section(phrases=phrases)))
                s.utterances = [sr.Utterance(0, text, i, 36000.5)
                                for i, p in enumerate(presentations) for text in p]
                self.assertEqual(s.missing(), missing)
                self.assertEqual(s.unnamed(), unnamed)
                self.assertEqual(s.passed(), not missing and not unnamed)
                # The test's own checks of the run (the walk's focus stops).
                s.test_failed = True
                self.assertFalse(s.passed())


# A stand-in for the native messaging host: reads frames until its input
# ends (then exits 0), answers each request at once, except "Hold", which
# it never answers. "Echo" returns the request as it arrived, "Sign" sends
# an event before its reply.
FAKE_HOST = r"""
import json, struct, sys
sys.stderr.write("fake host up\n"); sys.stderr.flush()
while True:
    header = sys.stdin.buffer.read(4)
    if len(header) < 4:
        sys.exit(0)
    request = json.loads(sys.stdin.buffer.read(struct.unpack("=I", header)[0]).decode("utf-8"))
    method = request.get("method")
    replies = []
    if method == "Hold":
        continue
    if method == "Sign":
        replies.append({"event": "componentWKPEvent", "args": ["", "K1", "Main key", "1"]})
    replies.append({"id": request["id"], **{
        "Echo": {"result": json.dumps(request, ensure_ascii=False)},
        "Sign": {"result": "0|K1|AB"},
        "SetLanguage": {"undefined": True},
        "Throw": {"exception": "Throw: argument 1 must be a string"},
    }.get(method, {"error": "unknown method \"%s\"" % method})})
    for reply in replies:
        body = json.dumps(reply).encode("utf-8")
        sys.stdout.buffer.write(struct.pack("=I", len(body)) + body)
    sys.stdout.buffer.flush()
"""


class HostSession(unittest.TestCase):
    """A page session through the native messaging host: the frames sent,
    the replies matched to the calls, and the host's end."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.fake = os.path.join(self.dir.name, "fake-host")
        with open(self.fake, "w") as f:
            f.write("#!%s\n%s" % (sys.executable, FAKE_HOST))
        os.chmod(self.fake, 0o755)
        self.ctx = argparse.Namespace(nmhost=self.fake, env=dict(os.environ))

    def tearDown(self):
        self.dir.cleanup()

    def test_frame(self):
        cases = [
            ({"id": 1}, b'{"id": 1}'),
            # The length counts the UTF-8 bytes, not the characters.
            ({"a": "Łódź"}, '{"a": "Łódź"}'.encode("utf-8")),
        ]
        for message, body in cases:
            with self.subTest(message=message):
                data = wd.frame(message)
                self.assertEqual(data[4:], body)
                self.assertEqual(int.from_bytes(data[:4], sys.byteorder), len(body))

    def test_calls_are_requests_from_the_bank_and_answers_come_back_by_call(self):
        page = wd.HostPage(self.ctx, [("SetLanguage", [1]), ("Echo", ["Zakład", 2, None]),
                                      ("Sign", ["|K1|", "K1", "41"]), ("Throw", [3]),
                                      ("Nope", [])])
        try:
            self.assertEqual(json.loads(page.result("Echo", timeout=10)),
                             {"id": 2, "origin": wd.BANK_ORIGIN, "method": "Echo",
                              "args": ["Zakład", 2, None]})
            cases = [
                ("SetLanguage", "undefined"),
                ("Sign", "0|K1|AB"),
                ("Throw", "exception: Throw: argument 1 must be a string"),
                ("Nope", 'error: unknown method "Nope"'),
                ("GetVersion", None),  # never called
            ]
            for method, answer in cases:
                with self.subTest(method=method):
                    self.assertEqual(page.result(method, timeout=10), answer)
            self.assertEqual(page.events, [{"event": "componentWKPEvent",
                                            "args": ["", "K1", "Main key", "1"]}])
            # Every call answered: nothing runs although the host lives on.
            self.assertFalse(page.running())
            self.assertIsNone(page.proc.poll())
        finally:
            self.assertEqual(page.close(timeout=5), 0)
        out = page.output()
        self.assertIn('Sign("|K1|","K1","41") => "0|K1|AB"', out)
        self.assertIn("SetLanguage(1) => undefined", out)
        self.assertIn("fake host up", out)

    def test_a_call_without_its_reply_is_running_until_the_page_closes(self):
        page = wd.HostPage(self.ctx, [("SetLanguage", [1]), ("Hold", [])])
        try:
            self.assertEqual(page.result("SetLanguage", timeout=10), "undefined")
            self.assertTrue(page.running())
            self.assertIsNone(page.result("Hold", timeout=0.3))
        finally:
            self.assertEqual(page.close(timeout=5), 0)
        self.assertIsNotNone(page.proc.poll())
        self.assertFalse(page.running())
        self.assertEqual(page.output()[1], "Hold() => (no reply)")

    def test_a_host_that_cannot_start_is_no_running_page(self):
        with open(self.fake, "w") as f:
            f.write("#!/bin/sh\necho 'no toolkit' >&2\nexit 3\n")
        page = wd.HostPage(self.ctx, [("Sign", ["|K1|", "K1", "41"])])
        self.assertIsNone(page.result("Sign", timeout=10))
        self.assertFalse(page.running())
        self.assertEqual(page.close(timeout=5), 3)
        self.assertIn("no toolkit", page.output())

    @unittest.skipUnless(os.environ.get("QUENTA_NMHOST"), "QUENTA_NMHOST names no built host")
    def test_the_built_host_serves_the_bank_from_the_walk_s_machine_settings(self):
        source = os.path.dirname(os.path.dirname(HERE))
        args = argparse.Namespace(source=source, host=None, module=None, keytool=None,
                                  nmhost=os.environ["QUENTA_NMHOST"])
        texts = wd.Texts(os.path.join(source, "resources", "texts.txt"))
        ctx = wd.Context(args, None, texts, "en", self.dir.name)
        cases = [
            (wd.BANK_ORIGIN, lambda answer: answer.startswith("OK|")),
            ("https://other.example",
             lambda answer: answer.startswith("error: the site https://other.example is not "
                                              "allowed")),
        ]
        for origin, good in cases:
            with self.subTest(origin=origin):
                page = wd.HostPage(ctx, [("TestComponent", [])], origin=origin)
                try:
                    answer = page.result("TestComponent", timeout=10)
                finally:
                    self.assertEqual(page.close(timeout=5), 0)
                self.assertTrue(answer and good(answer), answer)


class TextTable(unittest.TestCase):
    def test_lookup_by_name_and_language(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False,
                                         encoding="utf-8") as f:
            f.write("# comment\n\n"
                    "#@ kTextOne\n10\tJeden\\nDwa\n11\tOne\\tTwo\n12\tEins\\\\\n"
                    "#@ kTextGap\n20\tTylko polski\n21\tEnglish only\n")
        try:
            t = wd.Texts(f.name)
            self.assertEqual([t.get("kTextOne", lang) for lang in (0, 1, 2)],
                             ["Jeden\nDwa", "One\tTwo", "Eins\\"])
            self.assertEqual(t.get("kTextGap", 2), "")  # no fallback
            self.assertTrue(t.has("kTextGap"))
            self.assertFalse(t.has("kTextNone"))
        finally:
            os.unlink(f.name)

    def test_the_real_table_has_every_name_the_walk_asks_for(self):
        t = wd.Texts(os.path.join(os.path.dirname(os.path.dirname(HERE)), "resources",
                                  "texts.txt"))
        for name in ("kTextCaptionSign", "kTextCaptionLogin", "kTextKeyLabelSign",
                     "kTextKeyLabelLogin", "kTextPasswordLabel", "kTextSignButton",
                     "kTextCancel", "kTextExpand", "kTextCollapse", "kTextOrderGroup",
                     "kTextFormatted", "kTextSigned", "kTextOk", "kTextPasswordCaption",
                     "kTextKeyPrompt", "kTextLoginNote", "kTextKeyboardCaption",
                     "kTextBadPassword", "kTextRequesterSign"):
            with self.subTest(name=name):
                self.assertTrue(t.get(name, 1))
        # The walk puts the site where the dialog does: every language's
        # line has the place for it.
        for language in (0, 1, 2):
            with self.subTest(language=language):
                self.assertEqual(t.get("kTextRequesterSign", language).count("%s"), 1)


class Leftovers(unittest.TestCase):
    def test_marked_processes_are_found_until_stopped(self):
        token = "test-%d" % os.getpid()
        env = dict(os.environ, **{sr.MARKER: token})
        # Detached as a daemon would be: a session of its own.
        p = subprocess.Popen(["sleep", "30"], env=env, start_new_session=True)
        try:
            self.assertTrue(sr._wait_until(lambda: p.pid in sr.processes_marked(token), 5))
            self.assertNotIn(p.pid, sr.processes_marked("other-token"))
        finally:
            os.kill(p.pid, signal.SIGKILL)
            p.wait()
        self.assertEqual(sr.processes_marked(token), [])

    def test_work_folder_is_emptied_only_when_it_is_a_stack_folder(self):
        with tempfile.TemporaryDirectory() as d:
            work = os.path.join(d, "work")
            sr.prepare_workdir(work)
            open(os.path.join(work, "old.log"), "w").close()
            sr.prepare_workdir(work)
            self.assertEqual(os.listdir(work), [sr.WORKDIR_MARK])

            # A run killed before it could stop leaves its socket folder;
            # the next run in the same work folder removes it.
            stack = sr.ScreenReaderStack(work)
            self.assertTrue(os.path.isdir(stack.run_dir))
            self.assertTrue(stack.run_dir.startswith(tempfile.gettempdir()))
            sr.prepare_workdir(work)
            self.assertFalse(os.path.exists(stack.run_dir))

            other = os.path.join(d, "other")
            os.makedirs(other)
            open(os.path.join(other, "keep.txt"), "w").close()
            with self.assertRaises(sr.StackError):
                sr.prepare_workdir(other)
            self.assertEqual(os.listdir(other), ["keep.txt"])


class WaitUntil(unittest.TestCase):
    def test_returns_the_value_or_gives_up(self):
        start = time.monotonic()
        self.assertEqual(sr._wait_until(lambda: 42, 5), 42)
        self.assertFalse(sr._wait_until(lambda: 0, 0.2))
        self.assertLess(time.monotonic() - start, 2)


if __name__ == "__main__":
    unittest.main()
