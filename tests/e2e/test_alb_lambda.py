"""ELBv2 Lambda target groups end to end: the AWS CLI v1 makes a "lambda" group and registers a
function once its policy lets the group invoke it (`aws lambda add-permission --source-arn`);
curl, with the balancer's name in its Host header, then reaches the function on the stand-in
docker (tests/standins/docker.py), which sees the ALB event (a JSON body as text, a gzip one as
base64) and answers with its status, headers and body; malformed replies are 502; the function's
health probes carry "ELB-HealthChecker/2.0"."""
import base64
import gzip
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from elbv2_calls import DEFAULT_NETWORK, Elbv2Calls
from harness import ACCOUNT_ID, REGIONS, Server, appended_lines, error_of, poll, start_on_free_port
from iam_cli import aws_cli
from test_elbv2_tls import STANDIN as ACM_STANDIN, issue
from test_lambda_invoke import CONFIG, ROLE, RUNTIMES, STANDIN, Engine

REGION = REGIONS[0]
HANDLERS = '''
import base64, json, os, time

def alb(event, context):
    path = event["path"]
    if path == "/slow-probe":
        time.sleep(3)
        return {"statusCode": 200, "isBase64Encoded": False}
    if path == "/probe":
        with open(os.environ["PROBES"], "ab", buffering=0) as out:  # one write of the line
            out.write((json.dumps({"method": event["httpMethod"],
                                   "agent": event["headers"].get("user-agent")}) + "\\n").encode())
        return {"statusCode": 200, "isBase64Encoded": False}
    if path == "/bad/no-flag":
        return {"statusCode": 200, "body": "x"}
    if path == "/bad/float":
        return {"statusCode": 200.0, "isBase64Encoded": False}
    if path == "/bad/crlf":
        return {"statusCode": 200, "isBase64Encoded": False,
                "headers": {"X-A": "a\\r\\nSet-Cookie: b=c"}}
    if path == "/binary":
        return {"statusCode": 200, "isBase64Encoded": True,
                "body": base64.b64encode(b"\\x00\\xff").decode()}
    return {"statusCode": 201, "isBase64Encoded": False, "body": json.dumps(event),
            "headers": {"Content-Type": "application/json", "X-Fn": "alb",
                        "Connection": "X-Dropped", "X-Dropped": "1"}}
'''


def archive():
    import io
    import zipfile
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("app.py", HANDLERS)
    return out.getvalue()


def curl(host, url, *extra):
    """(status, headers with lower-case names, body bytes) of one curl request with that Host."""
    with tempfile.TemporaryDirectory() as work:
        heads, body = os.path.join(work, "heads"), os.path.join(work, "body")
        done = subprocess.run(["curl", "-s", "--max-time", "30", "-D", heads, "-o", body,
                               "-H", f"Host: {host}", *extra, url],
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"curl failed ({done.returncode}): {done.stderr!r}")
        with open(heads, "rb") as source:
            lines = source.read().decode("latin-1").split("\r\n")
        with open(body, "rb") as source:
            content = source.read()
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return status, headers, content


LAMBDA_CONFIG = {"docker_binary": STANDIN, "lambda": {"runtimes": RUNTIMES}}


class FunctionsServer(unittest.TestCase):
    """One server for the class running functions on a stand-in engine of its own, with the
    functions "albfn" and "other" (handler `alb`, which notes its probes in `cls.probes`)."""

    @classmethod
    def start_server(cls):
        cls.server = Server(config=LAMBDA_CONFIG, env=dict(
            DEFAULT_NETWORK, DOCKER_STANDIN_STATE=cls.engine.state))
        cls.server.start()

    @classmethod
    def setUpClass(cls):
        if not shutil.which("curl"):
            raise unittest.SkipTest("curl is not installed")
        super().setUpClass()
        cls.engine = Engine()
        cls.work = tempfile.mkdtemp(prefix="alb-lambda-")
        cls.probes = os.path.join(cls.work, "probes.jsonl")
        try:
            cls.start_server()
            cls.lam = cls.server.client("lambda", **CONFIG)
            for name in ("albfn", "other"):
                cls.lam.create_function(
                    FunctionName=name, Runtime="python3.11", Handler="app.alb", Role=ROLE,
                    Code={"ZipFile": archive()}, Timeout=10,
                    Environment={"Variables": {"PROBES": cls.probes}})
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "server"):
            cls.server.close()
        cls.engine.close()
        shutil.rmtree(cls.work, ignore_errors=True)
        super().tearDownClass()

    def lambda_cli(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "lambda", *arguments)

    def function_arn(self, name):
        return f"arn:aws:lambda:{REGION}:{ACCOUNT_ID}:function:{name}"

    def permit(self, function, group, statement):
        self.lambda_cli("add-permission", "--function-name", function, "--statement-id",
                        statement, "--action", "lambda:InvokeFunction", "--principal",
                        "elasticloadbalancing.amazonaws.com", "--source-arn", group)


class AlbLambdaTest(Elbv2Calls, FunctionsServer):
    maxDiff = None

    def lambda_group(self, name, *checks):
        return self.cli("create-target-group", "--name", name, "--target-type", "lambda",
                        *checks)["TargetGroups"][0]["TargetGroupArn"]

    def serve(self, name, group):
        balancer = self.balancer(name)
        self.listener(balancer, {"TargetGroupArn": group})
        return f"{balancer['DNSName']}:{self.server.port}"

    def url(self, path):
        return f"http://127.0.0.1:{self.server.port}{path}"

    def test_registration_needs_the_function_policy_and_takes_one_function(self):
        group = self.lambda_group("fn-rules")
        target = f"Id={self.function_arn('albfn')}"
        refusal = self.cli_refusal("register-targets", "--target-group-arn", group,
                                   "--targets", target)
        self.assertEqual((refusal.code, refusal.message),
                         ("AccessDenied",
                          "Lambda policy does not allow this target group to invoke the function"))
        self.assertEqual(error_of(lambda: self.elb().register_targets(
            TargetGroupArn=group, Targets=[{"Id": self.function_arn("albfn")}]))[2], 403)
        # A grant for another group's ARN does not count.
        other_group = self.lambda_group("fn-other")
        self.permit("albfn", other_group, "elb-other")
        refusal = self.cli_refusal("register-targets", "--target-group-arn", group,
                                   "--targets", target)
        self.assertEqual(refusal.code, "AccessDenied")

        self.permit("albfn", group, "elb-rules")
        self.permit("other", group, "elb-rules")
        self.cli("register-targets", "--target-group-arn", group, "--targets", target)
        self.cli("register-targets", "--target-group-arn", group, "--targets", target)
        refusals = [
            (["--targets", f"Id={self.function_arn('other')}"],
             ("ValidationError", "A Lambda target group accepts one function")),
            (["--targets", f"Id={self.function_arn('albfn')},Port=80"],
             ("ValidationError", "Lambda targets accept only Id")),
            (["--targets", f"Id=arn:aws:lambda:us-west-2:{ACCOUNT_ID}:function:albfn"],
             ("ValidationError",
              "Lambda target must be a function ARN in the same account and region")),
            (["--targets", f"Id={self.function_arn('missing')}"],
             ("ValidationError", "Lambda target does not exist")),
        ]
        for arguments, expected in refusals:
            with self.subTest(arguments=arguments):
                refusal = self.cli_refusal("register-targets", "--target-group-arn", group,
                                           *arguments)
                self.assertEqual((refusal.code, refusal.message), expected)
        health = self.cli("describe-target-health", "--target-group-arn", group)
        self.assertEqual([(d["Target"]["Id"], d["TargetHealth"]["State"],
                           d["TargetHealth"]["Reason"])
                          for d in health["TargetHealthDescriptions"]],
                         [(self.function_arn("albfn"), "unavailable",
                           "Target.HealthCheckDisabled")])
        # A function deleted since can still be deregistered.
        gone = self.lambda_group("fn-gone")
        self.lam.create_function(FunctionName="brief", Runtime="python3.11", Handler="app.alb",
                                 Role=ROLE, Code={"ZipFile": archive()})
        self.permit("brief", gone, "elb-gone")
        self.cli("register-targets", "--target-group-arn", gone, "--targets",
                 f"Id={self.function_arn('brief')}")
        self.lam.delete_function(FunctionName="brief")
        self.cli("deregister-targets", "--target-group-arn", gone, "--targets",
                 f"Id={self.function_arn('brief')}")
        self.assertEqual(self.cli("describe-target-health", "--target-group-arn", gone)
                         ["TargetHealthDescriptions"], [])

    def test_requests_reach_the_function_and_its_replies_come_back(self):
        group = self.lambda_group("fn-web")
        self.permit("albfn", group, "elb-web")
        self.cli("register-targets", "--target-group-arn", group, "--targets",
                 f"Id={self.function_arn('albfn')}")
        host = self.serve("fn-web", group)

        status, headers, body = curl(host, self.url("/orders/7?a=1&b=x%20y&a=2"),
                                     "-H", "X-Quoravin-Secure-Transport: true")
        self.assertEqual((status, headers["content-type"], headers.get("x-fn")),
                         (201, "application/json", "alb"), (headers, body[:300]))
        self.assertNotIn("x-dropped", headers)
        event = json.loads(body)
        self.assertEqual(event["requestContext"], {"elb": {"targetGroupArn": group}})
        self.assertEqual((event["httpMethod"], event["path"], event["queryStringParameters"]),
                         ("GET", "/orders/7", {"a": "2", "b": "x y"}))
        self.assertEqual((event["body"], event["isBase64Encoded"]), ("", False))
        self.assertEqual(event["headers"]["host"], host)
        self.assertEqual(event["headers"]["x-forwarded-port"], str(self.server.port))
        self.assertEqual(event["headers"]["x-forwarded-proto"], "http")
        self.assertFalse([name for name in event["headers"] if name.startswith("x-quoravin-")])

        document = json.dumps({"order": 7, "note": "caf\u00e9"})
        _, _, body = curl(host, self.url("/orders"), "-X", "POST", "--data-binary", document,
                          "-H", "Content-Type: application/json; charset=utf-8")
        event = json.loads(body)
        self.assertEqual((event["httpMethod"], event["body"], event["isBase64Encoded"]),
                         ("POST", document, False))
        packed = gzip.compress(document.encode())
        packed_file = os.path.join(self.work, "body.gz")
        with open(packed_file, "wb") as out:
            out.write(packed)
        _, _, body = curl(host, self.url("/orders"), "--data-binary", f"@{packed_file}",
                          "-H", "Content-Type: application/json", "-H", "Content-Encoding: gzip")
        event = json.loads(body)
        self.assertEqual((event["body"], event["isBase64Encoded"]),
                         (base64.b64encode(packed).decode(), True))

        status, headers, body = curl(host, self.url("/binary"))
        self.assertEqual((status, headers["content-type"], body),
                         (200, "application/octet-stream", b"\x00\xff"))
        for path in ("/bad/no-flag", "/bad/float", "/bad/crlf"):
            with self.subTest(path=path):
                status, headers, body = curl(host, self.url(path))
                self.assertEqual((status, body), (502, b"ALB HTTP 502\n"))
                self.assertNotIn("set-cookie", headers)

    def test_probes_carry_the_health_checker_agent_and_make_the_function_healthy(self):
        group = self.lambda_group("fn-probed", "--health-check-enabled", "--health-check-path",
                                  "/probe", "--health-check-interval-seconds", "5",
                                  "--health-check-timeout-seconds", "2",
                                  "--healthy-threshold-count", "2")
        self.permit("albfn", group, "elb-probed")
        self.cli("register-targets", "--target-group-arn", group, "--targets",
                 f"Id={self.function_arn('albfn')}")
        host = self.serve("fn-probed", group)
        elb = self.elb()
        elb.get_waiter("target_in_service").wait(
            TargetGroupArn=group, Targets=[{"Id": self.function_arn("albfn")}],
            WaiterConfig={"Delay": 1, "MaxAttempts": 60})
        probes = appended_lines.json_lines(self.probes)  # later probes may be being noted
        self.assertGreaterEqual(len(probes), 2)
        self.assertEqual({(p["method"], p["agent"]) for p in probes},
                         {("GET", "ELB-HealthChecker/2.0")})
        status, _, body = curl(host, self.url("/hello"))
        self.assertEqual((status, json.loads(body)["path"]), (201, "/hello"))

    def test_a_function_slower_than_the_time_out_is_unhealthy(self):
        group = self.lambda_group("fn-slow", "--health-check-enabled", "--health-check-path",
                                  "/slow-probe", "--health-check-interval-seconds", "5",
                                  "--health-check-timeout-seconds", "2",
                                  "--unhealthy-threshold-count", "2")
        self.permit("other", group, "elb-slow")
        self.cli("register-targets", "--target-group-arn", group, "--targets",
                 f"Id={self.function_arn('other')}")

        def state():
            [described] = self.elb().describe_target_health(
                TargetGroupArn=group)["TargetHealthDescriptions"]
            health = described["TargetHealth"]
            return (health["State"], health.get("Reason"))
        self.assertEqual(state(), ("initial", "Elb.InitialHealthChecking"))
        poll(lambda: state() == ("unhealthy", "Target.Timeout"), deadline=40, interval=0.5)


class AlbLambdaHttpsTest(Elbv2Calls, FunctionsServer):
    """The same server with its TLS listener, the certificate (for "*.{region}.elb.localhost")
    from the certificate manager's stand-in."""

    @classmethod
    def start_server(cls):
        cls.certificate = issue(cls.work)
        make = lambda port: Server(config=LAMBDA_CONFIG, env=dict(
            DEFAULT_NETWORK, DOCKER_STANDIN_STATE=cls.engine.state,
            QUORAVIN_TLS_LISTEN=f"127.0.0.1:{port}", ACM_STANDIN_DIR=cls.work),
            executable=ACM_STANDIN)
        cls.server = start_on_free_port(make)
        cls.tls_port = cls.server.announced_port("HTTPS")

    def test_the_event_of_an_https_request_says_https(self):
        elb = self.elb()
        group = self.cli("create-target-group", "--name", "fn-tls", "--target-type",
                         "lambda")["TargetGroups"][0]["TargetGroupArn"]
        self.permit("albfn", group, "elb-tls")
        elb.register_targets(TargetGroupArn=group, Targets=[{"Id": self.function_arn("albfn")}])
        balancer = self.balancer("fn-tls")
        elb.create_listener(
            LoadBalancerArn=balancer["LoadBalancerArn"], Protocol="HTTPS", Port=self.tls_port,
            Certificates=[{"CertificateArn": self.certificate}],
            DefaultActions=[{"Type": "forward", "TargetGroupArn": group}])
        dns = balancer["DNSName"]
        authority = os.path.join(self.work, self.certificate.rsplit("/", 1)[1] + ".pem")
        done = subprocess.run(
            ["curl", "-s", "--max-time", "30", "--cacert", authority, "--resolve",
             f"{dns}:{self.tls_port}:127.0.0.1", f"https://{dns}:{self.tls_port}/secure"],
            capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        event = json.loads(done.stdout)
        self.assertEqual((event["path"], event["headers"]["x-forwarded-proto"],
                          event["headers"]["x-forwarded-port"]),
                         ("/secure", "https", str(self.tls_port)))


if __name__ == "__main__":
    unittest.main()
