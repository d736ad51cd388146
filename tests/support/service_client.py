"""One HTTP call to fiscald as a till makes it, for the tests written in Python."""
import json
import urllib.error
import urllib.request


def call(url, method, path, body=None, key=None, timeout=60):
    """Sends METHOD PATH (a JSON body with its Idempotency-Key when given) and returns
    the status, the headers and the text of the answer, errors included."""
    request = urllib.request.Request(url + path, method=method)
    if body is not None:
        request.data = json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
        request.add_header("Idempotency-Key", key)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, answer.headers, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read().decode()
