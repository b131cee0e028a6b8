"""The emulated board's serial port as a host program sees it: quarnel-emu
--pty with the real image, driven by pyserial the way a user's script drives
a USB-serial adapter. These run against the wall clock (the board is paced
to it); the bounds are generous, for a busy machine."""

import fcntl
import os
import re
import select
import signal
import subprocess
import sys
import time
import unittest

import serial

EMU = os.environ["QUARNEL_EMU"]
ELF = os.environ["QUARNEL_FIRMWARE_ELF"]
DUMP = 65536
LINE_BYTES_PER_SECOND = 921600 / 10
# What a USB-serial adapter holds of its own: bytes on their way when the
# host flushes may still come after the flush.
ADAPTER_BUFFER = 256


class Board:
    """quarnel-emu --pty, stopped with SIGTERM at the end; its summary kept."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([EMU, "--pty", "--elf", ELF, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("serial port: "):
            self.proc.kill()
            raise AssertionError("quarnel-emu printed %r: %s" % (line, self.proc.stderr.read()))
        self.path = line[len("serial port: "):].strip()
        self.summary = None

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    def stop(self):
        if self.summary is None:
            self.proc.send_signal(signal.SIGTERM)
            _, err = self.proc.communicate(timeout=30)
            self.summary = err
        return self.summary

    def count(self, what):
        """The number the summary gives before `what`, 0 when it names none."""
        m = re.search(r"(\d+) " + re.escape(what), self.stop())
        return int(m.group(1)) if m else 0


def read_for(port, quiet, limit, want=None):
    """Reads until `quiet` seconds pass without a byte (or `want` bytes came),
    for at most `limit` seconds."""
    got = bytearray()
    end = time.monotonic() + limit
    last = time.monotonic()
    while time.monotonic() < end and time.monotonic() - last < quiet:
        chunk = port.read(max(1, port.in_waiting))
        if chunk:
            got += chunk
            last = time.monotonic()
            if want is not None and len(got) >= want:
                break
    return bytes(got)


def open_port(path, **settings):
    return serial.Serial(path, baudrate=settings.pop("baudrate", 921600), timeout=0.05, **settings)


def records_are_12_bit(dump):
    return all(dump[k] < 16 for k in range(0, len(dump), 2))


class PtyLine(unittest.TestCase):
    def setUp(self):
        self.board = Board()
        self.addCleanup(self.board.stop)

    def fetch(self, port):
        """A dump at the port's present settings: "b", then what comes until
        the line has been quiet for 1.5 s (a board behind the wall clock may
        pause), and once 65536 bytes have come, whatever follows them within
        0.25 s: a byte too many comes right behind the dump."""
        port.write(b"b")
        dump = read_for(port, quiet=1.5, limit=8, want=DUMP)
        if len(dump) >= DUMP:
            dump += read_for(port, quiet=0.25, limit=1)
        return dump

    def test_host_that_does_not_read_then_flushes_gets_only_what_follows(self):
        with open_port(self.board.path) as port:
            time.sleep(3.6)   # the power-up recording is over
            # Two dumps while nobody reads: more than the pty and the
            # adapter's driver hold. Each takes 0.7 s; the second "b" comes
            # after the first dump, and the flush after the second, unless
            # the board falls seconds behind the wall clock.
            port.write(b"b")
            time.sleep(1.0)
            port.write(b"b")
            time.sleep(2.5)
            port.reset_input_buffer()   # tcflush(TCIFLUSH)
            # What follows the flush on the line: at most what was on its way
            # into the pty at that moment, as from an adapter's own buffer;
            # and from a board so far behind that the second dump was still
            # coming, the rest of that dump.
            after = read_for(port, quiet=0.5, limit=8)
            dump = self.fetch(port)
            self.assertEqual(len(dump), DUMP)
            self.assertTrue(records_are_12_bit(dump))
            # Each dump is of the same power-up recording.
            self.assertTrue(any(dump.endswith(after[k:]) for k in range(min(len(after), ADAPTER_BUFFER) + 1)),
                            "%d bytes after the flush are not the end of a dump behind at most %d others:\n%s"
                            % (len(after), ADAPTER_BUFFER, self.board.stop()))
        self.assertGreater(self.board.count("dropped by the host's flush"), 0, self.board.stop())
        lost = self.board.count("lost: the host's input buffers were full")
        self.assertGreater(lost, 0, self.board.stop())
        self.assertLess(lost, 2 * DUMP, self.board.stop())

    def test_flood_of_host_bytes_is_held_back_and_later_commands_wait_only_behind_what_the_pty_holds(self):
        with open_port(self.board.path) as port:
            # The flood comes while the power-up recording runs and ends as
            # it is over (3.3 s), so that the dump asked for then is whole;
            # the boards of the other cases are quiet then too.
            time.sleep(0.6)
            rss_before = self.board.rss_kib()
            fd = port.fileno()
            fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
            junk = b"x" * 4096   # a byte the recorder ignores, recording or not
            written = 0
            start = time.monotonic()
            while time.monotonic() - start < 3:
                select.select([], [fd], [], 0.05)
                try:
                    written += os.write(fd, junk)
                except BlockingIOError:
                    pass
            flood_seconds = time.monotonic() - start
            # The line takes 92160 bytes a second; beyond that only the pty's
            # own buffer (tens of kilobytes) and the adapter's 256 bytes.
            self.assertLess(written, flood_seconds * LINE_BYTES_PER_SECOND + 200000)
            rss_after = self.board.rss_kib()
            fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
            asked = time.monotonic()
            dump = self.fetch(port)
            took = time.monotonic() - asked
        self.assertEqual(len(dump), DUMP, self.board.stop())
        # At the recorder's settings nothing is garbled, however much comes.
        self.assertEqual(self.board.count("characters garbled on the way to the recorder"), 0, self.board.stop())
        # Behind what the pty still held (a fifth of a second of line time),
        # then 0.7 s; more on a busy machine, where the board lags.
        self.assertLess(took, 5.0)
        self.assertLess(rss_after - rss_before, 4096, "kiB more after the flood")
        behind = float(re.search(r"at most ([\d.]+) s behind", self.board.stop()).group(1))
        self.assertLess(behind, 3.0, self.board.stop())
        # At least what the line carries in the board's time, which the
        # board may have let fall behind the wall clock by `behind`.
        self.assertGreater(written, 0.75 * (flood_seconds - behind) * LINE_BYTES_PER_SECOND,
                           "the line took almost nothing; the board at most %.2f s behind" % behind)

    def test_matching_settings_give_the_dump_and_a_wrong_bit_rate_garbles_it_both_ways(self):
        recorder = dict(baudrate=921600, bytesize=8, parity="N", stopbits=1)
        with open_port(self.board.path) as port:
            time.sleep(4.5)   # the power-up recording is over, even on a board somewhat behind
            reference = self.fetch(port)
            self.assertEqual(len(reference), DUMP)
            self.assertTrue(records_are_12_bit(reference))
            self.assertEqual(self.fetch(port), reference, "a second dump of the same recording")
            for baud in (9600, 460800):
                with self.subTest(baud=baud):
                    # "b" at the wrong rate reaches the recorder as other bytes.
                    port.apply_settings(dict(recorder, baudrate=baud))
                    port.write(b"b")
                    self.assertEqual(read_for(port, quiet=0.5, limit=3), b"", "the recorder took it for \"b\"")
                    # Asked at the recorder's rate, the dump is read at the
                    # wrong one from its first bytes on: tcdrain on a pty
                    # does not wait for the far end, so the port is set
                    # again only once the dump has begun.
                    port.apply_settings(recorder)
                    port.write(b"b")
                    self.assertNotEqual(read_for(port, quiet=1.5, limit=8, want=1), b"", "no dump began")
                    port.apply_settings(dict(recorder, baudrate=baud))
                    answer = read_for(port, quiet=0.5, limit=3)
                    self.assertGreater(len(answer), 0, "nothing came of the rest of the dump")
                    self.assertLess(len(answer), DUMP // 2)
            port.apply_settings(dict(recorder, stopbits=2))
            self.assertEqual(self.fetch(port), reference, "two stop bits change nothing")
            port.apply_settings(recorder)
            self.assertEqual(self.fetch(port), reference)
        self.assertIn("the host set the port to 9600 baud 8N1", self.board.stop())
        # The "b"s sent at the wrong rates reached the recorder garbled.
        self.assertGreater(self.board.count("characters garbled on the way to the recorder"), 0, self.board.stop())

    def test_parity_cannot_be_set_on_the_port(self):
        # Linux ptys carry 8 data bits without parity only: the kernel
        # refuses parity, so no host is left believing it runs 8E1.
        with open_port(self.board.path) as port:
            with self.assertRaises(Exception):
                port.parity = serial.PARITY_EVEN


if __name__ == "__main__":
    unittest.main()
