"""How the service benches count the line from a virtual printer's log
(bench/printer_line.py): every request byte and every reply byte, busy bytes included,
ten bits a byte; a share above the line's limit is a fault of the bench."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "bench"))
import printer_line  # noqa: E402

# A receipt as fiscal-sim logs it, after a status request: 6 exchanges, the close answered
# after two busy bytes, the lines a model logs between them left in.
LOG = """virtual fiscal printer VFP0000001
request <02>=8<1C>N<03>00E4
reply   <02>=8<1C>0080<1C>0600<1C>0<1C>270104<1C>VFP0000001<03>09E2
request <02>>@<1C><7F><1C><7F><03>055B
reply   <02>>@<1C>0080<1C>1600<1C>1<03>0297
request <02>?B<1C>Bread<1C>2000<1C>125<1C>1600<1C>M<03>055E
reply   <02>?B<1C>0080<1C>1600<1C>290<03>0304
request <02>@B<1C>Milk<1C>1000<1C>99<1C>800<1C>M<03>04B8
reply   <02>@B<1C>0080<1C>1600<1C>397<03>030D
request <02>AD<1C><7F><1C>1000<1C>T<03>0272
reply   <02>AD<1C>0080<1C>1E00<1C>0<1C>603<03>0361
request <02>BE<03>008C
busy    <12>
busy    <12>
reply   <02>BE<1C>0080<1C>0600<1C>1<1C>397<03>035E
"""
# Bytes each way of each exchange above, counted by hand: <hh> is one byte.
BYTES = [("8", 10, 38), ("@", 12, 20), ("B", 30, 22), ("B", 27, 22), ("D", 17, 24),
         ("E", 8, 2 + 24)]
BAUD = 9600


def wire(exchanges):
    return sum(r + a for _, r, a in exchanges) * 10 / BAUD


class PrinterLineTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="printer-line-test-")
        self.addCleanup(lambda: (os.remove(self.log), os.rmdir(folder)))
        self.log = os.path.join(folder, "printer.log")
        with open(self.log, "w") as f:
            f.write(LOG)

    def test_every_request_and_reply_byte_busy_bytes_included(self):
        found = printer_line.exchanges(self.log)
        self.assertEqual([(e.command, e.request_bytes, e.reply_bytes) for e in found], BYTES)

    def test_from_a_place_in_the_log(self):
        start = LOG.index("request <02>>@")
        found = printer_line.exchanges(self.log, start)
        self.assertEqual([e.command for e in found], [c for c, _, _ in BYTES[1:]])

    def test_the_note_of_a_bad_checksum_is_no_byte(self):
        with open(self.log, "w") as f:
            f.write("request <02>BE<03>0000  (bad checksum)\ncarried out, not answered\n")
        [e] = printer_line.exchanges(self.log)
        self.assertEqual((e.command, e.request_bytes, e.reply_bytes), ("E", 8, 0))

    def test_the_limit_is_the_receipts_own_commands(self):
        seconds = 2 * wire(BYTES)  # the line busy half the time
        window = printer_line.Window(printer_line.exchanges(self.log), 1, seconds, BAUD)
        own = wire(BYTES[1:])
        self.assertAlmostEqual(window.limit(), 1 / own)
        self.assertAlmostEqual(window.own_share(), own / seconds)
        self.assertAlmostEqual(window.all_share(), 0.5)
        self.assertEqual(window.per_receipt(),
                         (6, "item 2.00, status 1.00, open 1.00, payment 1.00, close 1.00"))

    def test_more_wire_time_than_time_taken_is_a_fault_of_the_bench(self):
        found = printer_line.exchanges(self.log)
        for seconds, fault in ((1.01 * wire(BYTES), False), (0.99 * wire(BYTES), True),
                               (0.99 * wire(BYTES[1:]), True)):
            with self.subTest(seconds=seconds):
                if fault:
                    with self.assertRaises(printer_line.BenchFault):
                        printer_line.Window(found, 1, seconds, BAUD)
                else:
                    printer_line.Window(found, 1, seconds, BAUD)

    def test_settled_once_every_request_has_its_end(self):
        self.assertEqual(printer_line.settled(self.log), len(LOG))


if __name__ == "__main__":
    unittest.main()
