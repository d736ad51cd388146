// A browser till's call of the receipt service. The page's origin must be listed in the
// service's "allowed_origins"; the JSON content type makes the browser ask first (the
// pre-flight), so no page of another site can print.
//
//   const outcome = await printReceipt(receipt, "till1-000123");
async function printReceipt(receipt, key, service = "http://127.0.0.1:8765", printer = "till") {
  for (let attempt = 0; ; attempt++) {
    let answer;
    try {
      answer = await fetch(`${service}/v1/printers/${printer}/receipts`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "Idempotency-Key": key },
        body: JSON.stringify(receipt),
      });
    } catch (e) {
      // No answer: the receipt may or may not have printed. The same key is safe.
      if (attempt < 3) continue;
      throw e;
    }
    const body = await answer.json();
    // 409 while the first request with this key still runs, 503 when nothing reached
    // the printer: both may be sent again with the same key.
    if ((answer.status === 409 || answer.status === 503) && answer.headers.get("Retry-After")) {
      if (attempt < 10) {
        await new Promise((r) => setTimeout(r, 1000 * Number(answer.headers.get("Retry-After"))));
        continue;
      }
    }
    return { status: answer.status, replayed: answer.headers.get("Idempotency-Replayed") === "true", body };
  }
}

if (typeof module !== "undefined") module.exports = { printReceipt };
