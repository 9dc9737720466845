#!/usr/bin/env python3
"""A test that completes while the desktop program's Stop prompt is open. The prompt is modal and the
program's one-second timer goes on under it: the server's "completed" ends the test there (its calls
ended with BYE, the de-registration, the settings file saying Completed). The prompt's "Stop Test"
answered after that stops nothing: the test stays Completed in the window, in the settings file
written again afterwards (Advanced Settings, OK) and after the program's end, and the next start,
with AutoStart set, continues nothing: the peer hears nothing from it.

The desktop, the peer and the program are those of the signal tests (test_morvellasignal.py): the
program continues a stopped test by itself against the test-server peer, whose control file then
has it answer the test's QoS reports with "completed". The clicks are real (xdotool) on the places
that the GTK module of the tests reports.

Every child has its own time limit; every wait is bounded and ends when the awaited process exits.
"""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import desktop  # noqa: E402
import peerharness as h  # noqa: E402
from desktop import MAIN  # noqa: E402
from test_morvellasignal import TESTING, MorvellaDesktop  # noqa: E402

# The prompt's task dialog carries the main window's title; its command links show their label and
# note.
PROMPT = MAIN
PROMPT_OPEN = (PROMPT, "Cancel")
STOP_ANSWER = (PROMPT, "Stop Test You can continue the test later or start a new test")
ADVANCED_SETTINGS = "Dialog"
# What the program sends first when it continues a test (the connection check, then SIP) comes
# within a second or two of its start; the window shows after that.
QUIET = 10


class MorvellaStopPrompt(MorvellaDesktop):

    FOLDER_PREFIX = "vq-stopprompt-"

    def peer_options(self):
        self.control = self.folder.file("control")
        with open(self.control, "w") as f:
            f.write("test-state=running\n")
        return ("--control", self.control)

    def status(self):
        """The test's status in the settings file."""
        match = re.search(r"^Test\.1\.Status = (\w+)\r?$", desktop.read_text(desktop.settings_path(self.data)),
                          re.MULTILINE)
        return match.group(1) if match else None

    def settings_version(self):
        st = os.stat(desktop.settings_path(self.data))
        return st.st_ino, st.st_mtime_ns

    def deregistrations(self):
        return len([e for e in self.events("register") if str(e.get("expires")) == "0"])

    def heard(self):
        """What the peer has heard from a program: SIP requests and answers, and STUN requests."""
        return len([e for e in h.read_json_lines(self.log) if e["event"] in ("sip_rx", "stun")])

    def buttons_text(self, buttons):
        return "%s\n%s" % (sorted(buttons.read()), desktop.read_text(buttons.path))

    def test_a_test_completed_under_the_stop_prompt_stays_completed(self):
        program, pid, buttons = self.start_program()
        self.wait_stage(program, buttons, TESTING)
        self.click(program, buttons, (MAIN, "Stop Test"))
        self.assertTrue(buttons.wait(STOP_ANSWER, program), "no Stop prompt: %s" % self.buttons_text(buttons))

        # The server reports the test completed; the window ends it under the prompt.
        deregistrations = self.deregistrations()
        h.set_control(self.control, "test-state=completed\n", self.log)
        ended = h.wait_for(lambda: (self.deregistrations() > deregistrations and self.status() == "Completed")
                           or program.proc.poll() is not None, 90, step=0.2)
        self.assertTrue(ended and program.proc.poll() is None,
                        "not completed: %s, %s\n%s" % (self.status(), self.events("register"), program.output()))
        self.assertIn(STOP_ANSWER, buttons.read(), "the prompt went: %s" % self.buttons_text(buttons))
        invites, validations = len(self.events("invite")), len(self.events("validate"))

        self.click(program, buttons, STOP_ANSWER)
        closed = h.wait_for(lambda: PROMPT_OPEN not in buttons.read() or program.proc.poll() is not None, 30)
        self.assertTrue(closed and program.proc.poll() is None, "the prompt stays: %s" % self.buttons_text(buttons))
        # Nothing to continue: the button stays Stop Test (disabled), not Continue Test.
        self.assertTrue(buttons.settled((MAIN, "Stop Test"), program), self.buttons_text(buttons))
        self.assertNotIn((MAIN, "Continue Test"), buttons.read())
        self.assertEqual(self.status(), "Completed")

        # The settings file written again from the test list: still Completed.
        version = self.settings_version()
        self.click(program, buttons, (MAIN, "Advanced Settings"))
        self.assertTrue(buttons.wait((ADVANCED_SETTINGS, "OK"), program), self.buttons_text(buttons))
        self.click(program, buttons, (ADVANCED_SETTINGS, "OK"))
        saved = h.wait_for(lambda: self.settings_version() != version or program.proc.poll() is not None, 30)
        self.assertTrue(saved and program.proc.poll() is None, "not saved: %s" % program.output())
        self.assertEqual(self.status(), "Completed")

        status, _ = self.end_program(program, pid)
        self.assertEqual(status, 0, program.output())
        self.assertEqual(self.status(), "Completed")
        self.assertEqual((len(self.events("invite")), len(self.events("validate"))), (invites, validations))

        # The next start, with AutoStart set, continues nothing: the peer hears nothing from it.
        self.assertRegex(desktop.read_text(desktop.settings_path(self.data)), r"(?m)^AutoStart = 1\r?$")
        heard = self.heard()
        again, again_pid, again_buttons = self.start_program()
        self.assertTrue(again_buttons.wait((MAIN, "View Log"), again), again.output())
        called = h.wait_for(lambda: self.heard() > heard or again.proc.poll() is not None, QUIET)
        self.assertFalse(called, "the next start called the server: %s\n%s"
                         % (h.read_json_lines(self.log)[-5:], again.output()))
        self.assertEqual(self.end_program(again, again_pid)[0], 0, again.output())
        self.assertEqual(self.status(), "Completed")
        self.assertEqual((len(self.events("invite")), len(self.events("validate"))), (invites, validations))
        self.ok = True


if __name__ == "__main__":
    unittest.main()
