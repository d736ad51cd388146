-- Version 2: the views a head office starts from.
--
--   sales_by_day       the day per store, printer and tax rate: documents, base, tax
--                      (credit notes take away)
--   closings           every Z closing with its figures as the printer printed them, and
--                      beside them the sums of the printer's receipts since the closing
--                      before (receipts_kept, total_kept): where they differ, something
--                      is missing or extra
--   sequence_gaps      where a store's numbers jump: the first number missing and how many
--   stores_behind      every store with how far the collector is behind it, when it last
--                      reached it and its last failure
CREATE VIEW sales_by_day AS
SELECT e.day, e.store, e.printer, r.rate,
       count(*) AS documents,
       sum(CASE WHEN e.kind = 'credit_note' THEN -r.base ELSE r.base END) AS base,
       sum(CASE WHEN e.kind = 'credit_note' THEN -r.tax ELSE r.tax END) AS tax
FROM fiscal_events e
JOIN event_rates r ON r.store = e.store AND r.seq = e.seq
WHERE e.outcome = 'printed'
GROUP BY e.day, e.store, e.printer, r.rate;

CREATE VIEW closings AS
WITH z AS (
  SELECT store, printer, seq, at, day, serial,
         body -> 'closing' ->> 'closing' AS closing,
         (body -> 'closing' ->> 'receipts')::integer AS receipts,
         body -> 'closing' ->> 'last_receipt' AS last_receipt,
         (body -> 'closing' ->> 'total')::numeric(18, 2) AS total,
         coalesce(lag(seq) OVER (PARTITION BY store, printer ORDER BY seq), 0) AS after_seq
  FROM fiscal_events
  WHERE kind = 'z_closing' AND outcome = 'printed'
)
SELECT z.store, z.printer, z.serial, z.closing, z.day, z.at, z.seq,
       z.receipts, z.last_receipt, z.total,
       (SELECT count(*) FROM fiscal_events e
        WHERE e.store = z.store AND e.printer = z.printer AND e.kind = 'receipt'
          AND e.outcome = 'printed' AND e.seq > z.after_seq AND e.seq < z.seq) AS receipts_kept,
       (SELECT coalesce(sum(e.total), 0) FROM fiscal_events e
        WHERE e.store = z.store AND e.printer = z.printer AND e.kind = 'receipt'
          AND e.outcome = 'printed' AND e.seq > z.after_seq AND e.seq < z.seq) AS total_kept
FROM z;

CREATE VIEW sequence_gaps AS
SELECT store, previous + 1 AS first_missing, seq - previous - 1 AS missing
FROM (SELECT store, seq, lag(seq, 1, 0::bigint) OVER (PARTITION BY store ORDER BY seq) AS previous
      FROM fiscal_events) numbered
WHERE seq <> previous + 1;

CREATE VIEW stores_behind AS
SELECT store, cursor_seq, store_last_seq,
       greatest(store_last_seq - cursor_seq, 0) AS events_behind,
       written_at, reached_at, last_error, last_error_at
FROM stores;
