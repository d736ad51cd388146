"""What went over a virtual printer's line, read from its log (`fiscal-sim --log`), for the
benches that hold the service to the line's own speed.

The log holds a line a request (`request <frame>`, STX to the fourth checksum character),
a line a busy byte (`busy    <12>`) and a line an answer (`reply   <bytes>`, garbage
around the frame included), in the notation of `Printable` (printable ASCII as it is,
every other byte and "<" itself as <hh>). Every one of those bytes went over the line:
ten bits a byte (start, eight data bits, stop) at the line's rate.
"""
import os
import re
import time

_BYTE = re.compile(r"<[0-9A-F]{2}>|.", re.S)
# How an exchange ends in the log: its answer, or none.
_ENDS = ("reply   ", "carried out, not answered", "silent", "closing the line")
# The receipt's own commands, by command byte: open, item, payment, close.
RECEIPT_COMMANDS = frozenset("@BDE")
NAMES = {"8": "status", "@": "open", "B": "item", "C": "subtotal", "D": "payment",
         "E": "close", "I": "X/Z report"}


class BenchFault(Exception):
    """A figure the line cannot give: the bench counts wrongly, it is no result."""


def _bytes(printable):
    return [m if len(m) == 1 else chr(int(m[1:3], 16)) for m in _BYTE.findall(printable)]


class Exchange:
    """One request and what came back: its command byte and the bytes each way."""

    def __init__(self, frame):
        request = _bytes(frame)
        self.command = request[2] if len(request) > 2 else ""
        self.request_bytes = len(request)
        self.reply_bytes = 0  # the answer's and every busy byte before it

    def wire_seconds(self, baud):
        return (self.request_bytes + self.reply_bytes) * 10 / baud


def exchanges(log, start=0):
    """Every exchange in the log from byte `start` on, in order."""
    found = []
    with open(log, errors="replace") as f:
        f.seek(start)
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("request "):
                found.append(Exchange(line[len("request "):].replace("  (bad checksum)", "")))
            elif found and line.startswith("busy    "):
                found[-1].reply_bytes += len(_bytes(line[len("busy    "):]))
            elif found and line.startswith("reply   "):
                found[-1].reply_bytes += len(_bytes(line[len("reply   "):]))
    return found


def wire_seconds(log, start, baud):
    """The line time of every request and reply in the log from byte `start` on."""
    return sum(e.wire_seconds(baud) for e in exchanges(log, start))


def settled(log, guard=30):
    """The log's size once every request in it has its end logged (the printer logs an
    answer once its last byte is out, which may be after the service has it): waits for
    that, at most `guard` seconds."""
    deadline = time.monotonic() + guard
    while True:
        size = os.path.getsize(log)
        with open(log, errors="replace") as f:
            lines = f.read(size).splitlines()
        requests = sum(line.startswith("request ") for line in lines)
        ends = sum(line.startswith(_ENDS) for line in lines)
        if requests == ends or time.monotonic() > deadline:
            return size
        time.sleep(0.005)


class Window:
    """The exchanges of `receipts` receipts that took `seconds`, against the line's limit."""

    def __init__(self, found, receipts, seconds, baud):
        self.found, self.receipts, self.seconds, self.baud = found, receipts, seconds, baud
        self.own = sum(e.wire_seconds(baud) for e in found if e.command in RECEIPT_COMMANDS)
        self.all = sum(e.wire_seconds(baud) for e in found)
        for what, wire in (("the receipts' own commands", self.own), ("every exchange", self.all)):
            if wire > seconds:
                raise BenchFault("%s: %.3f s of wire time in %.3f s, %.1f %% of the line: the "
                                 "bench counts wrongly or the printer does not pace the line" %
                                 (what, wire, seconds, 100 * wire / seconds))

    @staticmethod
    def joined(windows):
        """Several windows as one: their exchanges, receipts and time together."""
        return Window([e for w in windows for e in w.found], sum(w.receipts for w in windows),
                      sum(w.seconds for w in windows), windows[0].baud)

    def rate(self):
        return self.receipts / self.seconds

    def limit(self):
        """Receipts a second the line gives when it carries the receipts' own commands
        alone, one after the other."""
        return self.receipts / self.own if self.own else float("nan")

    def own_share(self):
        return self.own / self.seconds

    def all_share(self):
        return self.all / self.seconds

    def per_receipt(self):
        """Exchanges a receipt, in all and by command, most first."""
        counts = {}
        for e in self.found:
            counts[e.command] = counts.get(e.command, 0) + 1
        by = sorted(counts.items(), key=lambda kv: -kv[1])
        per = max(self.receipts, 1)
        return len(self.found) / per, ", ".join(
            "%s %.2f" % (NAMES.get(c, repr(c)), n / per) for c, n in by)
