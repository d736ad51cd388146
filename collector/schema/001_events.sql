-- Version 1: the events of every store as their feeds gave them, and each store's cursor.
--
--   stores        one row a store the collector follows: the last number kept (its
--                 cursor, written in the transaction of the batch it ends), the store's
--                 last number as its feed last said, and how the last attempt went
--   fiscal_events one row an event, (store, seq) its key: a batch sent again is kept once
--   event_rates   one row a rate of a receipt or credit note: its base and tax
--
-- Amounts are numeric(18,2), as the feed writes them; `day` is the printer's date of the
-- document (the time of its end, UTC, where the printer gave none).
CREATE TABLE stores (
  store text PRIMARY KEY,
  cursor_seq bigint NOT NULL DEFAULT 0 CHECK (cursor_seq >= 0),
  store_last_seq bigint NOT NULL DEFAULT 0,
  written_at timestamptz,
  reached_at timestamptz,
  last_error text,
  last_error_at timestamptz
);

CREATE TABLE fiscal_events (
  store text NOT NULL REFERENCES stores (store),
  seq bigint NOT NULL CHECK (seq > 0),
  at timestamptz NOT NULL,
  day date NOT NULL,
  printer text NOT NULL,
  serial text,
  kind text NOT NULL,
  outcome text NOT NULL,
  job bigint,
  key text,
  number text,
  total numeric(18, 2),
  change numeric(18, 2),
  body jsonb NOT NULL,
  kept_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  PRIMARY KEY (store, seq)
);
CREATE INDEX fiscal_events_by_day ON fiscal_events (day, store, printer);
CREATE INDEX fiscal_events_closings ON fiscal_events (store, printer, seq)
  WHERE kind = 'z_closing';

CREATE TABLE event_rates (
  store text NOT NULL,
  seq bigint NOT NULL,
  rate numeric(7, 2) NOT NULL,
  base numeric(18, 2) NOT NULL,
  tax numeric(18, 2) NOT NULL,
  PRIMARY KEY (store, seq, rate),
  FOREIGN KEY (store, seq) REFERENCES fiscal_events (store, seq)
);
