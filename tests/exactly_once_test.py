#!/usr/bin/python3
"""Exactly once, proven by killing fiscald at every one of its journal points and by
every fault of the printer a till meets.

A run posts one receipt to fiscald on a virtual printer of its own (fiscal-sim on a pty
behind a fixed link, with a state file, a paper roll and a conditions file), then takes
a Z closing. A first run without faults tells the commands the receipt and the closing
send (the printer's log) and the Z total of a day with the receipt printed; every other
run has one fault:

- fiscald killed (SIGKILL) right after its Nth journal write, for N = 1, 2, ... until a
  run passes every point (FISCALD_KILL_AT_JOURNAL_POINT=N), started again on the same
  journal and printer; and killed between the receipt and the closing, started again and
  killed at each journal point of that start (its status read) and of the first job
  after it, the closing;
- each command of the receipt and of the closing carried out and never answered, and
  answered late, past the link's ten seconds (10.5 s and 15 s; 12 s too in the long form);
- the printer killed (SIGKILL) after each command, once it carried it out and before it
  answered, and once it answered, then started again on the same state file and link;
- its port taken away mid-receipt (the printer stopped, or only its link removed while
  it waits) until the till has been answered three times without a final answer, then back;
- the paper out after the first item (the job waits for the printer, shows
  waiting_for_printer with paper_out, and ends printed once the paper is back), and
  once past a wait_for_printer_seconds of 1 (the job ends voided);
- the Z closing carried out and never answered, answered late, and the printer killed
  with it unanswered, the till asking again with the same key.

The till sends the same request with the same key until the answer is final, starting
fiscald again when it was killed. After every run: the printer's state file holds
exactly one receipt closed when the job says printed and none otherwise, no document is
open, the job's state is final (printed, or voided with its receipt cancelled) and reads
so, each item is on the paper once when printed, the state file holds one closing, and
the Z total is the printed receipt's (0 when nothing was printed). The counts are printed
at the end.

    tests/exactly_once_test.py FISCALD FISCAL_SIM SOURCE_DIR [--long] [--jobs N]
                               [--wine LOADER --com-links DIR]

--long takes the whole late window (10.5, 12 and 15 s), the port taken away and the paper
out after every command of the open receipt that another of it follows (not only the
first item), and a second, longer receipt (a correction, a discount, two payments)
besides the sample's, with every fault. --jobs N runs N runs at a time (6). FISCALD is
fiscald-faults, the tests' build of fiscald that kills itself at a journal point when told
(the packaged program cannot).

With --wine, FISCALD is fiscald-faults.exe, run by LOADER (wine64) in the Wine prefix of
the environment (tests/wine/test_fiscald_exactly_once.sh makes it): there COM1 to COMn
(n = JOBS + 1) are mapped to DIR/com1.pty ... DIR/comn.pty, and each run takes a free one
of them for its printer's link and names the port COMk. Such a fiscald is stopped with
SIGINT (Wine's Ctrl+C) and ends with exit code 137 where it killed itself.
"""
import argparse
import collections
import concurrent.futures
import http.client
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import service_client  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("fiscald")
parser.add_argument("fiscal_sim")
parser.add_argument("root")
parser.add_argument("--long", action="store_true", help="every fault after every command, "
                    "the whole late window and a longer receipt")
parser.add_argument("--jobs", type=int, default=6, help="runs at the same time")
parser.add_argument("--wine", help="the loader of a Windows FISCALD (wine64)")
parser.add_argument("--com-links", help="with --wine: the folder of the links COMk is mapped to")
args = parser.parse_args()
fiscald, fiscal_sim, root = args.fiscald, args.fiscal_sim, os.path.abspath(args.root)
work = tempfile.mkdtemp(prefix="exactly-once-test-")
profile = os.path.join(root, "service/profiles/virtual-printer.json")

SAMPLE = json.load(open(os.path.join(root, "samples/service/receipt.json")))
# More commands: a correction, a discount and two payments.
LONGER = {
    "customer": {"name": "Ana Rivas", "tax_number": "V-12345678"},
    "items": [
        {"text": "Bread", "quantity": "2", "unit_price": "1.25", "rate": "16.00"},
        {"comment": "baked today"},
        {"text": "Cheese", "unit_price": "3.40", "rate": "12.00"},
        {"text": "Cheese", "unit_price": "3.40", "rate": "12.00", "correction": True},
        {"text": "Milk", "quantity": "3", "unit_price": "0.99", "rate": "8.00"},
        {"text": "Coffee", "unit_price": "4.75", "rate": "16.00"},
    ],
    "subtotal": True,
    "adjustments": [{"kind": "discount", "percent": "10"}],
    "payments": [{"amount": "5.00"}, {"amount": "20.00"}],
}
# Under Wine: the COM ports free for a run's printer, and how a killed fiscald ends.
wine_ports = queue.Queue()
if args.wine:
    for k in range(1, max(1, args.jobs) + 2):
        wine_ports.put(k)
KILLED = 137 if args.wine else -signal.SIGKILL
LINK_WAIT = 10  # seconds the link waits for an answer
GIVE_UP = 300   # seconds after which a wait is a hang


class Failure(Exception):
    pass


def fail(what):
    raise Failure(what)


programs = []
programs_lock = threading.Lock()


class Follower:
    """The lines a program writes, copied to a file as they come, for a test to wait for;
    across the program's restarts (each one's output followed in turn)."""

    def __init__(self, path, changed=None):
        self.path = path
        # Guards lines, stream and ended; notified at each line (one condition may serve
        # several followers and more).
        self.changed = changed or threading.Condition()
        self.lines = []
        self.stream = None
        self.ended = False  # the stream followed now came to its end
        self.thread = None

    def follow(self, stream):
        with self.changed:
            self.stream, self.ended = stream, False
        self.thread = threading.Thread(target=self.copy, args=(stream,), daemon=True)
        self.thread.start()

    def copy(self, stream):
        with open(self.path, "ab") as copy:
            for raw in stream:
                copy.write(raw)
                copy.flush()
                with self.changed:
                    self.lines.append(raw.decode("latin-1").rstrip("\n"))
                    self.changed.notify_all()
        with self.changed:
            self.ended = self.ended or stream is self.stream
            self.changed.notify_all()

    def join(self):
        self.thread.join()

    def logged(self):
        with self.changed:
            return list(self.lines)

    def wait(self, count_of, count=1):
        """Waits until count_of(line) summed over the lines reaches `count`, the stream
        ended or GIVE_UP passed; true when it was reached."""
        def reached():
            return sum(count_of(line) for line in self.lines) >= count
        with self.changed:
            self.changed.wait_for(lambda: reached() or self.ended, GIVE_UP)
            return reached()


def fiscald_command(config):
    """fiscald on `config`, under Wine with --wine."""
    return ([args.wine] if args.wine else []) + [fiscald, "--config", config]


def start(command, folder, env=None, follower=None, killable=False):
    """Starts a program that says "ready ..." on its first line once it serves; its
    standard error goes to `follower`, or to a file of the folder. (None, None) when it
    was `killable` and killed itself (SIGKILL) before it served."""
    errors = os.path.join(folder, os.path.basename(command[0]) + ".err")
    with open(errors, "a") as err:
        program = subprocess.Popen(command, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE if follower else err, env=env)
    with programs_lock:
        programs.append(program)
    if follower:
        follower.follow(program.stderr)
    ready = program.stdout.readline().decode("latin-1").strip()
    if not ready.startswith("ready "):
        program.wait(timeout=60)
        if follower:
            follower.join()
        if killable and program.returncode == KILLED:
            forget(program)
            return None, None
        fail("%s said %r: %s" % (command[0], ready, open(errors, encoding="latin-1").read()))
    return program, ready[len("ready "):]


def forget(program):
    with programs_lock:
        programs.remove(program)


def stop(program):
    if program.poll() is None:
        if args.wine and program.args[0] == args.wine:
            program.send_signal(signal.SIGINT)  # Wine's Ctrl+C: fiscald.exe stops well
        else:
            program.terminate()
    program.wait(timeout=60)
    forget(program)
    return program.returncode


def call(url, method, path, body=None, key=None):
    """The answer's status and body; None when the service went away without one."""
    try:
        status, _, text = service_client.call(url, method, path, body, key, GIVE_UP)
    except TimeoutError:
        fail("%s %s: no answer in %d s" % (method, path, GIVE_UP))
    except (urllib.error.URLError, http.client.HTTPException, ConnectionError):
        return None
    return status, json.loads(text)


def state_file(path):
    """The day's counts (receipts closed, cancelled), the open document's kind and the
    number of closings."""
    day = document = None
    closings = 0
    for line in open(path, encoding="latin-1"):
        words = line.split()
        if words and words[0] == "day":
            day = {"receipts": int(words[1]), "cancelled": int(words[3])}
        elif words and words[0] == "document":
            document = int(words[1])
        elif words and words[0] == "closing":
            closings += 1
    if day is None or document is None:
        fail("state file %s unreadable" % path)
    return day, document, closings


def cents(amount):
    whole, _, part = amount.partition(".")
    return int(whole) * 100 + int((part + "00")[:2])


def tokens(text):
    """The bytes of a line of the printer's log, <hh> read as one."""
    i = 0
    while i < len(text):
        if text[i] == "<" and i + 3 < len(text) and text[i + 3] == ">":
            yield chr(int(text[i + 1:i + 3], 16))
            i += 4
        else:
            yield text[i]
            i += 1


def commands_of(lines):
    """The command byte of each request in a printer's log, with its count so far."""
    seen = collections.Counter()
    commands = []
    for line in lines:
        if line.startswith("request "):
            frame = list(tokens(line[len("request "):].strip()))
            byte = frame[2]  # STX, the sequence byte, the command
            seen[byte] += 1
            commands.append((byte, seen[byte]))
    return commands


def item_lines(roll, receipt):
    """How many lines of the paper name each item of the receipt."""
    texts = {i.get("text") or i.get("comment") for i in receipt["items"]}
    lines = open(roll, encoding="utf-8").read().splitlines() if os.path.exists(roll) else []
    return {t: sum(1 for line in lines if line.startswith(t)) for t in sorted(texts)}


def spelled(command):
    byte, nth = command
    name = byte if byte.isprintable() and byte not in "<>" else "<%02X>" % ord(byte)
    return name if nth == 1 else "%s%d" % (name, nth)


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.runs = 0
        self.kills = 0
        self.faults = collections.Counter()
        self.states = collections.Counter()
        self.duplicates = 0
        self.lost = 0


tally = Tally()


class Run:
    """One run: a printer, a journal and fiscald of its own, one fault."""

    def __init__(self, name, receipt, sim_options=(), config=None, kill_point=None,
                 restart_point=None):
        self.name = name
        self.receipt = receipt
        self.folder = os.path.join(work, name)
        os.mkdir(self.folder)
        self.state = os.path.join(self.folder, "printer.state")
        self.log = os.path.join(self.folder, "printer.log")
        self.roll = os.path.join(self.folder, "paper-roll.txt")
        self.conditions = os.path.join(self.folder, "printer.conditions")
        self.link = os.path.join(self.folder, "printer.pty")
        port = self.link
        self.com = None
        if args.wine:
            # The link a free COM port of the prefix is mapped to.
            self.com = wine_ports.get()
            self.link = os.path.join(args.com_links, "com%d.pty" % self.com)
            if os.path.lexists(self.link):
                os.unlink(self.link)
            port = "COM%d" % self.com
        self.config = os.path.join(self.folder, "fiscald.json")
        with open(self.config, "w") as f:
            json.dump(dict({"listen": "127.0.0.1:0",
                            "journal": os.path.join(self.folder, "journal.db"),
                            "printers": [{"id": "till", "port": port, "class": "KR40",
                                          "profile": profile}]}, **(config or {})), f)
        self.kill_point = kill_point
        # Killed between the receipt and the closing, and started again to be killed at this
        # journal point of its start and of the first job after it (the closing).
        self.restart_point = restart_point
        self.killed = 0
        self.kills_allowed = 1 if kill_point is not None else 0
        # Guards the answers' counts and both logs' lines: notified at each answer, each
        # line logged and each wish of the fault for more answers.
        self.answers = threading.Condition()
        # fiscal-sim's log, on its standard output
        self.printer_log = Follower(self.log, self.answers)
        self.service_log = Follower(os.path.join(self.folder, "fiscald.err"), self.answers)
        self.pending = 0  # answers that were not final
        self.finals = 0
        self.wanted = 0  # answers not final the fault waits for
        self.fault_over = True  # no fault acts (any more)
        self.start_sim(sim_options)
        # The port's lock files in a folder of the run's own: the system gives a closed
        # pty's number to the next program that asks, so that runs going on at once, and
        # other programs on the machine, reach each other's ptys behind their links.
        self.env = dict(os.environ, FISCAL_LOCK_DIR=self.folder)
        self.env.pop("FISCALD_KILL_AT_JOURNAL_POINT", None)
        env = self.env
        if kill_point is not None:
            env = dict(self.env, FISCALD_KILL_AT_JOURNAL_POINT=str(kill_point))
        self.service, self.url = start(fiscald_command(self.config), self.folder, env,
                                       self.service_log, killable=kill_point is not None)
        if self.service is None:
            # Killed at its journal point while it started (asking the printer its status):
            # started again, as its supervisor would.
            self.killed += 1
            self.service, self.url = start(fiscald_command(self.config), self.folder, self.env,
                                           self.service_log)

    # --- the printer ---------------------------------------------------------------

    def start_sim(self, options=()):
        """fiscal-sim logs to its standard output, followed to printer.log."""
        command = [fiscal_sim, "--fiscal", "--state", self.state, "--roll", self.roll,
                   "--control", self.conditions, "--link", self.link] + list(options)
        with open(os.path.join(self.folder, "fiscal-sim.err"), "a") as err:
            self.sim = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err)
        with programs_lock:
            programs.append(self.sim)
        readies = [line for line in self.printer_log.logged() if line.startswith("ready ")]
        self.printer_log.follow(self.sim.stdout)
        if not self.printer_log.wait(lambda line: line.startswith("ready "), len(readies) + 1):
            fail("%s: fiscal-sim did not start: %s" % (self.name, self.printer_log.logged()))
        self.pty = [line for line in self.printer_log.logged()
                    if line.startswith("ready ")][-1][len("ready "):]

    def logged(self):
        return self.printer_log.logged()

    def kill_sim(self):
        # The link is pointed at nothing first: the killed printer's pty may be given to
        # another program at once, and fiscald must never open that one.
        spare = self.link + ".gone"
        os.symlink(os.path.join(self.folder, "no-printer"), spare)
        os.replace(spare, self.link)
        self.sim.send_signal(signal.SIGKILL)
        self.sim.wait(timeout=60)
        self.printer_log.join()
        forget(self.sim)

    def stop_sim(self):
        code = stop(self.sim)
        self.printer_log.join()
        if code != 0:
            fail("%s: fiscal-sim ended with %s" % (self.name, code))

    def wait_log(self, wanted):
        """Waits until a line of the printer's log starts with `wanted`."""
        if not self.printer_log.wait(lambda line: line.startswith(wanted)):
            fail("%s: the printer never logged %r" % (self.name, wanted))

    def condition(self, text):
        with open(self.conditions + ".new", "w") as f:
            f.write(text)
        os.replace(self.conditions + ".new", self.conditions)

    # --- the till ------------------------------------------------------------------

    def wait_answers(self, pending):
        """Waits until `pending` answers were not final since the fault, or one was final."""
        with self.answers:
            self.wanted = pending
            self.answers.notify_all()
            if not self.answers.wait_for(lambda: self.pending >= pending or self.finals,
                                         timeout=GIVE_UP):
                fail("%s: the till got no answer" % self.name)

    def job(self):
        answer = call(self.url, "GET", "/v1/jobs/" + self.name)
        return answer[1] if answer else {}

    def lines_seen(self):
        """Lines logged so far by the printer and by fiscald (under self.answers)."""
        return len(self.printer_log.lines) + len(self.service_log.lines)

    def keyed(self, path, body, key):
        """Sends the request with its key until the answer is final, as a till does,
        starting fiscald again when it was killed, asking again while in doubt. It asks
        again on the event that can change the answer: while the first request with the
        key still runs, a line of the printer's or of fiscald's since the request was
        sent; in doubt, at once (the
        key coming again is what settles the job); not sent, a line, the fault waiting
        for more answers, or the fault over."""
        deadline = time.monotonic() + GIVE_UP
        while time.monotonic() < deadline:
            url = self.url
            with self.answers:
                sent = self.lines_seen()  # the key's first request may end while this runs
            answer = call(url, "POST", path, body, key)
            if answer is None:
                program = self.service
                program.wait(timeout=60)
                if program.returncode != KILLED or self.killed >= self.kills_allowed:
                    fail("%s: fiscald ended with %s" % (self.name, program.returncode))
                self.killed += 1
                forget(program)
                self.service_log.join()
                self.service, self.url = start(fiscald_command(self.config), self.folder,
                                               self.env, self.service_log)
                continue
            running = answer[0] == 409 and answer[1].get("type", "").endswith("/key-in-use")
            final = not running and answer[1].get("state") not in ("not_sent", "in_doubt")
            with self.answers:
                if final:
                    self.finals += 1
                else:
                    self.pending += 1
                self.answers.notify_all()
                if final:
                    return answer
                seen = self.lines_seen()
                if running:
                    self.answers.wait_for(lambda: self.lines_seen() > sent, GIVE_UP)
                elif answer[1].get("state") != "in_doubt":
                    self.answers.wait_for(
                        lambda: self.lines_seen() > seen or self.wanted > self.pending or
                        self.fault_over, GIVE_UP)
        fail("%s: no final answer for %s: %s" % (self.name, key, answer))

    def restart_killable(self, point):
        """fiscald killed between two jobs, and started again to kill itself at its journal
        point `point` from this start on."""
        self.service.send_signal(signal.SIGKILL)
        self.service.wait(timeout=60)
        forget(self.service)
        self.service_log.join()
        self.kills_allowed += 1
        env = dict(self.env, FISCALD_KILL_AT_JOURNAL_POINT=str(point))
        self.service, self.url = start(fiscald_command(self.config), self.folder, env,
                                       self.service_log, killable=True)
        if self.service is None:  # killed while it started
            self.killed += 1
            self.service, self.url = start(fiscald_command(self.config), self.folder, self.env,
                                           self.service_log)

    # --- the run -------------------------------------------------------------------

    def go(self, fault=None):
        """The receipt and the Z closing, `fault` acting meanwhile on a thread of its own;
        then the checks. Answers the receipt's job state, its answer and the Z's."""
        errors = []

        def act():
            try:
                fault(self)
            except BaseException as e:  # reported by the run
                errors.append(e)
            finally:
                with self.answers:
                    self.fault_over = True
                    self.answers.notify_all()

        actor = threading.Thread(target=act) if fault else None
        self.fault_over = actor is None
        try:
            if actor:
                actor.start()
            status, body = self.keyed("/v1/printers/till/receipts", self.receipt, self.name)
            day = state_file(self.state)  # the day's counts, before the closing clears them
            if self.restart_point is not None:
                self.restart_killable(self.restart_point)
            with self.answers:
                self.finals = 0
            z_status, z = self.keyed("/v1/printers/till/z-closing", {}, "z-" + self.name)
        finally:
            if actor:
                with self.answers:
                    self.finals += 1  # nothing waits for an answer any more
                    self.answers.notify_all()
                actor.join()
        if errors:
            raise errors[0]
        self.check(status, body, day, z_status, z)
        return body.get("state"), body, z

    def check(self, status, body, day, z_status, z):
        name = self.name
        job_state = body.get("state")
        if job_state not in ("printed", "voided"):
            fail("%s: the job ended %s: %s" % (name, status, body))
        job = self.job()
        if job.get("state") != job_state:
            fail("%s: the job reads %s, answered %s" % (name, job.get("state"), job_state))
        day, document, _ = day
        if document != 0:
            fail("%s: a document is left open" % name)
        _, document, closings = state_file(self.state)
        if document != 0:
            fail("%s: a document is left open after the closing" % name)
        printed = 1 if job_state == "printed" else 0
        with tally.lock:
            if day["receipts"] > 1:
                tally.duplicates += day["receipts"] - 1
            if day["receipts"] < printed or (day["receipts"] == 1 and not printed):
                tally.lost += 1
        if job_state == "voided" and day["cancelled"] != 1:
            fail("%s: voided, and %d receipts cancelled" % (name, day["cancelled"]))
        once = reference["lines"].get(id(self.receipt))
        if printed and once is not None and item_lines(self.roll, self.receipt) != once:
            fail("%s: the paper shows the items %s, a receipt printed once %s" % (
                name, item_lines(self.roll, self.receipt), once))
        # One Z, never two: its total is the printed receipt's.
        if z_status != 200 or z.get("receipts") is None:
            fail("%s: Z closing %s %s" % (name, z_status, z))
        if closings != 1:
            fail("%s: %d closings" % (name, closings))
        if int(z["receipts"]) != printed:
            fail("%s: the Z counts %s receipts, %d printed" % (name, z["receipts"], printed))
        if printed and "total" in body and cents(body["total"]) != cents(z["total"]):
            fail("%s: Z total %s, the receipt's %s" % (name, z["total"], body["total"]))
        expected = reference.get("total", {}).get(id(self.receipt))
        if printed and expected is not None and cents(z["total"]) != expected:
            fail("%s: Z total %s, %d cents printed once" % (name, z["total"], expected))
        if not printed and cents(z["total"]) != 0:
            fail("%s: Z total %s with nothing printed" % (name, z["total"]))
        with tally.lock:
            tally.states[job_state] += 1
            tally.runs += 1

    def close(self):
        for program in (self.service, self.sim):
            with programs_lock:
                running = program in programs
            if running:
                stop(program)
        if self.com is not None:
            if os.path.lexists(self.link):
                os.unlink(self.link)
            wine_ports.put(self.com)


reference = {"lines": {}, "total": {}}


def clean(receipt, name):
    """A run without faults: the commands the receipt and the closing send, the paper and
    the Z total of a receipt printed once."""
    run = Run(name, receipt)
    try:
        state, body, z = run.go()
    finally:
        run.close()
    if state != "printed":
        fail("%s: the receipt ended %s" % (name, state))
    reference["lines"][id(receipt)] = item_lines(run.roll, receipt)
    reference["total"][id(receipt)] = cents(z["total"])
    if not all(reference["lines"][id(receipt)].values()):
        fail("%s: an item is not on the paper: %s" % (name, reference["lines"][id(receipt)]))
    commands = commands_of(run.logged())
    # The status read of the service's start, the receipt's commands, then the closing's
    # "9" alone: the counters before it were reckoned from the receipt's answers, on the
    # port the service held since its start.
    receipt_commands, closing = commands[:-1], commands[-1:]
    if [c[0] for c in commands[-2:]] != ["E", "9"] or commands[0][0] != "8":
        fail("%s: the receipt and the closing sent %s" % (name, commands))
    return receipt_commands, closing


# --- the faults: each acts on the run while the till sends its requests ----------------

def restart_before_answer(run):
    """The printer carried the command out and is killed before it answers."""
    run.wait_log("carried out, not answered")
    run.kill_sim()
    run.start_sim()


def restart_after_answer(run):
    """The printer answered the command and is killed before it reads the next one."""
    run.wait_log("holding")
    run.kill_sim()
    run.start_sim()


def printer_away(run):
    """The printer stopped (its link gone with it) after a command, until the till has
    been answered three times without a final answer (or finally), then started again."""
    run.wait_log("holding")
    with run.answers:
        run.pending = 0
    run.stop_sim()
    if os.path.lexists(run.link):
        fail("%s: the stopped printer left its link" % run.name)
    run.wait_answers(3)
    run.start_sim()


def link_away(run):
    """The printer's link removed while it holds after a command (the next one left on
    its line), until the till has been answered three times without a final answer (or
    finally), then put back and the printer let go on."""
    run.wait_log("holding")
    with run.answers:
        run.pending = 0
    os.unlink(run.link)
    run.wait_answers(3)
    os.symlink(run.pty, run.link)
    run.condition("# back\n")


def paper_out(timeout):
    def fault(run):
        """The paper runs out after the command; the job waits for it with paper_out."""
        run.wait_log("holding")
        run.condition("paper-out\n")  # lets the printer go on, too
        # Past the wait, the service cancels the receipt once the printer takes it: its
        # second wait.
        waiting = "key=%s waiting_for_printer reason=paper_out" % run.name
        if not run.service_log.wait(lambda line: waiting in line, 2 if timeout else 1):
            fail("%s: the job never waited for the paper" % run.name)
        job = run.job()
        if job.get("state") != "waiting_for_printer" or \
                job.get("reason", {}).get("code") != "paper_out" or \
                (timeout and job["reason"].get("member") != "CancelaCF"):
            fail("%s: with the paper out the job is %s" % (run.name, job))
        run.condition("")
    return fault


def check_forced(name, state, wanted):
    if state != wanted:
        fail("%s: ended %s, %s wanted" % (name, state, wanted))


def main():
    failures = []
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs))

    def one(name, receipt, kind, sim_options=(), fault=None, config=None, forced=None,
            kill_point=None, logged=None, restart_point=None):
        run = Run(name, receipt, sim_options, config, kill_point, restart_point)
        try:
            try:
                state, _, _ = run.go(fault)
            except Exception as e:  # said with the run's name and what its programs said last
                if isinstance(e, Failure) and str(e).startswith(name + ":"):
                    raise
                raise Failure("%s: %s %s; fiscald's last lines %s; the printer's %s" % (
                    name, type(e).__name__, e, run.service_log.logged()[-8:],
                    run.logged()[-8:])) from e
            if forced:
                check_forced(name, state, forced)
            if logged and not any(logged in line for line in run.logged()):
                fail("%s: the fault did not happen: no %r in the printer's log" % (name, logged))
        finally:
            run.close()
        if kind:
            with tally.lock:
                tally.faults[kind] += 1
        if restart_point is not None:
            return run.killed
        if kill_point is not None and not run.killed and state != "printed":
            # Past the last point the run is one without faults: anything else went
            # another way and would end the count of points early.
            fail("%s: not killed, and the receipt ended %s" % (name, state))
        return run.killed

    def gather(futures):
        for future in futures:
            try:
                future.result()
            except Exception as e:  # a Failure, or a fault of the test itself
                failures.append("%s: %s" % (type(e).__name__, e))
                print("FAIL:", type(e).__name__, e, file=sys.stderr, flush=True)

    def points_passed(name, receipt, point):
        """Runs with fiscald killed at journal point 1, 2, ... (`point`: the keyword of one),
        a batch at a time, until a run passes every point; the points that killed it."""
        first, unkilled = 1, None
        while unkilled is None and not failures:
            batch = list(range(first, first + max(1, args.jobs)))
            futures = [pool.submit(one, "%s-%d" % (name, p), receipt, None, **{point: p})
                       for p in batch]
            for p, future in zip(batch, futures):
                try:
                    if not future.result() and unkilled is None:
                        unkilled = p
                except Exception as e:
                    failures.append("%s: %s" % (type(e).__name__, e))
                    print("FAIL:", type(e).__name__, e, file=sys.stderr, flush=True)
            first += len(batch)
        if failures:
            return 0
        with tally.lock:
            tally.kills += unkilled - 1
        return unkilled - 1

    receipts = [("sample", SAMPLE)] + ([("longer", LONGER)] if args.long else [])
    late_window = [10500, 12000, 15000] if args.long else [10500, 15000]
    points = {}
    for label, receipt in receipts:
        receipt_commands, closing = clean(receipt, "clean-" + label)
        # fiscald killed after each of its journal writes in turn, a batch of points at a
        # time, until a run passes them all.
        passed = points_passed("kill-" + label, receipt, "kill_point")
        if failures:
            break
        points[label] = passed
        # fiscald killed between the receipt and the closing, then at each journal point of
        # its next start and of the first job after it, until a run passes them all. (Not
        # under Wine: a signal to the program Wine runs does not reach the Windows process;
        # the service's own logic is the same, and its kills at journal points run there.)
        if not args.wine:
            passed = points_passed("restart-kill-" + label, receipt, "restart_point")
            if failures:
                break
            points[label + " after a restart"] = passed

        futures = []

        def submit(name, *a, **k):
            futures.append(pool.submit(one, "%s-%s" % (name, label), receipt, *a, **k))

        everything = receipt_commands + closing
        for c in everything:
            option = "%s,%d" % (c[0], c[1])
            submit("unanswered-" + spelled(c), "unanswered", ["--unanswered", option],
                   logged="carried out, not answered")
            for late in late_window:
                submit("late-%d-%s" % (late, spelled(c)), "late %.1f s" % (late / 1000),
                       ["--unanswered", option, "--unanswered-late", str(late)],
                       logged="carried out, answering late")
            submit("restart-unanswered-" + spelled(c), "restart before the answer",
                   ["--unanswered", option], restart_before_answer)
            submit("restart-answered-" + spelled(c), "restart after the answer",
                   ["--hold-after", option], restart_after_answer)
        # Mid-receipt: after a command of the open receipt that another of it follows
        # (the first item only, unless long).
        opened = receipt_commands.index(("@", 1))
        mid = receipt_commands[opened:-1]
        first_item = [("B", 1)]
        for c in (mid if args.long else first_item):
            option = "%s,%d" % (c[0], c[1])
            submit("printer-away-" + spelled(c), "port gone (printer stopped)",
                   ["--hold-after", option], printer_away)
            submit("link-away-" + spelled(c), "port gone (link removed)",
                   ["--hold-after", option], link_away)
            submit("paper-out-" + spelled(c), "paper out and back", ["--hold-after", option],
                   paper_out(False), forced="printed")
        for c in (mid if args.long else first_item):
            option = "%s,%d" % (c[0], c[1])
            submit("paper-out-timeout-" + spelled(c), "paper out past the wait",
                   ["--hold-after", option], paper_out(True),
                   config={"wait_for_printer_seconds": 1}, forced="voided")
        gather(futures)
        if failures:
            break
    pool.shutdown()
    if failures:
        print("%d runs failed" % len(failures), file=sys.stderr)
        sys.exit(1)
    if tally.duplicates or tally.lost:
        fail("%d printed twice, %d lost" % (tally.duplicates, tally.lost))
    if points["sample"] < 10:
        fail("only %d journal points" % points["sample"])
    print("exactly once%s: %d runs, %d kill points (%s), %d printer faults (%s), %s, "
          "%d printed twice, %d lost" % (
              " (long)" if args.long else "", tally.runs, tally.kills,
              ", ".join("%s %d" % kv for kv in points.items()), sum(tally.faults.values()),
              ", ".join("%s %d" % kv for kv in sorted(tally.faults.items())),
              ", ".join("%d %s" % (n, s) for s, n in sorted(tally.states.items())),
              tally.duplicates, tally.lost))


try:
    main()
except Failure as e:
    print("FAIL:", e, file=sys.stderr)
    sys.exit(1)
finally:
    with programs_lock:
        left = list(reversed(programs))
    for program in left:
        if program.poll() is None:
            program.terminate()
        program.wait(timeout=60)
    if not os.environ.get("EXACTLY_ONCE_KEEP"):
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("kept", work, file=sys.stderr)
