"""The pieces of a chain of stores for the head office's test and bench: stores
(fiscald --virtual on loopback, each with its store id, started again on the same port,
journal and printer), fiscal-collect with its metrics, and a till's request sent with its
key until its answer is final. Every change of a store's or the collector's state is told
on `lock` (a Condition), for waits on events rather than on time."""
import json
import os
import secrets
import sqlite3
import subprocess
import threading
import urllib.error
import urllib.request

lock = threading.Condition()  # guards the stores' and collectors' states below


class Program:
    """A program of the chain, its process once started."""
    process = None

    def stop(self):
        """SIGTERM, where it runs, and its end: its exit status (None where it did not run,
        or was killed before)."""
        if self.process and self.process.poll() is None:
            self.process.terminate()
            return self.process.wait()
        return None


class Store(Program):
    """fiscald --virtual with its store id; with `tokens`, a token of its own for the till
    (`token`) and an ack_token for the collector (its file `ack_token_file`)."""

    def __init__(self, fiscald, work, n, baud=0, tokens=False):
        self.fiscald = fiscald
        self.work = work
        self.baud = baud
        self.id = "store-%02d" % n
        self.dir = os.path.join(work, self.id)
        self.port = 0
        self.process = None
        self.up = False
        self.generation = 0
        self.token = self.token_file = self.ack_token_file = None
        if tokens:
            self.token = "till-%s-%s" % (self.id, secrets.token_hex(12))
            self.token_file = os.path.join(work, self.id + ".token")
            self.ack_token_file = os.path.join(work, self.id + ".ack-token")
            for path, text in ((self.token_file, self.token),
                               (self.ack_token_file, "ack-%s-%s" % (self.id,
                                                                    secrets.token_hex(12)))):
                with open(path, "w") as f:
                    f.write(text + "\n")

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self):
        err = open(os.path.join(self.work, self.id + ".err"), "a")
        command = [self.fiscald, "--virtual", self.dir, "--listen", "127.0.0.1:%d" % self.port,
                   "--store", self.id]
        if self.baud:
            command += ["--baud", str(self.baud)]
        if self.token:
            command += ["--token-file", self.token_file, "--ack-token-file", self.ack_token_file]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err, text=True)
        ready = self.process.stdout.readline().strip()
        if not ready.startswith("ready http://127.0.0.1:"):
            raise AssertionError("%s said %r" % (self.id, ready))
        self.port = int(ready.rsplit(":", 1)[1])
        with lock:
            self.up = True
            self.generation += 1
            lock.notify_all()

    def kill(self):
        with lock:
            self.up = False
            lock.notify_all()
        self.process.kill()
        self.process.wait()


class Collector(Program):
    def __init__(self, collect, work, config):
        self.collect = collect
        self.work = work
        self.config = config
        self.process = None
        self.metrics_url = None
        self.ready = False

    def start(self):
        err = open(os.path.join(self.work, "collector.err"), "a")
        self.process = subprocess.Popen([self.collect, "--config", self.config, "--listen",
                                         "127.0.0.1:0"], stdout=subprocess.PIPE, stderr=err,
                                        text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("metrics "):
            raise AssertionError("fiscal-collect said %r" % line)
        self.metrics_url = line.split(" ", 1)[1]
        process = self.process

        def read_on():
            for line in process.stdout:
                if line.startswith("ready"):
                    with lock:
                        self.ready = True
                        lock.notify_all()
        threading.Thread(target=read_on, daemon=True).start()

    def kill(self):
        with lock:
            self.ready = False
        self.process.kill()
        self.process.wait()

    def metrics(self):
        """The samples of its /metrics: {(name, store): value}."""
        try:
            with urllib.request.urlopen(self.metrics_url + "/metrics", timeout=30) as r:
                text = r.read().decode()
        except OSError:
            return {}
        samples = {}
        for line in text.splitlines():
            if line.startswith("#") or "{" not in line:
                continue
            name, rest = line.split("{", 1)
            store = rest.split('"')[1]
            samples[(name, store)] = float(rest.rsplit(" ", 1)[1])
        return samples


def call(store, method, path, body=None, key=None):
    request = urllib.request.Request(store.url + path, method=method)
    if body is not None:
        request.data = json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
        request.add_header("Idempotency-Key", key)
    if store.token:
        request.add_header("Authorization", "Bearer " + store.token)
    try:
        with urllib.request.urlopen(request, timeout=120) as answer:
            return answer.status, json.loads(answer.read().decode() or "{}")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read().decode() or "{}")


def submit(store, path, key, body):
    """Sends the request with its key until its answer is final: its state and answer."""
    while True:
        with lock:
            while not store.up:
                lock.wait()
            generation = store.generation
        try:
            status, answer = call(store, "POST", path, body, key)
        except OSError:
            # Killed under it: asked again once the store is back.
            with lock:
                while store.generation == generation or not store.up:
                    lock.wait()
            continue
        state = answer.get("state")
        if status == 200 and state == "printed":
            return "printed", answer
        if status == 409 and state == "voided":
            return "voided", answer
        if status in (409, 502, 503):
            # Its first request still runs, or it is in doubt, or nothing was printed: the
            # same key again, which the store settles or runs again.
            continue
        raise AssertionError("%s %s answered %d %s" % (store.id, key, status, answer))


def journal_outbox(store):
    """The store's outbox as its journal holds it: the last number, the last acknowledged
    and the events kept, by number (read beside the running store, as SQLite lets)."""
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(store.dir, "journal.db"), uri=True)
    try:
        last, acknowledged = db.execute("SELECT last_seq, acknowledged FROM outbox").fetchone()
        events = {seq: json.loads(body) for seq, body in
                  db.execute("SELECT seq, body FROM events ORDER BY seq")}
        return last, acknowledged, events
    finally:
        db.close()


def stop_all(collector, stores, cluster):
    """Stops everything the run started, whatever state it is in; the programs that
    ended otherwise than well at their SIGTERM (a sanitizer's report among them), by name."""
    failed = []
    for program, name in [(collector, "fiscal-collect")] + [(s, s.id) for s in stores]:
        status = program.stop() if program else None
        if status not in (None, 0):
            failed.append("%s exited %d at its stop" % (name, status))
    if cluster:
        cluster.stop()
    return failed
