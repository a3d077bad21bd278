"""Every refusal made before a call reaches its operation is written in the protocol of the
service it addresses, so that the service's own client reads it: a region the server does not
serve, a credential scope cut short, a signature that does not match, a request signed too long
ago, a key the server never issued, a caller without rights, an operation the service does not
serve and a body over the service's limit. Each case is sent by the service's botocore client
(the last three by hand where the client cannot make them) and read back by that client's own
parser, over every service the server registers. S3 answers with its own codes, as S3 does."""

import datetime
import os
import re
import socket
import unittest
import urllib.error
import urllib.request
from unittest import mock

import botocore.auth
import botocore.config
import botocore.exceptions
import botocore.parsers

from harness import REGIONS, SOURCE_DIR, session
from test_authorization import EnforcedServer

# The botocore client, a call that needs no resource, and its arguments, of each service as the
# server registers it (docs/architecture.md, "Registrations").
CALLS = {
    "iam": ("iam", "list_users", {}),
    "s3vectors": ("s3vectors", "list_vector_buckets", {}),
    "monitoring": ("cloudwatch", "list_metrics", {}),
    "sqs": ("sqs", "list_queues", {}),
    "ec2": ("ec2", "describe_vpcs", {}),
    "elasticfilesystem": ("efs", "describe_file_systems", {}),
    "kms": ("kms", "list_keys", {}),
    "s3": ("s3", "list_buckets", {}),
    "s3files": ("s3files", "list_file_systems", {}),
    "s3tables": ("s3tables", "list_table_buckets", {}),
    "apigateway": ("apigateway", "get_rest_apis", {}),
    "kinesis": ("kinesis", "list_streams", {}),
    "dynamodb": ("dynamodb", "list_tables", {}),
    "ecr": ("ecr", "describe_repositories", {}),
    "elasticloadbalancing": ("elbv2", "describe_load_balancers", {}),
    "ecs": ("ecs", "list_clusters", {}),
    "lambda": ("lambda", "list_functions", {}),
    "s3control": ("s3control", "list_access_points", {"AccountId": "000000000000"}),
    "s3-outposts": ("s3outposts", "list_endpoints", {}),
    "sns": ("sns", "list_topics", {}),
    "states": ("stepfunctions", "list_state_machines", {}),
    "cloudtrail": ("cloudtrail", "lookup_events", {}),
    "sts": ("sts", "get_caller_identity", {}),
    "logs": ("logs", "describe_log_groups", {}),
    "events": ("events", "list_rules", {}),
    "secretsmanager": ("secretsmanager", "list_secrets", {}),
    "ssm": ("ssm", "describe_parameters", {}),
    "rds": ("rds", "describe_db_instances", {}),
    "route53": ("route53", "list_hosted_zones", {}),
    "route53domains": ("route53domains", "list_domains", {}),
    "ses": ("ses", "list_identities", {}),
    "acm": ("acm", "list_certificates", {}),
}
# Registered services this table leaves out, and why.
LEFT_OUT = {
    # Their calls carry the application's own traffic, answered as its API or balancer answers.
    "execute-api": "the data plane of a deployed API",
    "alb": "the data plane of a load balancer",
    # Signed only with the session credentials of CreateSession, whose refusals are S3's.
    "s3express": "a directory bucket's session calls",
    # A second name of ECR's API, whose calls the "ecr" row covers.
    "api.ecr": "ECR's API under its other host",
    # Data-plane calls an Object Lambda function makes back to the server.
    "s3-object-lambda": "an Object Lambda function's own reply",
}
# The services that live in one region, whatever the scope names.
GLOBAL = {"route53", "route53domains"}
S3_FAMILY = {"s3", "s3control"}
# The content type each protocol's errors come in.
CONTENT_TYPES = {
    "rest-xml": ("application/xml", "text/xml"),
    "query": ("text/xml",),
    "ec2": ("text/xml",),
    "json": ("application/json", "application/x-amz-json-1.0", "application/x-amz-json-1.1"),
    "rest-json": ("application/json",),
    "smithy-rpc-v2-cbor": ("application/cbor",),
}


def registered():
    """The names the server registers its served services under."""
    with open(os.path.join(SOURCE_DIR, "docs", "architecture.md")) as page:
        text = page.read()
    names = re.findall(r"^\| `([^`]+)` \| `routes::", text, re.MULTILINE)
    assert names, "no registrations found in docs/architecture.md"
    return names


def text(value):
    return value.decode() if isinstance(value, bytes) else value


def cut_credential(request, **_):
    """The credential scope without its terminator: four components instead of five."""
    authorization = text(request.headers["Authorization"])
    del request.headers["Authorization"]
    request.headers["Authorization"] = authorization.replace("/aws4_request", "", 1)


def spoil_signature(request, **_):
    authorization = text(request.headers["Authorization"])
    del request.headers["Authorization"]
    last = authorization[-1]
    request.headers["Authorization"] = authorization[:-1] + ("0" if last != "0" else "1")


class Captured(Exception):
    """Stops a call before it is sent, with the request it would have sent."""

    def __init__(self, request):
        super().__init__("captured")
        self.request = request


def capture(request, **_):
    raise Captured(request)


class RefusalShapesTest(EnforcedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.start_server("all")

    def client(self, service, caller=None, region=REGIONS[0], key=None):
        name, _, _ = CALLS[service]
        if key:
            credentials = {"aws_access_key_id": key, "aws_secret_access_key": key}
        elif caller:
            credentials = {"aws_access_key_id": caller["key"],
                           "aws_secret_access_key": caller["secret"]}
        else:
            credentials = {"aws_access_key_id": self.server.access_key,
                           "aws_secret_access_key": self.server.secret_key}
        # S3 Control names the account in the host: the server is its proxy.
        config = botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                        s3={"addressing_style": "path"},
                                        proxies={"http": self.server.endpoint})
        return session().client(name, region_name=region, endpoint_url=self.server.endpoint,
                                config=config, **credentials)

    def first_answer(self, client, service, before_send=None, before_sign=None):
        """(status, content type, error code as the client parsed it) of the first answer the
        call got (S3's clients follow a region's refusal to the region it names)."""
        _, operation, arguments = CALLS[service]
        answers = []

        def received(response_dict=None, parsed_response=None, **_):
            if response_dict is not None and not answers:
                answers.append((response_dict["status_code"],
                                response_dict["headers"].get("content-type", ""),
                                (parsed_response or {}).get("Error", {}).get("Code")))

        client.meta.events.register("response-received", received)
        if before_send:
            client.meta.events.register("before-send", before_send)
        if before_sign:
            client.meta.events.register("before-sign", before_sign)
        try:
            getattr(client, operation)(**arguments)
        except botocore.exceptions.ClientError:
            pass
        self.assertTrue(answers, f"{service}: no answer")
        return answers[0]

    def protocol(self, service):
        """The protocol the service's client speaks (CloudWatch's picks one of several)."""
        model = self.client(service).meta.service_model
        return getattr(model, "resolved_protocol", None) or model.protocol

    def check(self, service, answer, status, code):
        got_status, content_type, got_code = answer
        self.assertEqual((got_status, got_code), (status, code), service)
        expected = CONTENT_TYPES[self.protocol(service)]
        self.assertTrue(content_type.startswith(expected), f"{service}: {content_type}")

    def test_every_registered_service_is_in_the_table(self):
        for name in registered():
            with self.subTest(service=name):
                self.assertTrue(name in CALLS or name in LEFT_OUT,
                                f"{name} is registered: give it a row of CALLS")

    def test_refusals_before_the_operation_are_in_the_services_protocol(self):
        signature_mismatch = {"dynamodb": (400, "InvalidSignatureException"),
                              "kms": (400, "InvalidSignatureException")}
        # EC2 sends every refusal but a denied decision with 400.
        ec2 = {"ec2"}
        denied = {"sns": "AuthorizationError", "sqs": "AccessDenied", "iam": "AccessDenied",
                  "rds": "AccessDenied", "ec2": "UnauthorizedOperation",
                  "elasticloadbalancing": "AccessDenied", "sts": None, "ses": "AccessDenied",
                  "monitoring": "AccessDenied"}
        for service in CALLS:
            s3 = service in S3_FAMILY
            query = self.protocol(service) in ("query", "ec2", "rest-xml")
            signing = 400 if service in ec2 else 403
            cases = [
                ("credential cut short", lambda: self.first_answer(
                    self.client(service), service, before_send=cut_credential),
                 (400, "AuthorizationHeaderMalformed") if s3 else (signing, "IncompleteSignature")),
                ("signature spoiled", lambda: self.first_answer(
                    self.client(service), service, before_send=spoil_signature),
                 signature_mismatch.get(service, (signing, "SignatureDoesNotMatch"))),
                ("key never issued", lambda: self.first_answer(
                    self.client(service, key="test"), service),
                 (signing, "InvalidClientTokenId")),
                ("signed an hour ago", lambda: self.signed_late(service),
                 (signing, "RequestExpired")),
            ]
            if service not in GLOBAL:
                cases.append(("region not served", lambda: self.first_answer(
                    self.client(service, region="mars-1"), service),
                    (400, "AuthorizationHeaderMalformed" if s3 else "InvalidRegion")))
            if service != "sts":
                code = denied.get(service, "AccessDenied" if s3 or query
                                  else "AccessDeniedException")
                cases.append(("caller without rights", lambda: self.first_answer(
                    self.client(service, self.alice), service), (403, code)))
            for name, send, (status, code) in cases:
                with self.subTest(service=service, case=name):
                    self.check(service, send(), status, code)

    def signed_late(self, service):
        late = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=1)
        with mock.patch.object(botocore.auth, "get_current_datetime", return_value=late):
            return self.first_answer(self.client(service), service)

    def test_unserved_operations_get_the_services_own_answer_before_any_decision(self):
        """Services that name the operation in the call itself: a name they do not serve is
        answered as unserved, to the root and to a caller without rights alike."""
        def rename(request, **_):
            target = request.headers.get("X-Amz-Target")
            if target:
                del request.headers["X-Amz-Target"]
                request.headers["X-Amz-Target"] = (text(target).rsplit(".", 1)[0] +
                                                   ".FrobnicateWidgets")
            elif isinstance(request.data, dict):
                request.data["Action"] = "FrobnicateWidgets"
        for service in CALLS:
            if self.protocol(service) not in ("json", "query", "ec2"):
                continue
            for caller in (None, self.alice):
                with self.subTest(service=service, root=caller is None):
                    status, _, code = self.first_answer(self.client(service, caller), service,
                                                        before_sign=rename)
                    self.assertEqual(status, 400, (service, code))
                    self.assertNotIn("AccessDenied", code or "")
                    self.assertNotIn(code, ("AuthorizationError", "UnauthorizedOperation"))

    def test_a_body_over_the_limit_is_refused_in_the_services_protocol(self):
        """Refused from its declared length before any of it is sent."""
        for service in CALLS:
            with self.subTest(service=service):
                client = self.client(service)
                _, operation, arguments = CALLS[service]
                client.meta.events.register("before-send", capture)
                with self.assertRaises(Captured) as caught:
                    getattr(client, operation)(**arguments)
                request = caught.exception.request
                status, headers, body = self.raw(request, 1 << 40)
                operation_model = client.meta.service_model.operation_model(
                    client.meta.method_to_api_mapping[operation])
                parser = botocore.parsers.create_parser(self.protocol(service))
                parsed = parser.parse({"status_code": status, "headers": headers, "body": body},
                                      operation_model.output_shape)
                self.assertEqual((status, parsed.get("Error", {}).get("Code")),
                                 (400 if service == "ec2" else 413, "EntityTooLarge"),
                                 (service, body[:300]))

    def test_signature_version_2_is_refused_as_s3_refuses_it(self):
        """boto3 presigns with version 2 at a custom endpoint unless told "s3v4"; S3 answers that,
        and a header signed with version 2, with InvalidRequest, never a bare AccessDenied."""
        s3 = self.client("s3")
        s3.create_bucket(Bucket="version-two")
        s3.put_object(Bucket="version-two", Key="k", Body=b"body")
        message = ("The authorization mechanism you have provided is not supported. "
                   "Please use AWS4-HMAC-SHA256.")
        plain = session().client("s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
                                 aws_access_key_id=self.server.access_key,
                                 aws_secret_access_key=self.server.secret_key)
        url = plain.generate_presigned_url("get_object", Params={"Bucket": "version-two",
                                                                 "Key": "k"})
        self.assertIn("AWSAccessKeyId=", url)
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(url, timeout=10)
        body = refused.exception.read().decode()
        self.assertEqual(refused.exception.code, 400, body)
        self.assertIn("<Code>InvalidRequest</Code>", body)
        self.assertIn(f"<Message>{message}</Message>", body)
        header_v2 = session().client(
            "s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key,
            config=botocore.config.Config(signature_version="s3", retries={"max_attempts": 1}))
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            header_v2.get_object(Bucket="version-two", Key="k")
        self.assertEqual((caught.exception.response["Error"]["Code"],
                          caught.exception.response["Error"]["Message"]),
                         ("InvalidRequest", message))
        # Signature version 4, as the S3 page shows it, reads the object.
        v4 = session().client(
            "s3", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=self.server.access_key,
            aws_secret_access_key=self.server.secret_key,
            config=botocore.config.Config(signature_version="s3v4"))
        url = v4.generate_presigned_url("get_object", Params={"Bucket": "version-two", "Key": "k"})
        with urllib.request.urlopen(url, timeout=10) as answer:
            self.assertEqual(answer.read(), b"body")

    def test_an_s3_client_signed_for_a_region_not_served_follows_the_region_named(self):
        """boto3 reads the Region of S3's refusal and signs again for it."""
        s3 = self.client("s3", region="mars-1")
        self.client("s3").create_bucket(Bucket="followed")
        s3.put_object(Bucket="followed", Key="k", Body=b"there")
        self.assertEqual(self.client("s3").get_object(Bucket="followed", Key="k")["Body"].read(),
                         b"there")

    def raw(self, request, length):
        """Sends the head of `request` declaring a body of `length` bytes and reads the answer."""
        url = request.url.split("://", 1)[1]
        target = "/" + url.split("/", 1)[1] if "/" in url else "/"
        lines = [f"{request.method} {target} HTTP/1.1"]
        for name, value in request.headers.items():
            if name.lower() in ("content-length", "transfer-encoding"):
                continue
            lines.append(f"{name}: {value.decode() if isinstance(value, bytes) else value}")
        lines.append(f"Content-Length: {length}")
        if not any(line.lower().startswith("host:") for line in lines):
            lines.append(f"Host: 127.0.0.1:{self.server.port}")
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as sock:
            sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            status = int(head.split(b" ", 2)[1])
            headers = {}
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.decode().partition(":")
                headers[name.strip().lower()] = value.strip()
            want = int(headers.get("content-length", "0"))
            while len(body) < want:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                body += chunk
        return status, headers, body


if __name__ == "__main__":
    unittest.main()
