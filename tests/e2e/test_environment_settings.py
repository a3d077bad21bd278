"""The settings the server takes from its environment: each wrong value refuses the start with
its own text before anything after it is built, and the shipped configuration starts."""

import json
import os
import re
import subprocess
import unittest

from harness import SOURCE_DIR, Server, free_port

SETTINGS = ("NO_DEFAULTS", "QUORAVIN_METRIC_RETENTION_DAYS", "QUORAVIN_TLS_LISTEN",
            "QUORAVIN_ROUTE53_METRICS", "QUORAVIN_SES_VERIFY_IDENTITIES", "QUORAVIN_ENDPOINT_URL")
NOT_UNICODE = b"\xff\xfe"

RETENTION = "QUORAVIN_METRIC_RETENTION_DAYS must be a whole number from 1 to 455"
NOT_IP = "QUORAVIN_TLS_LISTEN must be an IP socket address (127.0.0.1:4443)"
TLS_PORT = "QUORAVIN_TLS_LISTEN must be an address whose port is neither 0 nor the port of listen"
SPELLING = "QUORAVIN_ROUTE53_METRICS must be true or false"
LOOKUPS = "QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND must be a whole number from 1 to 4294967295"
SES_SPELLING = "QUORAVIN_SES_VERIFY_IDENTITIES must be true or false"
US_EAST = ("Route 53 metric export requires us-east-1 enabled; enable it or set "
           "QUORAVIN_ROUTE53_METRICS=false")


def shipped_regions():
    with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
        return json.load(shipped)["regions"]


class EnvironmentSettingsTest(unittest.TestCase):
    def server(self, env, config=None, port=0):
        """A server set up with only the given settings from this list in its environment."""
        server = Server(config=config, port=port)
        self.addCleanup(server.close)
        for name in SETTINGS:
            server.env.pop(name, None)
        server.env.update(env)
        return server

    def refusal(self, env, config=None):
        """Runs the server to its end; returns its standard error after checking that it refused
        to start without listening and left no pid file behind. "{port}" in a text value stands
        for the server's HTTP port, which is then one known in advance."""
        named = any(isinstance(value, str) and "{port}" in value for value in env.values())
        server = self.server({}, config, port=free_port() if named else 0)
        server.env.update({name: value.format(port=server.port) if isinstance(value, str) else value
                           for name, value in env.items()})
        done = subprocess.run([server.executable], env=server.env, cwd=server.root,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertNotIn(b"quoravin listening on", done.stdout)
        self.assertFalse(os.path.exists(os.path.join(server.data_dir, "quoravin.pid")))
        return done.stderr.decode()

    def test_each_wrong_value_refuses_the_start_with_its_text(self):
        cases = [
            ({"NO_DEFAULTS": "yes"}, "NO_DEFAULTS must be 'true' or 'false', got 'yes'"),
            ({"NO_DEFAULTS": "True"}, "NO_DEFAULTS must be 'true' or 'false', got 'True'"),
            ({"NO_DEFAULTS": ""}, "NO_DEFAULTS must be 'true' or 'false', got ''"),
            ({"NO_DEFAULTS": NOT_UNICODE},
             "NO_DEFAULTS must be 'true' or 'false', got a non-Unicode value"),
            ({"QUORAVIN_METRIC_RETENTION_DAYS": "-1"}, RETENTION),
            ({"QUORAVIN_METRIC_RETENTION_DAYS": ""}, RETENTION),
            ({"QUORAVIN_METRIC_RETENTION_DAYS": "7 "}, RETENTION),
            ({"QUORAVIN_METRIC_RETENTION_DAYS": "4294967296"}, RETENTION),
            ({"QUORAVIN_TLS_LISTEN": "localhost:8443"}, NOT_IP),
            ({"QUORAVIN_TLS_LISTEN": "127.0.0.1:0"}, TLS_PORT),
            ({"QUORAVIN_TLS_LISTEN": "127.0.0.1:{port}"}, TLS_PORT),
            ({"QUORAVIN_TLS_LISTEN": NOT_UNICODE}, NOT_IP),
            ({"QUORAVIN_ROUTE53_METRICS": "TRUE"}, SPELLING),
            ({"QUORAVIN_ROUTE53_METRICS": "1"}, SPELLING),
            ({"QUORAVIN_ROUTE53_METRICS": ""}, SPELLING),
            ({"QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND": "0"}, LOOKUPS),
            ({"QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND": "-1"}, LOOKUPS),
            ({"QUORAVIN_SES_VERIFY_IDENTITIES": "yes"}, SES_SPELLING),
            ({"QUORAVIN_SES_VERIFY_IDENTITIES": "TRUE"}, SES_SPELLING),
            ({"QUORAVIN_SES_VERIFY_IDENTITIES": "1"}, SES_SPELLING),
            ({"QUORAVIN_SES_VERIFY_IDENTITIES": ""}, SES_SPELLING),
            ({"QUORAVIN_SES_VERIFY_IDENTITIES": NOT_UNICODE}, SES_SPELLING),
        ]
        for env, text in cases:
            with self.subTest(env=env):
                self.assertEqual(self.refusal(env), f"quoravin: {text}\n")

    def test_every_refused_setting_names_itself_and_what_it_takes(self):
        positive = "a whole number from 1 to 1099511627776"
        hold = "a whole number from 0 to 1099511627776"
        numbers = {
            "QUORAVIN_METRIC_RETENTION_DAYS": ("0", "a whole number from 1 to 455"),
            "QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND": ("0", "a whole number from 1 to 4294967295"),
            "QUORAVIN_LOGS_MAX_BYTES": ("268435457", "a whole number from 1 to 268435456"),
            "QUORAVIN_ECS_DEFINITIONS_MAX_BYTES": ("0", positive),
            "QUORAVIN_SES_MAILBOX_BYTES": ("-1", positive),
            "QUORAVIN_APIGATEWAY_TEMPLATE_BYTES": ("1 MiB", positive),
            "QUORAVIN_APIGATEWAY_ACCOUNT_TEMPLATE_BYTES": ("64M", positive),
            "QUORAVIN_APIGATEWAY_DEPLOYMENTS": ("0", positive),
            "QUORAVIN_APIGATEWAY_DEPLOYMENT_BYTES": ("-5", positive),
            "QUORAVIN_HTTP_MAX_CONNECTIONS": ("0", positive),
            "QUORAVIN_HTTP_HEAD_TIMEOUT_MS": ("30s", positive),
            "QUORAVIN_HTTP_BODY_GRACE_MS": ("", positive),
            "QUORAVIN_HTTP_MIN_BODY_RATE": ("0", positive),
            "QUORAVIN_HTTP2_MAX_STREAMS": ("0", positive),
            "QUORAVIN_BODY_MEMORY_LIMIT": ("1099511627777", positive),
            "QUORAVIN_HTTP_SLOW_RATE": ("0", positive),
            "QUORAVIN_BODY_MEMORY_MIN_RATE": ("0", positive),
            "QUORAVIN_S3_TRANSFER_MIN_RATE": ("0", positive),
            "QUORAVIN_FLOW_GRACE_MS": ("0", positive),
            "QUORAVIN_FLOW_WINDOW_MS": ("0", positive),
            "QUORAVIN_SMTP_IDLE_TIMEOUT_MS": ("0", positive),
            "QUORAVIN_LOAD_PAUSE_MS": ("-1", hold),
            "QUORAVIN_S3_CHECK_PAUSE_MS": ("x", hold),
            "QUORAVIN_S3_REPORT_RECEIPT_PAUSE_MS": ("x", hold),
        }
        # Every setting whose default is a number is tried: a new one is refused the same way.
        with open(os.path.join(SOURCE_DIR, "README.md")) as readme:
            rows = [line.split("|") for line in readme if line.startswith("| `QUORAVIN_")]
        numeric = {name for cells in rows if re.match(r"\s*\d", cells[2])
                   for name in re.findall(r"`(QUORAVIN_[A-Z0-9_]+)`", cells[1])}
        self.assertEqual(numeric - set(numbers), set())
        secrets = ("QUORAVIN_IAM_ROOT_ACCESS_KEY_ID and QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY must "
                   "be set together, each to a non-empty UTF-8 text")
        cases = [({name: value}, f"{name} must be {accepted}")
                 for name, (value, accepted) in numbers.items()]
        cases += [
            ({"QUORAVIN_ROUTE53_METRICS": "on"}, SPELLING),
            ({"QUORAVIN_TLS_LISTEN": "localhost:8443"}, NOT_IP),
            ({"QUORAVIN_SMTP_REGION": "mars-1"},
             "QUORAVIN_SMTP_REGION must be one of the regions served (us-east-1, us-west-2 or "
             "eu-west-1)"),
            # Neither value is shown: one of them is a secret.
            ({"QUORAVIN_IAM_ROOT_ACCESS_KEY_ID": "AKIAEXAMPLE",
              "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY": ""}, secrets),
            ({"QUORAVIN_IAM_ROOT_ACCESS_KEY_ID": "",
              "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY": "not-to-be-shown"}, secrets),
        ]
        for env, text in cases:
            with self.subTest(env=env):
                # SMTP's idle limit is read only with SMTP on.
                if "QUORAVIN_SMTP_IDLE_TIMEOUT_MS" in env:
                    env = {**env, "QUORAVIN_SMTP_LISTEN": "127.0.0.1:0"}
                self.assertEqual(self.refusal(env), f"quoravin: {text}\n")

    def test_route53_export_needs_us_east_1_unless_switched_off(self):
        elsewhere = {"regions": ["eu-west-1", "us-west-2"],
                     "observability": {"history_region": "eu-west-1"}}
        # The default network needs us-east-1 too, and would refuse first.
        skip = {"NO_DEFAULTS": "true"}
        self.assertEqual(self.refusal(skip, elsewhere), f"quoravin: {US_EAST}\n")
        self.assertEqual(self.refusal({**skip, "QUORAVIN_ROUTE53_METRICS": "true"}, elsewhere),
                         f"quoravin: {US_EAST}\n")
        server = self.server({**skip, "QUORAVIN_ROUTE53_METRICS": "false"}, elsewhere)
        server.start()
        self.assertEqual(server.stop(), 0)

    def test_earlier_settings_are_judged_first(self):
        # The order of the start: retention, default network, TLS, Route 53 export.
        wrong = {"QUORAVIN_METRIC_RETENTION_DAYS": "x", "NO_DEFAULTS": "x",
                 "QUORAVIN_TLS_LISTEN": "x", "QUORAVIN_ROUTE53_METRICS": "x"}
        for settled, text in [
            ((), RETENTION),
            (("QUORAVIN_METRIC_RETENTION_DAYS",), "NO_DEFAULTS must be 'true' or 'false', got 'x'"),
            (("QUORAVIN_METRIC_RETENTION_DAYS", "NO_DEFAULTS"), NOT_IP),
            (("QUORAVIN_METRIC_RETENTION_DAYS", "NO_DEFAULTS", "QUORAVIN_TLS_LISTEN"), SPELLING),
        ]:
            with self.subTest(settled=settled):
                env = {name: value for name, value in wrong.items() if name not in settled}
                self.assertEqual(self.refusal(env), f"quoravin: {text}\n")

    def test_shipped_configuration_and_accepted_values_start(self):
        for env in [
            {},
            {"NO_DEFAULTS": "true", "QUORAVIN_METRIC_RETENTION_DAYS": "+7",
             "QUORAVIN_ROUTE53_METRICS": "true", "QUORAVIN_TLS_LISTEN": "",
             "QUORAVIN_SES_VERIFY_IDENTITIES": "true", "QUORAVIN_ENDPOINT_URL": "not checked"},
            {"NO_DEFAULTS": "false", "QUORAVIN_METRIC_RETENTION_DAYS": "455",
             "QUORAVIN_ROUTE53_METRICS": "false"},
            # The test hooks' documented default, 0, may be set too.
            {"QUORAVIN_LOAD_PAUSE_MS": "0", "QUORAVIN_S3_CHECK_PAUSE_MS": "0",
             "QUORAVIN_S3_REPORT_RECEIPT_PAUSE_MS": "0"},
            {"QUORAVIN_METRIC_RETENTION_DAYS": NOT_UNICODE, "QUORAVIN_ENDPOINT_URL": NOT_UNICODE,
             "QUORAVIN_SES_VERIFY_IDENTITIES": "false"},
        ]:
            with self.subTest(env=env):
                server = self.server(env, {"regions": shipped_regions()})
                server.start()
                self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()
