"""What a printer's line took, from its log (fiscal-sim --log, fiscald --virtual's
printer.log), for the benches that hold their figures to the line's limit."""
import re


def wire_seconds(log, start, baud):
    """The line time of every request and reply in a printer's log from byte `start` on:
    each <hh> is one byte, ten bits a byte."""
    total = 0
    with open(log, errors="replace") as f:
        f.seek(start)
        for line in f:
            for prefix in ("request ", "reply   "):
                if line.startswith(prefix):
                    frame = line[len(prefix):].rstrip("\n").replace("  (bad checksum)", "")
                    total += len(re.sub(r"<[0-9A-F]{2}>", "x", frame))
    return total * 10 / baud
