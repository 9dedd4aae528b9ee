"""The API's description, docs/openrpc.json, as a check of every message the end-to-end tests receive: each reply
is validated against its method's result schema (or the error reply's), each action against its own, so that the
document cannot drift from the code. The validators are compiled once per test program. Without Python's
jsonschema module (Debian's python3-jsonschema, which scripts/lib.sh installs) the checks do nothing, and
test_openrpc.py says so by failing.

The OpenRPC meta-schema and the JSON Schema meta-schema it refers to are stored in tests/openrpc/ (see its
README); nothing is fetched from the network."""

import copy
import json
import os
import threading
import warnings

try:
    import jsonschema
except ImportError:  # the checks are skipped; test_openrpc.py reports the missing module
    jsonschema = None

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOCUMENT_PATH = os.path.join(ROOT, "docs", "openrpc.json")
META_FOLDER = os.path.join(ROOT, "tests", "openrpc")

DOCUMENT_URI = "urn:murmurel:openrpc"
OPENRPC_META_URI = "https://meta.open-rpc.org/"
# The JSON Schema meta-schema, by the two addresses the OpenRPC meta-schema knows it by.
JSON_SCHEMA_META_URIS = ("https://raw.githubusercontent.com/json-schema-tools/meta-schema/1.5.9/src/schema.json",
                         "https://meta.json-schema.tools/")


class SchemaDrift(AssertionError):
    """A message the plug-in sent that docs/openrpc.json does not describe."""


def available():
    return jsonschema is not None


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def document():
    return load_json(DOCUMENT_PATH)


def openrpc_meta_schema():
    """The stored OpenRPC meta-schema. Its openrpc member's list of versions is filled in by the meta-schema's
    release build (the repository's copy holds a placeholder); here it is any released version number."""
    meta = copy.deepcopy(load_json(os.path.join(META_FOLDER, "openrpc-meta-schema.json")))
    meta["properties"]["openrpc"] = {"type": "string", "pattern": r"^[0-9]+\.[0-9]+\.[0-9]+(-rc[0-9]+)?$"}
    return meta


def resources(doc):
    """The documents a reference may reach: the API's description and the two meta-schemas, by their URIs."""
    json_schema_meta = load_json(os.path.join(META_FOLDER, "json-schema-tools-meta-schema.json"))
    known = {DOCUMENT_URI: doc, OPENRPC_META_URI: openrpc_meta_schema()}
    for uri in JSON_SCHEMA_META_URIS:
        known[uri] = json_schema_meta
    return known


def _refuse_remote(uri):
    raise LookupError("no schema is fetched from the network: " + uri)


def compile_validator(schema, known):
    """A draft-07 validator of schema whose references reach the given documents (URI -> document) and nothing
    else. jsonschema 4.18 and later resolve through the referencing library; older ones (Debian 12 has 4.10)
    through RefResolver."""
    try:
        from referencing import Registry
        from referencing.jsonschema import DRAFT7
    except ImportError:
        store = {}
        for uri, contents in known.items():
            store[uri] = contents
            store[uri.rstrip("/")] = contents
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            resolver = jsonschema.RefResolver(DOCUMENT_URI, known.get(DOCUMENT_URI, {}), store=store,
                                              handlers={"http": _refuse_remote, "https": _refuse_remote})
            return jsonschema.Draft7Validator(schema, resolver=resolver)
    registry = Registry(retrieve=_refuse_remote).with_resources(
        [(uri, DRAFT7.create_resource(contents)) for uri, contents in known.items()])
    return jsonschema.Draft7Validator(schema, registry=registry)


def failures(validator, instance):
    """Each failure as 'path: message', the most relevant first; empty when the instance is valid."""
    errors = sorted(validator.iter_errors(instance), key=jsonschema.exceptions.relevance, reverse=True)
    found = []
    for error in errors:
        # Under anyOf, oneOf and if/then the innermost failure names the offending field.
        best = jsonschema.exceptions.best_match([error])
        path = "/".join(str(p) for p in best.absolute_path) or "(the whole message)"
        found.append("%s: %s" % (path, best.message[:300]))
    return found


class _Checker:
    """The compiled validators: one per method's result, and the envelopes and actions by name."""

    def __init__(self):
        doc = document()
        known = resources(doc)

        def ref(pointer):
            return compile_validator({"$ref": DOCUMENT_URI + "#" + pointer}, known)

        self.results = {}
        for index, method in enumerate(doc["methods"]):
            # A result is a content descriptor of its own or a reference to one of the components'.
            result = method["result"]
            pointer = result["$ref"][1:] if "$ref" in result else "/methods/%d/result" % index
            self.results[method["name"]] = ref(pointer + "/schema")
        self.result_reply = ref("/components/schemas/ResultReply")
        self.error_reply = ref("/components/schemas/ErrorReply")
        self.pushed_action = ref("/components/schemas/PushedAction")
        self.actions = {action["name"] for action in doc["x-actions"]}

    def check_result_reply(self, message):
        found = failures(self.result_reply, message)
        if found:
            return found
        method = message["method"]
        if method not in self.results:
            return ["method: %r is not a method of the document" % method]
        return ["result/" + f for f in failures(self.results[method], message["result"])]

    def check(self, message, context):
        if isinstance(message, list):
            if not message:
                raise SchemaDrift("%s: an empty batch reply" % context)
            for element in message:
                self.check(element, context)
            return
        if not isinstance(message, dict):
            raise SchemaDrift("%s: neither a reply nor an action: %r" % (context, message))
        if "error" in message:
            what, found = "error reply", failures(self.error_reply, message)
        elif "id" in message:
            what, found = "reply to %s" % message.get("method"), self.check_result_reply(message)
        else:
            # No id: a pushed action, or the reply to a request that had no id.
            method = message.get("method")
            as_action = failures(self.pushed_action, message) if method in self.actions else None
            as_reply = self.check_result_reply(message) if method in self.results else None
            if as_action == [] or as_reply == []:
                return
            if as_action is not None:
                what, found = "action %s" % method, as_action
            elif as_reply is not None:
                what, found = "reply to %s without id" % method, as_reply
            else:
                what, found = "message", ["method: %r is neither a method nor an action of the document" % method]
        if found:
            raise SchemaDrift("%s: %s does not match docs/openrpc.json: %s\n  message: %s"
                              % (context, what, "; ".join(found[:3]), json.dumps(message)[:600]))


_CHECKER = None
_LOCK = threading.Lock()


def checker():
    global _CHECKER
    with _LOCK:
        if _CHECKER is None:
            _CHECKER = _Checker()
        return _CHECKER


def check(message, context="plug-in message"):
    """Raises SchemaDrift, naming the method or action and the offending field, when a parsed reply, batch of
    replies or action is not what docs/openrpc.json describes. Does nothing without jsonschema."""
    if jsonschema is not None:
        checker().check(message, context)
    return message


def check_text(data, context="plug-in message"):
    """check() of a reply or action as the plug-in wrote it (bytes or text); answers the parsed message."""
    if isinstance(data, bytes):
        data = data.decode("utf-8")
    return check(json.loads(data), context)
