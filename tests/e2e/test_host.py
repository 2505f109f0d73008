"""The real host under Xvfb and openbox, built around probe pages that echo
every forwarded event line back through "send_command"."""
import json
import os
import signal
import subprocess
import threading
import time
import unittest

from tests.e2e.desktop import MURRO, SCREEN, DesktopTest, Host, Pet, wait_until

SENTINEL = b'{"sentinel":true}'


class ProbeHostTest(DesktopTest):
    def setUp(self):
        self.host = Host(self.desktop)
        self.addCleanup(self.host.stop)
        self.host.report("ready", timeout=30)
        self.host.report("walk-loaded", timeout=30)

    def assert_next_is(self, expected):
        self.assertEqual(self.host.read_line(), expected)

    def test_forwarding_table(self):
        rows = [
            # (line written, what comes back or None for dropped)
            (b'{"state":"barking"}', b'{"state":"barking"}'),
            (b'{"b":1,"a":2}', b'{"b":1,"a":2}'),  # key order kept
            (b'{"t":"\\u00e9\\n"}', b'{"t":"\\u00e9\\n"}'),  # escapes kept, not re-encoded
            (b'{"a":1}\r', b'{"a":1}'),  # CR LF
            (b' \t{"a": 1 }\xc2\xa0\xe3\x80\x80', b'{"a": 1 }'),  # no-break and ideographic space
            (b'{"a":1,"a":2}', b'{"a":1,"a":2}'),  # duplicate keys are the page's business
            (b'{"n":123456789012345678901234567890,"e":1e400}', b'{"n":123456789012345678901234567890,"e":1e400}'),
            (b'{}', b'{}'),
            (b'', None),
            (b'   \t ', None),
            (b'\r', None),
            (b'[1,2]', None),
            (b'"barking"', None),
            (b'42', None),
            (b'null', None),
            (b'{"a":1}{"b":2}', None),
            (b'{"a":1},', None),
            (b'{"a":1} // note', None),
            (b'\xef\xbb\xbf{"a":1}', None),  # a byte order mark is not white space
            (b'not json', None),
        ]
        for line, expected in rows:
            with self.subTest(line=line):
                self.host.send(line)
                self.host.send(SENTINEL)
                if expected is not None:
                    self.assert_next_is(expected)
                self.assert_next_is(SENTINEL)

    def test_nesting_limit(self):
        deep_ok = b'{"a":' + b'[' * 126 + b']' * 126 + b'}'
        too_deep = b'{"a":' + b'[' * 127 + b']' * 127 + b'}'
        self.host.send(too_deep)
        self.host.send(deep_ok)
        self.assert_next_is(deep_ok)

    def test_a_five_megabyte_line_is_forwarded_whole(self):
        line = b'{"title":"' + b"x" * (5 * 1024 * 1024) + b'"}'
        self.host.send(line)
        self.assertEqual(self.host.read_line(timeout=60), line)

    def test_a_line_that_is_not_utf8_is_skipped_and_the_next_is_forwarded(self):
        self.host.send(b'{"before":1}')
        self.assert_next_is(b'{"before":1}')
        self.host.send(b'{"title":"caf\xe9 orders is stale"}')  # Latin-1, as a careless producer writes it
        self.host.send(b'{"after":1}')
        self.assert_next_is(b'{"after":1}')

    def test_a_producer_writing_a_megabyte_after_a_bad_line_is_never_blocked(self):
        self.assert_megabyte_flows(self.host, first=b'{"bad":"\xff"}\n')

    def test_a_non_blocking_input_is_read_like_any_other(self):
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)  # shared with the host: its reads may now fail with EAGAIN
        host = Host(self.desktop, stdin=read_end)
        os.close(read_end)
        self.addCleanup(host.stop)
        self.addCleanup(os.close, write_end)
        host.report("ready", timeout=60)
        host.report("walk-loaded", timeout=60)  # or its report may come between the echoes
        self.assert_megabyte_flows(host, write=lambda data: os.write(write_end, data))

    def assert_megabyte_flows(self, host, first=b"", write=None):
        """Writes a bad-free megabyte of events (after first) from a thread while
        reading what comes back: the writer must finish and every event return.
        Each is about an entity of its own, so none is replaced by a later one."""
        lines = [b'{"n":%d,"entity":"e%d","pad":"%s"}' % (n, n, b"x" * 1000) for n in range(1024)]
        write = write or (lambda data: (host.process.stdin.write(data), host.process.stdin.flush()))
        done = threading.Event()

        def produce():
            write(first)
            for start in range(0, len(lines), 64):
                write(b"".join(line + b"\n" for line in lines[start:start + 64]))
            done.set()

        threading.Thread(target=produce, daemon=True).start()
        for line in lines:
            self.assertEqual(host.read_line(timeout=30), line)
        self.assertTrue(done.wait(5), "the producer was still blocked")

    def test_producer_closing_its_read_end(self):
        self.host.process.stdout.close()
        self.host.process.stdout = None
        for n in range(50):
            self.host.send(b'{"n":%d}' % n)  # each is echoed into a closed pipe
        time.sleep(2)
        self.assertTrue(self.host.alive())

    def test_host_commands(self):
        rows = [
            ("send_command", {"line": "{}"}, True, None),
            ("send_command", {}, False, "`line` must be a string"),
            ("send_command", {"line": 5}, False, "`line` must be a string"),
            ("set_walk_overlay", {"visible": "true"}, False, "`visible` must be a boolean"),
            ("set_walk_overlay", {"visible": False}, True, None),
            ("announce", {"text": "Murro barking: stale"}, True, None),
            ("announce", {"text": ""}, True, None),
            ("announce", {"text": ["Murro"]}, False, "`text` must be a string"),
            ("show_window", {"label": "walk"}, False, "unknown command"),
            ("", {}, False, "unknown command"),
        ]
        for command, args, ok, error in rows:
            with self.subTest(command=command, args=args):
                self.host.send(json.dumps({"probe": "invoke", "command": command, "args": args}))
                if command == "send_command" and ok:
                    self.assert_next_is(b"{}")
                result = self.host.report("invoke")
                self.assertEqual(result["ok"], ok, result)
                if error:
                    self.assertIn(error, result["error"])
        self.assertFalse(self.desktop.window_info(self.desktop.find_window("Murro blast radius"))["mapped"])

    def test_send_command_writes_lines_unchanged(self):
        rows = [("", b""), ("a\nb", b"a"), ('{"cmd":"mute"}', b'{"cmd":"mute"}')]
        for line, first in rows:
            with self.subTest(line=line):
                self.host.send(json.dumps({"probe": "invoke", "command": "send_command", "args": {"line": line}}))
                self.assert_next_is(first)
                if "\n" in line:
                    self.assert_next_is(b"b")
                self.host.report("invoke")

    def test_windows_as_the_manifest_says(self):
        pet = self.desktop.find_window("Murro")
        info = self.desktop.window_info(pet)
        self.assertEqual((info["width"], info["height"], info["mapped"]), (300, 272, True))
        properties = self.desktop.properties(pet)
        for expected in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
            self.assertIn(expected, properties)
        # Motif hints with decorations 0: no title bar or border.
        self.assertRegex(properties, r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0")
        self.assertIn("_NET_WM_ICON", properties)
        walk = self.desktop.find_window("Murro blast radius")
        self.assertFalse(self.desktop.window_info(walk)["mapped"])

    def test_overlay_shown_lets_clicks_through_then_hides(self):
        pet = self.desktop.find_window("Murro")
        centre = (SCREEN[0] // 2, SCREEN[1] // 2)
        self.desktop.x("xdotool", "windowmove", "--sync", pet, str(centre[0] - 150), str(centre[1] - 136))
        result = self.host.probe("invoke", command="set_walk_overlay", args={"visible": True})
        self.assertTrue(result["ok"], result)
        walk = self.desktop.find_window("Murro blast radius")

        def covering():
            info = self.desktop.window_info(walk)
            return info["mapped"] and info["width"] >= SCREEN[0] - 10 and info["height"] >= SCREEN[1] - 60

        self.assertTrue(wait_until(covering, 10), self.desktop.window_info(walk))
        self.desktop.click(*centre)
        self.assertIn("x", self.host.report("click"))  # reached the pet beneath
        self.assertTrue(self.host.probe("invoke", command="set_walk_overlay", args={"visible": False})["ok"])
        self.assertTrue(self.desktop.wait_mapped(walk, False), "the overlay stayed up")

    def test_page_events_reach_every_page(self):
        result = self.host.probe("emit", event="murro://walk", payload={"path": [1, 2], "title": "<b>x</b>"})
        self.assertTrue(result["ok"])
        self.assertEqual(self.host.report("walk"), {"path": [1, 2], "title": "<b>x</b>"})

    def test_policy_and_origin(self):
        checks = self.host.probe("checks")
        self.assertFalse(checks["inlineScriptRan"])
        self.assertEqual(checks["background"], "rgb(0, 128, 0)")  # the nonced style applies
        self.assertFalse(checks["frameHasHost"])
        self.assertEqual(checks["forged"]["ok"], False)  # a call without the bridge's token
        self.assertEqual(checks["location"], "murro://localhost/index.html")
        missing = self.host.probe("fetch", path="/no-such-file.txt")
        self.assertNotEqual(missing.get("status"), 200)
        found = self.host.probe("fetch", path="frame.html")
        self.assertEqual(found["status"], 200)
        self.host.probe("navigate")
        time.sleep(1)
        self.assertEqual(self.host.probe("checks")["location"], "murro://localhost/index.html")

    def test_a_page_that_starts_listening_gets_the_latest_event_once(self):
        host = Host(self.desktop)
        self.addCleanup(host.stop)
        # Written before the page can be listening: only the latest counts.
        host.send(b'{"early":1}')
        host.send(b'{"early":2}')
        seen = []
        while not seen or b'"for":"ready"' not in seen[-1]:
            seen.append(host.read_line(timeout=30))
            self.assertIsNotNone(seen[-1])
        host.send(SENTINEL)
        while seen[-1] != SENTINEL:
            seen.append(host.read_line())
            self.assertIsNotNone(seen[-1])
        self.assertEqual(seen.count(b'{"early":2}'), 1, seen)
        self.assertNotIn(b'{"early":1}', seen)

    def test_a_restarted_page_gets_the_latest_event_again(self):
        self.host.send(b'{"state":"first"}')
        self.assert_next_is(b'{"state":"first"}')
        self.host.send(b'{"state":"latest"}')
        self.assert_next_is(b'{"state":"latest"}')
        processes = self.host.web_processes()
        self.assertEqual(len(processes), 1)  # both pages share one web process
        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        # Both pages come back by themselves, in either order, and the pet echoes
        # the latest event again.
        seen = []
        while not all(any(b'"for":"%s"' % name in line for line in seen) for name in (b"ready", b"walk-loaded")):
            seen.append(self.host.read_line(timeout=30))
            self.assertIsNotNone(seen[-1])
        self.assertIn(b'{"state":"latest"}', seen)
        self.assertNotIn(b'{"state":"first"}', seen)
        self.host.send(b'{"state":"after"}')
        self.assert_next_is(b'{"state":"after"}')
        self.assertTrue(self.host.alive())

    def test_closing_the_pet_window_quits_with_status_0(self):
        pet = self.desktop.find_window("Murro")
        self.desktop.x("xdotool", "windowactivate", "--sync", pet)
        self.desktop.x("xdotool", "key", "alt+F4")  # the window manager asks the window to close
        self.assertEqual(self.host.process.wait(15), 0)


class StartUpTest(unittest.TestCase):
    def test_no_display_is_fatal_with_status_101(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([MURRO], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 101)
        self.assertIn(b"murro: failed to start the window: ", done.stderr)
        self.assertEqual(done.stdout, b"")


class QuietStartTest(DesktopTest):
    def test_an_x11_start_with_no_wayland_display_or_runtime_directory_writes_nothing_to_standard_error(self):
        # As under su or sudo, in a container or a job runner.
        env = {key: value for key, value in self.desktop.env.items()
               if key not in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR")}
        host = Host(self.desktop, executable=MURRO, env=env)
        self.addCleanup(host.stop)
        pet = Pet(self.desktop)  # the whole start, through to the dog drawn by the web process
        self.desktop.x("xdotool", "windowactivate", "--sync", pet.window)
        self.desktop.x("xdotool", "key", "alt+F4")
        _, errors = host.process.communicate(timeout=30)
        self.assertEqual((host.process.returncode, errors), (0, b""))


class ClosedStreamsTest(DesktopTest):
    def start(self, closed_fd):
        host = Host(self.desktop, stdin=subprocess.PIPE if closed_fd != 0 else None,
                    stdout=subprocess.PIPE if closed_fd != 1 else None,
                    preexec_fn=lambda: os.close(closed_fd))
        self.addCleanup(host.stop)
        return host

    def test_standard_input_closed_at_start(self):
        host = self.start(0)
        pet = self.desktop.find_window("Murro")
        host.report("ready", timeout=30)
        time.sleep(1)
        self.assertTrue(host.alive())
        self.assertTrue(self.desktop.window_info(pet)["mapped"])

    def test_standard_output_closed_at_start(self):
        host = self.start(1)
        self.desktop.find_window("Murro")
        time.sleep(2)
        for n in range(20):
            host.send(b'{"n":%d}' % n)  # echoed to the null device
        time.sleep(1)
        self.assertTrue(host.alive())

    def test_end_of_input_leaves_the_app_running(self):
        host = Host(self.desktop)
        self.addCleanup(host.stop)
        host.report("ready", timeout=30)
        host.process.stdin.close()
        host.process.stdin = None
        time.sleep(1)
        self.assertTrue(host.alive())
        pet = self.desktop.find_window("Murro")
        info = self.desktop.window_info(pet)
        self.desktop.click(info["x"] + 20, info["y"] + 20)
        self.assertIn("x", host.report("click"))


if __name__ == "__main__":
    unittest.main()
