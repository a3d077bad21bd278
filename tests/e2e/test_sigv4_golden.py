"""Golden tests of the SigV4 verifier: requests signed by botocore's own signers at a frozen time
must verify, and every single-field change of a signed request must be refused with the exact
error. Streaming bodies are signed by an independent chunk signer written here and checked
against the worked aws-chunked examples published for S3."""

import copy
import datetime
import hashlib
import hmac
import json
import os
import subprocess
import unittest
from unittest import mock
from urllib.parse import parse_qsl, urlsplit

import botocore.auth
from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth, SigV4Auth, SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

FROZEN = datetime.datetime(2026, 3, 14, 15, 9, 26, tzinfo=datetime.timezone.utc)
NOW = int(FROZEN.timestamp())
KEY = "AKIAQUORAVINEXAMPLE1"
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
SESSION_KEY = "ASIAQUORAVINSESSION1"
SESSION_SECRET = "sessionSecret/EXAMPLE+0123456789abcdefgh"
SESSION_TOKEN = "FwoGZXIvYXdzEXAMPLETOKEN//session+token="

MALFORMED = ("IncompleteSignature", "Malformed AWS Signature Version 4 request")
MISMATCH = ("SignatureDoesNotMatch", "The request signature does not match")
PAYLOAD_MISMATCH = ("SignatureDoesNotMatch", "Request payload hash does not match")
WINDOW = ("RequestExpired", "Request timestamp is outside the allowed window")
PRESIGN_EXPIRED = ("RequestExpired", "Presigned request is expired or not yet valid")
OK = None


def driver(lines):
    """Runs the verifier driver over request lines; one outcome per line."""
    program = os.path.join(os.environ.get("QUORAVIN_BUILD_DIR", "../../build"), "drivers",
                           "sigv4_verify")
    text = "".join(json.dumps(line) + "\n" for line in lines)
    done = subprocess.run([program], input=text.encode(), capture_output=True, timeout=120,
                          check=True)
    outcomes = []
    for out in done.stdout.decode().splitlines():
        result = json.loads(out)
        outcomes.append(OK if result.get("ok") else (result["code"], result["message"]))
    return outcomes


def claiming_payload(value):
    """botocore's S3 signer with a fixed payload value, as streaming and unsigned uploads use."""
    class Signer(S3SigV4Auth):
        def payload(self, request):
            return value
    return Signer


def sign(signer, service, method, url, headers=None, body=b"", params=None, token=None,
         expires=None, key=KEY, secret=SECRET):
    """Signs a request with botocore at the frozen time and returns it as a driver line."""
    credentials = Credentials(key, secret, token)
    request = AWSRequest(method=method, url=url, headers=dict(headers or {}), data=body,
                         params=dict(params or {}))
    with mock.patch.object(botocore.auth, "get_current_datetime", return_value=FROZEN):
        if expires is None:
            signer(credentials, service, "us-east-1").add_auth(request)
        else:
            signer(credentials, service, "us-east-1", expires=expires).add_auth(request)
    prepared = request.prepare()
    parts = urlsplit(prepared.url)
    sent = []
    for name, value in prepared.headers.items():
        sent.append([name, value.decode() if isinstance(value, bytes) else value])
    if not any(name.lower() == "host" for name, _ in sent):
        sent.append(["Host", parts.netloc])
    body = prepared.body or b""
    if isinstance(body, str):
        body = body.encode()
    return {
        "op": "verify", "now": NOW, "secret": secret, "method": prepared.method,
        "path": parts.path or "/", "query": parse_qsl(parts.query, keep_blank_values=True),
        "headers": sent, "body_hex": body.hex(),
    }


# Requests of every signer and the shapes that trip canonicalisation: form bodies, JSON bodies,
# query values with spaces and slashes, dot segments and escapes in paths, tokens, metadata.
SIGNED = {
    "sqs form": lambda: sign(
        SigV4Auth, "sqs", "POST", "https://sqs.us-east-1.amazonaws.com/",
        {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"},
        b"Action=SendMessage&MessageBody=hello%20world&QueueUrl=q"),
    "dynamodb json": lambda: sign(
        SigV4Auth, "dynamodb", "POST", "http://127.0.0.1:4566/",
        {"Content-Type": "application/x-amz-json-1.0",
         "X-Amz-Target": "DynamoDB_20120810.PutItem"},
        b'{"TableName": "t", "Item": {"k": {"S": "v  w"}}}'),
    "iam query": lambda: sign(
        SigV4Auth, "iam", "GET", "https://iam.amazonaws.com/",
        params={"Action": "ListUsers", "PathPrefix": "/a b/", "Version": "2010-05-08"}),
    "lambda path": lambda: sign(
        SigV4Auth, "lambda", "POST",
        "https://lambda.us-east-1.amazonaws.com/2015-03-31/functions/my%20fn/./x/../invocations",
        {"X-Amz-Invocation-Type": "Event"}, b"{}"),
    "sts token": lambda: sign(
        SigV4Auth, "sts", "POST", "https://sts.amazonaws.com/",
        {"Content-Type": "application/x-www-form-urlencoded"},
        b"Action=GetCallerIdentity&Version=2011-06-15", token=SESSION_TOKEN),
    "s3 put": lambda: sign(
        S3SigV4Auth, "s3", "PUT", "https://bucket.s3.amazonaws.com/dir/my%20key%2Bx.txt",
        {"Content-Type": "text/plain", "X-Amz-Meta-Color": "  deep   blue ",
         "X-Amz-Storage-Class": "STANDARD"}, b"object body\n"),
    "s3 list": lambda: sign(
        S3SigV4Auth, "s3", "GET", "http://127.0.0.1:4566/bucket",
        params={"list-type": "2", "prefix": "a b/c", "delimiter": "/"}),
    "sts presigned": lambda: sign(
        SigV4QueryAuth, "sts", "GET", "https://sts.amazonaws.com/",
        params={"Action": "GetCallerIdentity", "Version": "2011-06-15"}, expires=3600),
    "s3 presigned": lambda: sign(
        S3SigV4QueryAuth, "s3", "GET", "https://bucket.s3.amazonaws.com/photos/a%20b.jpg",
        params={"response-content-type": "image/jpeg"}, expires=900, token=SESSION_TOKEN),
}


def presigned(line):
    return not any(name.lower() == "authorization" for name, _ in line["headers"])


def header_index(line, wanted):
    for index, (name, _) in enumerate(line["headers"]):
        if name.lower() == wanted:
            return index
    return None


def set_header(line, name, value):
    index = header_index(line, name.lower())
    if index is None:
        line["headers"].append([name, value])
    else:
        line["headers"][index][1] = value


def get_header(line, name):
    index = header_index(line, name.lower())
    return None if index is None else line["headers"][index][1]


def query_value(line, name):
    return next(value for key, value in line["query"] if key == name)


def set_query(line, name, value):
    line["query"] = [[k, value if k == name else v] for k, v in line["query"]]


def authorization_part(line, part, value):
    """Replaces one part (Credential, SignedHeaders, Signature) of the authorization header."""
    header = get_header(line, "authorization")
    pieces = header[len("AWS4-HMAC-SHA256 "):].split(",")
    pieces = [p if not p.strip().startswith(part + "=") else f"{part}={value}" for p in pieces]
    set_header(line, "Authorization", "AWS4-HMAC-SHA256 " + ",".join(pieces))


def authorization_value(line, part):
    header = get_header(line, "authorization")
    for piece in header[len("AWS4-HMAC-SHA256 "):].split(","):
        name, _, value = piece.strip().partition("=")
        if name == part:
            return value
    raise KeyError(part)


def flip_hex(text):
    return ("0" if text[0] != "0" else "1") + text[1:]


def tampers(line):
    """Single-field changes of a signed request and the refusal each must get."""
    s3 = any(get_header(line, "x-amz-content-sha256") for _ in [0])
    out = {
        "method": (lambda l: l.update(method="DELETE" if l["method"] != "DELETE" else "GET"),
                   MISMATCH),
        "path": (lambda l: l.update(path=l["path"] + "x"), MISMATCH),
        "added query": (lambda l: l["query"].append(["extra", "1"]), MISMATCH),
        "host": (lambda l: set_header(l, "Host", "other.example.com"), MISMATCH),
        "now past window": (lambda l: l.update(now=NOW - 3600 * 24 * 8),
                            PRESIGN_EXPIRED if presigned(line) else WINDOW),
        "unsigned metadata": (lambda l: l["headers"].append(["x-amz-meta-extra", "1"]),
                              MALFORMED),
    }
    if presigned(line):
        out.update({
            "signature": (lambda l: set_query(l, "X-Amz-Signature",
                                              flip_hex(query_value(l, "X-Amz-Signature"))),
                          MISMATCH),
            "signature 63": (lambda l: set_query(l, "X-Amz-Signature",
                                                 query_value(l, "X-Amz-Signature")[:63]),
                             MALFORMED),
            "repeated signature": (lambda l: l["query"].append(
                ["X-Amz-Signature", query_value(l, "X-Amz-Signature")]), MALFORMED),
            "repeated credential": (lambda l: l["query"].append(
                ["X-Amz-Credential", query_value(l, "X-Amz-Credential")]), MALFORMED),
            "date second": (lambda l: set_query(
                l, "X-Amz-Date", query_value(l, "X-Amz-Date")[:-3] + "27Z"), MISMATCH),
            "expires shorter": (lambda l: set_query(l, "X-Amz-Expires", "60"), MISMATCH),
            "expires zero": (lambda l: set_query(l, "X-Amz-Expires", "0"), PRESIGN_EXPIRED),
            "expires negative": (lambda l: set_query(l, "X-Amz-Expires", "-5"), PRESIGN_EXPIRED),
            "expires over a week": (lambda l: set_query(l, "X-Amz-Expires", "604801"),
                                    PRESIGN_EXPIRED),
            "expires not a number": (lambda l: set_query(l, "X-Amz-Expires", "1h"), MALFORMED),
            "algorithm": (lambda l: set_query(l, "X-Amz-Algorithm", "AWS4-HMAC-SHA512"),
                          MALFORMED),
            "credential region": (lambda l: set_query(
                l, "X-Amz-Credential",
                query_value(l, "X-Amz-Credential").replace("us-east-1", "us-west-2")), MISMATCH),
            "credential four parts": (lambda l: set_query(
                l, "X-Amz-Credential",
                query_value(l, "X-Amz-Credential").replace("/aws4_request", "")), MALFORMED),
            "signed headers upper": (lambda l: set_query(l, "X-Amz-SignedHeaders", "Host"),
                                     MALFORMED),
            "now future": (lambda l: l.update(now=NOW - 901), PRESIGN_EXPIRED),
        })
    else:
        signed = authorization_value(line, "SignedHeaders")
        out.update({
            "signature": (lambda l: authorization_part(
                l, "Signature", flip_hex(authorization_value(l, "Signature"))), MISMATCH),
            "signature 63": (lambda l: authorization_part(
                l, "Signature", authorization_value(l, "Signature")[:63]), MALFORMED),
            "signature 65": (lambda l: authorization_part(
                l, "Signature", authorization_value(l, "Signature") + "a"), MALFORMED),
            "signature not hex": (lambda l: authorization_part(
                l, "Signature", "g" + authorization_value(l, "Signature")[1:]), MALFORMED),
            "date second": (lambda l: set_header(
                l, "X-Amz-Date", get_header(l, "x-amz-date")[:-3] + "27Z"), MISMATCH),
            "date other day": (lambda l: set_header(l, "X-Amz-Date", "20260315T000000Z"),
                               MALFORMED),
            "date missing": (lambda l: l["headers"].pop(header_index(l, "x-amz-date")),
                             MALFORMED),
            "credential region": (lambda l: authorization_part(
                l, "Credential",
                authorization_value(l, "Credential").replace("us-east-1", "us-west-2")),
                MISMATCH),
            "credential four parts": (lambda l: authorization_part(
                l, "Credential",
                authorization_value(l, "Credential").replace("/aws4_request", "")), MALFORMED),
            "credential terminator": (lambda l: authorization_part(
                l, "Credential",
                authorization_value(l, "Credential").replace("aws4_request", "aws4_reqest")),
                MALFORMED),
            "signed headers unsorted": (lambda l: authorization_part(
                l, "SignedHeaders", ";".join(reversed(signed.split(";")))), MALFORMED),
            "signed headers repeated": (lambda l: authorization_part(
                l, "SignedHeaders", signed.replace("host", "host;host")), MALFORMED),
            "signed headers upper": (lambda l: authorization_part(
                l, "SignedHeaders", signed.replace("host", "Host")), MALFORMED),
            "signed headers without host": (lambda l: authorization_part(
                l, "SignedHeaders", ";".join(n for n in signed.split(";") if n != "host")),
                MALFORMED),
            "signed headers without date": (lambda l: authorization_part(
                l, "SignedHeaders", ";".join(n for n in signed.split(";") if n != "x-amz-date")),
                MALFORMED),
            "algorithm": (lambda l: set_header(
                l, "Authorization",
                get_header(l, "authorization").replace("AWS4-HMAC-SHA256", "AWS4-HMAC-SHA512")),
                MALFORMED),
            "now future": (lambda l: l.update(now=NOW - 901), WINDOW),
        })
        if line["body_hex"]:
            out["body"] = (lambda l: l.update(body_hex=l["body_hex"] + "00"),
                           PAYLOAD_MISMATCH if s3 else MISMATCH)
        for name, _ in line["headers"]:
            lower = name.lower()
            if lower in signed.split(";") and lower not in ("host", "x-amz-date"):
                out["header " + lower] = (
                    lambda l, n=name: set_header(l, n, get_header(l, n) + "x"),
                    PAYLOAD_MISMATCH if lower == "x-amz-content-sha256" else MISMATCH)
    return out


class SignedByBotocore(unittest.TestCase):
    def test_signed_requests_verify(self):
        names = list(SIGNED)
        outcomes = driver([SIGNED[name]() for name in names])
        for name, outcome in zip(names, outcomes):
            with self.subTest(name):
                self.assertIsNone(outcome)

    def test_every_single_field_tamper_is_refused(self):
        lines, labels, expected = [], [], []
        for name, make in SIGNED.items():
            base = make()
            for label, (change, refusal) in tampers(base).items():
                line = copy.deepcopy(base)
                change(line)
                lines.append(line)
                labels.append(f"{name}: {label}")
                expected.append(refusal)
        self.assertGreater(len(lines), 150)
        for label, want, got in zip(labels, expected, driver(lines)):
            with self.subTest(label):
                self.assertEqual(got, want)

    def test_clock_window_edges(self):
        header = SIGNED["sqs form"]()
        query = SIGNED["sts presigned"]()
        cases = [
            (header, NOW + 900, OK), (header, NOW + 901, WINDOW),
            (header, NOW - 900, OK), (header, NOW - 901, WINDOW),
            (query, NOW + 3600, OK), (query, NOW + 3601, PRESIGN_EXPIRED),
            (query, NOW - 900, OK), (query, NOW - 901, PRESIGN_EXPIRED),
        ]
        lines = [dict(line, now=now) for line, now, _ in cases]
        self.assertEqual(driver(lines), [want for _, _, want in cases])

    def test_payload_claims_by_service(self):
        def claiming(make, value):
            line = make()
            set_header(line, "X-Amz-Content-SHA256", value)
            return line
        sqs, s3 = SIGNED["sqs form"], SIGNED["s3 put"]
        cases = [
            (claiming(sqs, "UNSIGNED-PAYLOAD"), MALFORMED),
            (claiming(sqs, "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"), MALFORMED),
            (claiming(s3, "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-SOMETHING"), MALFORMED),
            (claiming(s3, hashlib.sha256(b"object body\n").hexdigest().upper()),
             PAYLOAD_MISMATCH),
        ]
        # Signing the unsigned claim is what S3 clients do; it verifies for S3 only.
        unsigned = sign(claiming_payload("UNSIGNED-PAYLOAD"), "s3", "PUT",
                        "https://b.s3.amazonaws.com/k", body=b"any body")
        self.assertEqual(get_header(unsigned, "x-amz-content-sha256"), "UNSIGNED-PAYLOAD")
        cases.append((unsigned, OK))
        self.assertEqual(driver([line for line, _ in cases]), [want for _, want in cases])

    def test_unsigned_content_sha256_and_source_region(self):
        line = SIGNED["sqs form"]()
        set_header(line, "x-amz-content-sha256", hashlib.sha256(
            bytes.fromhex(line["body_hex"])).hexdigest())
        region = sign(SigV4Auth, "sqs", "POST", "https://sqs.us-east-1.amazonaws.com/",
                      {"X-Quoravin-Source-Region": "eu-west-1"}, b"Action=ListQueues")
        internal = sign(SigV4Auth, "sqs", "POST", "https://sqs.us-east-1.amazonaws.com/",
                        {"X-Quoravin-Account": "1"}, b"Action=ListQueues")
        self.assertEqual(driver([line, region, internal]), [OK, OK, MALFORMED])


class Authentication(unittest.TestCase):
    def directory(self, line, **extra):
        line = dict(line, op="authenticate", service="sqs")
        line.update(extra)
        return line

    def test_credential_resolution(self):
        user = {"keys": {KEY: {"user": "alice", "status": "Active", "secret": SECRET}}}
        inactive = {"keys": {KEY: {"user": "alice", "status": "Inactive", "secret": SECRET}}}
        session = {"sessions": {SESSION_KEY: {
            "secret": SESSION_SECRET, "token": SESSION_TOKEN, "expires": NOW + 3600,
            "arn": "arn:aws:sts::000000000000:assumed-role/r/s"}}}
        by_user = sign(SigV4Auth, "sqs", "POST", "https://sqs.us-east-1.amazonaws.com/",
                       body=b"Action=ListQueues")
        by_session = sign(SigV4Auth, "sqs", "POST", "https://sqs.us-east-1.amazonaws.com/",
                          body=b"Action=ListQueues", key=SESSION_KEY, secret=SESSION_SECRET,
                          token=SESSION_TOKEN)
        asia_untokened = sign(SigV4Auth, "sqs", "POST", "https://sqs.us-east-1.amazonaws.com/",
                              body=b"Action=ListQueues", key=SESSION_KEY, secret=SECRET)
        two_tokens = copy.deepcopy(by_session)
        two_tokens["query"].append(["X-Amz-Security-Token", SESSION_TOKEN])
        express_query = copy.deepcopy(by_session)
        express_query["headers"] = [h for h in express_query["headers"]
                                    if h[0].lower() != "x-amz-security-token"]
        express_query["query"].append(["X-Amz-S3session-Token", SESSION_TOKEN])
        wrong_token = sign(SigV4Auth, "sqs", "POST", "https://sqs.us-east-1.amazonaws.com/",
                           body=b"Action=ListQueues", key=SESSION_KEY, secret=SESSION_SECRET,
                           token=SESSION_TOKEN + "x")
        directory = {"sessions": {SESSION_KEY: dict(session["sessions"][SESSION_KEY],
                                                    directory_user="carol")}}
        by_directory = sign(S3SigV4Auth, "s3express", "GET",
                            "https://b--use1-az4--x-s3.s3express-use1-az4.us-east-1.amazonaws.com/k",
                            {"X-Amz-S3session-Token": SESSION_TOKEN}, key=SESSION_KEY,
                            secret=SESSION_SECRET)
        invalid_session = ("InvalidClientTokenId", "Invalid session credentials")
        cases = [
            (self.directory(by_user, **user),
             {"user_name": "alice", "arn": "arn:aws:iam::000000000000:user/alice",
              "access_key_id": KEY}),
            (self.directory(by_user, root=[KEY, SECRET]),
             {"user_name": "", "arn": "arn:aws:iam::000000000000:root", "access_key_id": KEY}),
            (self.directory(by_user), "anonymous"),
            (self.directory(by_user, refuse_unknown=True),
             ("InvalidClientTokenId", "The security token included in the request is invalid")),
            (self.directory(by_user, **inactive),
             ("InvalidClientTokenId", "The access key is inactive")),
            (self.directory(by_session, **session),
             {"user_name": "", "arn": "arn:aws:sts::000000000000:assumed-role/r/s",
              "access_key_id": SESSION_KEY}),
            (self.directory(by_session), invalid_session),
            (self.directory(asia_untokened, root=[SESSION_KEY, SECRET]), invalid_session),
            (self.directory(two_tokens, **session), MALFORMED),
            (self.directory(express_query, **session),
             ("InvalidClientTokenId", "General credentials are not directory sessions")),
            (self.directory(wrong_token, **session),
             ("InvalidClientTokenId", "Invalid session token")),
            (self.directory(by_directory, service="s3express", **directory),
             {"user_name": "carol", "arn": "arn:aws:sts::000000000000:assumed-role/r/s",
              "access_key_id": SESSION_KEY}),
            (self.directory(by_directory, service="s3", **directory),
             ("InvalidClientTokenId",
              "Directory credentials require the Express token and endpoint")),
            (self.directory(by_session, service="s3express", **directory),
             ("InvalidClientTokenId",
              "Directory credentials require the Express token and endpoint")),
            (self.directory(by_session, now=NOW + 3600, **session),
             ("ExpiredToken", "The security token included in the request is expired")),
        ]
        program = os.path.join(os.environ.get("QUORAVIN_BUILD_DIR", "../../build"), "drivers",
                               "sigv4_verify")
        text = "".join(json.dumps(line) + "\n" for line, _ in cases)
        done = subprocess.run([program], input=text.encode(), capture_output=True, timeout=60,
                              check=True)
        for (_, want), out in zip(cases, done.stdout.decode().splitlines()):
            result = json.loads(out)
            with self.subTest(want=want):
                if isinstance(want, tuple):
                    self.assertEqual((result.get("code"), result.get("message")), want)
                elif want == "anonymous":
                    self.assertEqual(result, {"ok": True, "identity": None})
                else:
                    self.assertEqual(result, {"ok": True, "identity": want})


def chunk_sign(key, timestamp, scope, previous, data):
    to_sign = "\n".join(["AWS4-HMAC-SHA256-PAYLOAD", timestamp, scope, previous,
                         hashlib.sha256(b"").hexdigest(), hashlib.sha256(data).hexdigest()])
    return hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()


def trailer_sign(key, timestamp, scope, previous, text):
    to_sign = "\n".join(["AWS4-HMAC-SHA256-TRAILER", timestamp, scope, previous,
                         hashlib.sha256(text).hexdigest()])
    return hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()


def signing_key(secret, date, region, service):
    key = ("AWS4" + secret).encode()
    for part in (date, region, service, "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    return key


DOC_SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"
DOC_SCOPE = "20130524/us-east-1/s3/aws4_request"
DOC_TIME = "20130524T000000Z"
DOC_NOW = 1369353600  # 2013-05-24T00:00:00Z


def doc_request(content_sha256, signed_headers, seed, extra_headers, body):
    headers = [["Host", "s3.amazonaws.com"], ["x-amz-date", DOC_TIME],
               ["x-amz-storage-class", "REDUCED_REDUNDANCY"],
               ["Content-Encoding", "aws-chunked"],
               ["x-amz-decoded-content-length", "66560"],
               ["x-amz-content-sha256", content_sha256]] + extra_headers
    headers.append(["Authorization",
                    "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/" + DOC_SCOPE +
                    ",SignedHeaders=" + signed_headers + ",Signature=" + seed])
    return {"op": "stream", "now": DOC_NOW, "secret": DOC_SECRET, "method": "PUT",
            "path": "/examplebucket/chunkObject.txt", "query": [], "headers": headers,
            "body_hex": body.hex()}


def framed(chunks, trailer=b""):
    out = b""
    for data, signature in chunks:
        out += b"%x;chunk-signature=%s\r\n" % (len(data), signature.encode()) + data
        if data:
            out += b"\r\n"
    out += b"\r\n" if not trailer else trailer + b"\r\n"
    return out


class StreamingChunks(unittest.TestCase):
    """The S3 documentation's worked examples: 65536 + 1024 bytes of "a", signed with the
    example key, first with chunk signatures only, then with a signed checksum trailer."""

    PAYLOAD = (b"a" * 65536, b"a" * 1024)

    def test_documented_chunk_signatures(self):
        seed = "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9"
        signatures = ["ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648",
                      "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497",
                      "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9"]
        key = signing_key(DOC_SECRET, "20130524", "us-east-1", "s3")
        # The published values are what an independent signer computes, too.
        previous = seed
        for data, expected in zip(self.PAYLOAD + (b"",), signatures):
            self.assertEqual(chunk_sign(key, DOC_TIME, DOC_SCOPE, previous, data), expected)
            previous = expected
        body = framed(list(zip(self.PAYLOAD + (b"",), signatures)))
        signed = ("content-encoding;content-length;host;x-amz-content-sha256;x-amz-date;"
                  "x-amz-decoded-content-length;x-amz-storage-class")

        def request(chunk_signatures, seed_signature=seed):
            return doc_request("STREAMING-AWS4-HMAC-SHA256-PAYLOAD", signed, seed_signature,
                               [["Content-Length", "66824"]],
                               framed(list(zip(self.PAYLOAD + (b"",), chunk_signatures))))
        self.assertEqual(len(body), 66824)
        second_wrong = [signatures[0], flip_hex(signatures[1]), signatures[2]]
        # Chained: the second chunk's signature does not verify against the seed.
        reordered = [signatures[1], signatures[0], signatures[2]]
        short = [signatures[0][:63], signatures[1], signatures[2]]
        final_unsigned_hash = [signatures[0], signatures[1], chunk_sign(
            key, DOC_TIME, DOC_SCOPE, signatures[1], b"x")]
        chunk_mismatch = ("SignatureDoesNotMatch", "Streaming chunk signature does not match")
        cases = [
            (request(signatures), OK),
            (request(second_wrong), chunk_mismatch),
            (request(reordered), chunk_mismatch),
            (request(short), MALFORMED),
            (request(final_unsigned_hash), chunk_mismatch),
            (request(signatures, flip_hex(seed)), MISMATCH),
        ]
        self.assertEqual(driver([line for line, _ in cases]), [want for _, want in cases])

    def test_documented_signed_trailer(self):
        seed = "106e2a8a18243abcf37539882f36619c00e2dfc72633413f02d3b74544bfeb8e"
        signatures = ["b474d8862b1487a5145d686f57f013e54db672cee1c953b3010fb58501ef5aa2",
                      "1c1344b170168f8e65b41376b44b20fe354e373826ccbbe2c1d40a8cae51e5c7",
                      "2ca2aba2005185cf7159c6277faf83795951dd77a3a99e6e65d5c9f85863f992"]
        trailer_signature = "d81f82fc3505edab99d459891051a732e8730629a2e4a59689829ca17fe2e435"
        key = signing_key(DOC_SECRET, "20130524", "us-east-1", "s3")
        previous = seed
        for data, expected in zip(self.PAYLOAD + (b"",), signatures):
            self.assertEqual(chunk_sign(key, DOC_TIME, DOC_SCOPE, previous, data), expected)
            previous = expected
        self.assertEqual(trailer_sign(key, DOC_TIME, DOC_SCOPE, previous,
                                      b"x-amz-checksum-crc32c:sOO8/Q==\n"), trailer_signature)

        def body(trailer_value, signature=trailer_signature):
            trailer = b"x-amz-checksum-crc32c:" + trailer_value + b"\r\n"
            trailer += b"x-amz-trailer-signature:" + signature.encode() + b"\r\n"
            return framed(list(zip(self.PAYLOAD + (b"",), signatures)), trailer)

        def chain(payload):
            line = doc_request("STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER",
                               "host;x-amz-content-sha256;x-amz-date", seed,
                               [["x-amz-trailer", "x-amz-checksum-crc32c"]], payload)
            line["op"] = "chain"
            return line
        trailer_mismatch = ("SignatureDoesNotMatch", "Streaming trailer signature does not match")
        cases = [
            (chain(body(b"sOO8/Q==")), OK),
            (chain(body(b"sOO8/Q=x")), trailer_mismatch),
            (chain(body(b"sOO8/Q==", trailer_signature[:63])), MALFORMED),
        ]
        self.assertEqual(driver([line for line, _ in cases]), [want for _, want in cases])

    def test_chained_trailer_from_independent_signer(self):
        """Signs a whole streaming request here (botocore has no chunk signer) and checks the
        chain end to end: seed from the header signature, chunks, then sorted trailers."""
        date, scope = "20260314", "20260314/us-east-1/s3/aws4_request"
        timestamp = FROZEN.strftime("%Y%m%dT%H%M%SZ")
        key = signing_key(SECRET, date, "us-east-1", "s3")

        def request(trailers, tamper=None):
            line = sign(claiming_payload("STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER"), "s3",
                        "PUT", "https://b.s3.amazonaws.com/k",
                        {"X-Amz-Trailer": "x-amz-checksum-sha256,x-amz-meta-z",
                         "X-Amz-Decoded-Content-Length": "11"})
            previous = authorization_value(line, "Signature")
            chunks = []
            for data in (b"hello ", b"world", b""):
                previous = chunk_sign(key, timestamp, scope, previous, data)
                chunks.append((data, previous))
            canonical = b"".join(b"%s:%s\n" % (n, v) for n, v in sorted(trailers))
            signature = trailer_sign(key, timestamp, scope, previous, canonical)
            if tamper == "trailer value":
                trailers = [(n, v + b"x") for n, v in trailers]
            if tamper == "trailer signature":
                signature = flip_hex(signature)
            text = b"".join(b"%s:%s\r\n" % (n, v) for n, v in trailers)
            text += b"x-amz-trailer-signature:" + signature.encode() + b"\r\n"
            line["op"] = "stream"
            line["body_hex"] = framed(chunks, text).hex()
            return line

        trailers = [(b"x-amz-meta-z", b"last"), (b"x-amz-checksum-sha256", b"q1/3")]
        trailer_mismatch = ("SignatureDoesNotMatch", "Streaming trailer signature does not match")
        cases = [
            (request(trailers), OK),
            (request(list(reversed(trailers))), OK),
            (request(trailers, "trailer value"), trailer_mismatch),
            (request(trailers, "trailer signature"), trailer_mismatch),
        ]
        self.assertEqual(driver([line for line, _ in cases]), [want for _, want in cases])


class BrowserPost(unittest.TestCase):
    POLICY = "eyJleHBpcmF0aW9uIjogIjIwMjYtMDMtMTVUMDA6MDA6MDBaIiwgImNvbmRpdGlvbnMiOiBbXX0="

    def fields(self, **change):
        date = change.pop("date", "20260314T150926Z")
        credential = change.pop("credential", f"{KEY}/{date[:8]}/us-east-1/s3/aws4_request")
        signed_text = change.pop("signed_text", self.POLICY)
        key = signing_key(SECRET, credential.split("/")[1], "us-east-1", "s3")
        fields = {"x-amz-credential": credential, "x-amz-algorithm": "AWS4-HMAC-SHA256",
                  "x-amz-date": date, "policy": self.POLICY,
                  "x-amz-signature": hmac.new(key, signed_text.encode(),
                                              hashlib.sha256).hexdigest()}
        fields.update(change)
        return {"op": "post", "now": NOW, "secret": SECRET, "fields": fields}

    def test_post_policy(self):
        import base64
        expired = ("RequestExpired", "POST signing credentials have expired")
        week_ago = datetime.datetime.fromtimestamp(NOW - 604800, datetime.timezone.utc)
        older = datetime.datetime.fromtimestamp(NOW - 604801, datetime.timezone.utc)
        future = datetime.datetime.fromtimestamp(NOW + 900, datetime.timezone.utc)
        too_far = datetime.datetime.fromtimestamp(NOW + 901, datetime.timezone.utc)
        stamp = "%Y%m%dT%H%M%SZ"
        cases = [
            (self.fields(), OK),
            (self.fields(date=week_ago.strftime(stamp)), OK),
            (self.fields(date=older.strftime(stamp)), expired),
            (self.fields(date=future.strftime(stamp)), OK),
            (self.fields(date=too_far.strftime(stamp)), expired),
            (self.fields(credential=f"{KEY}/20260314/us-east-1/s3express/aws4_request"),
             MALFORMED),
            (self.fields(credential=f"{KEY}/20260314/us-east-1/s3"), MALFORMED),
            (self.fields(signed_text=base64.b64decode(self.POLICY).decode()),
             ("SignatureDoesNotMatch", "POST policy signature does not match")),
            (self.fields(policy=self.POLICY[:-1] + "x"),
             ("SignatureDoesNotMatch", "POST policy signature does not match")),
        ]
        self.assertEqual(driver([line for line, _ in cases]), [want for _, want in cases])


if __name__ == "__main__":
    unittest.main()
