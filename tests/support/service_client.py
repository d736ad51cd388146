"""One HTTP call to fiscald as a till makes it, for the tests written in Python.

Every answer is held to the API's description, docs/openapi.json, with Debian's
python3-jsonschema (the 2020-12 reader, every "$ref" resolved inside the document): the
operation by method and templated path, the response by status (one the operation does
not declare breaks it), the media type by Content-Type, the body by its schema and the
headers the response requires. An answer to a path no operation has, or to a method a
served path does not take, is held to the responses x-answers-outside-operations names.
The operator's page, its files and /metrics are outside the API. An answer that breaks
the description raises AnswerMismatch, naming the request, the answer and why."""
import json
import os
import re
import threading
import urllib.error
import urllib.request

import jsonschema

DOCUMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                        "openapi.json")
OUTSIDE_THE_API = ("/", "/page.css", "/page.js", "/metrics")
PROBLEM = "application/problem+json"
METHODS = ("get", "put", "post", "delete", "options", "head", "patch")


class AnswerMismatch(AssertionError):
    """An answer of fiscald that docs/openapi.json does not describe."""


def _token(name):
    return name.replace("~", "~0").replace("/", "~1")


class _Description:
    """The document, its paths as patterns and its schemas as validators, made once."""

    def __init__(self):
        with open(DOCUMENT, encoding="utf-8") as f:
            self.doc = json.load(f)
        self.resolver = jsonschema.RefResolver("", self.doc)
        self.templates = []
        for path in self.doc["paths"]:
            parts = re.split(r"(\{[^}]+\})", path)
            pattern = "".join("[^/]+" if p.startswith("{") else re.escape(p) for p in parts)
            self.templates.append((path.count("{"), path, re.compile("^" + pattern + "$")))
        self.templates.sort()  # the most literal first
        self.validators = {}
        self.lock = threading.Lock()

    def template_of(self, path):
        for _, template, pattern in self.templates:
            if pattern.match(path):
                return template
        return None

    def resolved(self, pointer):
        """The object at the JSON pointer, every "$ref" followed, and where it is."""
        node = self._at(pointer)
        while isinstance(node, dict) and "$ref" in node:
            pointer = node["$ref"][1:]
            node = self._at(pointer)
        return node, pointer

    def _at(self, pointer):
        node = self.doc
        for part in pointer.split("/")[1:]:
            part = part.replace("~1", "/").replace("~0", "~")
            node = node[int(part)] if isinstance(node, list) else node[part]
        return node

    def validate(self, pointer, value):
        """Where `value` departs from the schema at `pointer`; "" when it fits."""
        with self.lock:
            validator = self.validators.get(pointer)
            if validator is None:
                validator = jsonschema.Draft202012Validator({"$ref": "#" + pointer},
                                                            resolver=self.resolver)
                self.validators[pointer] = validator
        error = jsonschema.exceptions.best_match(validator.iter_errors(value))
        if error is None:
            return ""
        at = "/" + "/".join(str(p) for p in error.absolute_path)
        return "against %s: at %s: %s" % (pointer, at, error.message)


_description = None
_description_lock = threading.Lock()


def _the_description():
    global _description
    with _description_lock:
        if _description is None:
            _description = _Description()
        return _description


def _header(headers, name):
    for key, value in headers.items():
        if key.lower() == name.lower():
            return value
    return None


def _media_type(content_type):
    return (content_type or "").split(";")[0].strip().lower()


def _response_mismatch(d, pointer, status, headers, text):
    response, pointer = d.resolved(pointer)
    content_type = _header(headers, "Content-Type")
    media_type = _media_type(content_type)
    body = None
    if text:
        try:
            body = json.loads(text)
        except ValueError as e:
            return "the body is not JSON (%s)" % e
    problem_type = (body.get("type", "") if media_type == PROBLEM and isinstance(body, dict)
                    else "")
    for name in response.get("headers", {}):
        header, at = d.resolved(pointer + "/headers/" + _token(name))
        value = _header(headers, name)
        required = header.get("required", False) or (
            problem_type in header.get("x-required-for-types", []))
        if value is None:
            if required:
                return "no header %s (%s requires it)" % (name, pointer)
            continue
        schema = header["schema"]
        read = int(value) if schema.get("type") == "integer" and value.isdigit() else value
        m = d.validate(at + "/schema", read)
        if m:
            return "header %s: %s %s" % (name, value, m)
    if "content" not in response:
        return "" if not text else "a body where %s declares none" % pointer
    if media_type not in response["content"]:
        return "Content-Type %r where %s declares %s" % (content_type, pointer,
                                                         ", ".join(response["content"]))
    if body is None:
        return "no body where %s declares %s" % (pointer, media_type)
    if media_type == PROBLEM and isinstance(body, dict) and body.get("status") != status:
        return "the problem's status %r is not the answer's" % body.get("status")
    return d.validate(pointer + "/content/" + _token(media_type) + "/schema", body)


def _outside_mismatch(d, which, status, headers, text):
    """An answer to a request no operation takes: the response x-answers-outside-operations
    names for the case, by its status; any other status is a problem all the same (a
    refusal every request may meet: a token, a host, too large)."""
    pointer = "/x-answers-outside-operations/" + which
    response, _ = d.resolved(pointer)
    pinned = None
    for part in response["content"][PROBLEM]["schema"].get("allOf", []):
        pinned = part.get("properties", {}).get("status", {}).get("const", pinned)
    if status == pinned:
        return _response_mismatch(d, pointer, status, headers, text)
    if status in (404, 405):
        return "answered %d where %s answers %s" % (status, pointer, pinned)
    if _media_type(_header(headers, "Content-Type")) != PROBLEM:
        return "not a problem (Content-Type %s)" % _header(headers, "Content-Type")
    try:
        body = json.loads(text)
    except ValueError as e:
        return "the body is not JSON (%s)" % e
    if isinstance(body, dict) and body.get("status") != status:
        return "the problem's status %r is not the answer's" % body.get("status")
    return d.validate("/components/schemas/Problem", body)


def mismatch(method, path, status, headers, text):
    """Where an answer breaks the API's description; "" when it keeps to it. `path` is
    the request's path without its query; `headers` a mapping of the answer's headers."""
    path = path.split("?")[0]
    if path in OUTSIDE_THE_API:
        return ""
    if method == "OPTIONS" and status == 204:
        return "" if not text else "a body in the answer to a pre-flight"
    d = _the_description()
    template = d.template_of(path)
    if template is None:
        return _outside_mismatch(d, "path-not-served", status, headers, text)
    item = d.doc["paths"][template]
    operation = "get" if method == "HEAD" else method.lower()
    if operation not in item:
        why = _outside_mismatch(d, "method-not-taken", status, headers, text)
        if why or status != 405:
            return why
        allow = [a.strip().lower() for a in (_header(headers, "Allow") or "").split(",")
                 if a.strip()]
        for taken in (name for name in item if name in METHODS):
            if taken not in allow:
                return "Allow %r leaves out %s" % (_header(headers, "Allow"), taken)
        for named in allow:
            if named not in item and named not in ("head", "options"):
                return "Allow %r names %s, which the path does not take" % (
                    _header(headers, "Allow"), named)
        return ""
    responses = item[operation]["responses"]
    if str(status) not in responses:
        return "status %d is not declared for %s %s (declared: %s)" % (
            status, method, template, ", ".join(responses))
    return _response_mismatch(d, "/paths/%s/%s/responses/%d" % (_token(template), operation,
                                                                 status),
                              status, headers, text)


def check(method, path, status, headers, text):
    """Raises AnswerMismatch when the answer breaks the API's description."""
    why = mismatch(method, path, status, headers, text)
    if why:
        raise AnswerMismatch("%s %s answered %d %s\nwhich docs/openapi.json does not "
                             "describe: %s" % (method, path, status, text[:4000], why))


def call(url, method, path, body=None, key=None, timeout=60):
    """Sends METHOD PATH (a JSON body with its Idempotency-Key when given) and returns
    the status, the headers and the text of the answer, errors included, once the answer
    is held to the API's description (AnswerMismatch when it breaks it)."""
    request = urllib.request.Request(url + path, method=method)
    if body is not None:
        request.data = json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
        request.add_header("Idempotency-Key", key)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            status, headers, text = answer.status, answer.headers, answer.read().decode()
    except urllib.error.HTTPError as e:
        status, headers, text = e.code, e.headers, e.read().decode()
    check(method, path, status, headers, text)
    return status, headers, text
