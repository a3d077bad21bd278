"""The configuration file as start-up loads it: QUORAVIN_CONFIG names it, and every refusal is one
line naming the file, the key path and the position."""
import json
import os
import re
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("QUORAVIN_BUILD_DIR", "../../build")
SOURCE = os.environ.get("QUORAVIN_SOURCE_DIR", "../..")
DRIVER = os.path.join(BUILD, "drivers", "config_check")
SERVER = os.path.join(BUILD, "quoravin")
SHIPPED = os.path.join(SOURCE, "config", "quoravin.json")


REGION_FORM = ("an area (af, ap, ca, eu, il, me, mx, sa or us), a direction (central, east, north, "
               "northeast, northwest, south, southeast, southwest or west) and a number, joined by "
               "\"-\" (us-east-1)")


def shipped():
    with open(SHIPPED, encoding="utf-8") as f:
        return json.load(f)


class ConfigFile(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def run_with(self, content=None, name="bad.json", env_value=None, program=DRIVER):
        env = {k: v for k, v in os.environ.items() if k != "QUORAVIN_CONFIG"}
        if content is not None:
            data = content if isinstance(content, bytes) else content.encode("utf-8")
            with open(os.path.join(self.tmp.name, name), "wb") as f:
                f.write(data)
            env["QUORAVIN_CONFIG"] = name
        if env_value is not None:
            env["QUORAVIN_CONFIG"] = env_value
        done = subprocess.run([os.path.abspath(program)], cwd=self.tmp.name, env=env,
                              capture_output=True, text=True, timeout=30)
        return done.returncode, done.stderr.strip()

    def refusal(self, document):
        code, err = self.run_with(json.dumps(document, indent=2))
        self.assertNotEqual(code, 0)
        return err

    def test_shipped_default_loads(self):
        code, err = self.run_with(env_value=os.path.abspath(SHIPPED))
        self.assertEqual((code, err), (0, ""))
        config = shipped()
        self.assertEqual(config["listen"].split(":")[0], "127.0.0.1")
        self.assertEqual(config["data_dir"], "data")
        self.assertIn("us-east-1", config["regions"])

    def test_unset_variable(self):
        code, err = self.run_with()
        self.assertNotEqual(code, 0)
        self.assertEqual(err, "environment variable QUORAVIN_CONFIG is not set")

    def test_unknown_enforcement_names_the_file_path_and_position(self):
        text = ('{\n  "listen": "127.0.0.1:4566",\n  "iam": {\n'
                '    "enforcement": "Record",\n    "workloads": {"credentials": "off"}\n  }\n}\n')
        code, err = self.run_with(text)
        self.assertNotEqual(code, 0)
        self.assertEqual(err, "invalid config bad.json: iam.enforcement: unknown variant `Record`, "
                              "expected one of `off`, `record`, `iam-only`, `all` at line 4 column 27")

    def test_unreadable_files(self):
        code, err = self.run_with(b"")
        self.assertEqual(err, "invalid config bad.json: .: EOF while parsing a value at line 1 column 0")
        code, err = self.run_with(b'{"listen": "\xff"}')
        self.assertNotEqual(code, 0)
        self.assertEqual(err, "cannot read bad.json: stream did not contain valid UTF-8")
        code, err = self.run_with(env_value="missing.json")
        self.assertNotEqual(code, 0)
        self.assertEqual(err, "cannot read missing.json: No such file or directory")

    def test_refusals(self):
        position = r" at line \d+ column \d+$"

        def change(edit):
            document = shipped()
            edit(document)
            return document

        cases = [
            (lambda d: d.update(account_id=123456789012),
             "account_id: invalid type: integer `123456789012`, expected a string"),
            (lambda d: d.update(s3=None), "s3: invalid type: null, expected struct S3Config"),
            (lambda d: d.update(s3={"regional": {"routes": {}}}),
             "s3.regional.routes: unknown field `routes`, expected `regions` or `outposts`"),
            (lambda d: d["ecr"].update(registry_port=70000),
             "ecr.registry_port: invalid value: integer `70000`, expected u16"),
            (lambda d: d.update(dns={"listen": "127.0.0.1:5353", "address": "localhost"}),
             "dns.address: invalid IPv4 address syntax"),
            (lambda d: d["iam"].update(workloads={"credentials": "on", "ecs_relay_image": "relay",
                                                   "endpoint_url": "http://127.0.0.1:4566/"}),
             "iam.workloads: endpoint_url must be an absolute http(s) URL without a trailing "
             "slash: http://127.0.0.1:4566/"),
            (lambda d: d["iam"].update(workloads={"credentials": "on", "ecs_relay_image": "relay",
                                                   "endpoint_url": "HTTP://127.0.0.1:4566"}),
             "iam.workloads: endpoint_url must be an absolute http(s) URL: HTTP://127.0.0.1:4566"),
            (lambda d: d.update(observability={"sink_failure_policy": "best_effort"}),
             "observability.sink_failure_policy: unknown variant `best_effort`, expected "
             "`best-effort` or `require-intent`"),
            # A region is a name of AWS's standard partition; others are no region to serve.
            (lambda d: d.update(regions=["us-east-1", "mars-1"]),
             "regions[1]: invalid value: string \"mars-1\", expected a region name: " +
             REGION_FORM),
            (lambda d: d.update(regions=["cn-north-1"]),
             "regions[0]: invalid value: string \"cn-north-1\", expected a region name: " +
             REGION_FORM),
            (lambda d: d.update(regions=[]),
             "regions: invalid length 0, expected at least one region"),
        ]
        for edit, message in cases:
            with self.subTest(message=message):
                err = self.refusal(change(edit))
                self.assertTrue(err.startswith("invalid config bad.json: " + message), err)
                self.assertRegex(err, position)

    def test_server_stops_with_the_loading_error(self):
        # The server loads before anything else, so a refused file never starts a listener.
        bad = dict(shipped(), iam={"enforcement": "Record", "workloads": {"credentials": "off"}})
        code, err = self.run_with(json.dumps(bad), program=SERVER)
        self.assertNotEqual(code, 0)
        self.assertRegex(err, r"invalid config bad\.json: iam\.enforcement: unknown variant `Record`, "
                              r"expected one of `off`, `record`, `iam-only`, `all` at line 1 column \d+$")
        code, err = self.run_with(program=SERVER)
        self.assertNotEqual(code, 0)
        self.assertTrue(err.endswith("environment variable QUORAVIN_CONFIG is not set"), err)

    def test_a_refused_section_names_the_setting_and_what_it_takes(self):
        # Checked at the start, once the file has been read.
        cases = [
            (dict(listen="127.0.0.1:http"),
             "listen: cannot bind 127.0.0.1:http: invalid socket address"),
            (dict(dynamodb={"ttl_sweep_seconds": 0}),
             "dynamodb.ttl_sweep_seconds must be a whole number from 1 to 3600"),
            (dict(s3={"torrents": {"origin": "ftp://127.0.0.1:9", "public_prefixes": []}}),
             "s3.torrents.origin must be an absolute http or https URL with a host and no user "
             "name or password"),
            (dict(s3={"torrents": {"origin": "http://127.0.0.1:9", "public_prefixes": []}}),
             "s3.torrents.public_prefixes must be a list of at least one prefix"),
            (dict(s3={"object_lambda_origin": "127.0.0.1:9"}),
             "s3.object_lambda_origin: Object Lambda public URL must be an absolute http or "
             "https URL with a host and no user name or password"),
            (dict(s3={"reports": {"role_arn": "arn:aws:iam::000000000000:role/r",
                                  "python_binary": "/bin/sh", "origin": "http://127.0.0.1:9/",
                                  "work_dir": "missing"}}),
             "s3.reports.work_dir must be an existing directory"),
        ]
        for change, message in cases:
            with self.subTest(message=message):
                document = dict(shipped(), listen="127.0.0.1:0",
                                data_dir=os.path.join(self.tmp.name, "data"))
                document.update(change)
                code, err = self.run_with(json.dumps(document), program=SERVER)
                self.assertEqual((code, err), (1, "quoravin: " + message))

    def test_remote_image_stops_the_start(self):
        # A remote image would have LXD call its image server.
        document = shipped()
        document.update(listen="127.0.0.1:0", data_dir=os.path.join(self.tmp.name, "data"))
        document["ec2"]["images"]["ami-0remote"] = "images:debian/12"
        code, err = self.run_with(json.dumps(document), program=SERVER)
        self.assertNotEqual(code, 0)
        self.assertTrue(err.endswith("ec2.images: `ami-0remote` is `images:debian/12`: the image "
                                     "names a remote (only local images are launched)"), err)

    def test_data_dir_that_cannot_be_made_names_its_path(self):
        # A file where the directory or one of its parents should be.
        with open(os.path.join(self.tmp.name, "taken"), "w") as f:
            f.write("not a directory")
        taken = os.path.join(os.path.realpath(self.tmp.name), "taken")
        for data_dir in ["taken", "taken/data"]:
            with self.subTest(data_dir=data_dir):
                document = dict(shipped(), listen="127.0.0.1:0", data_dir=data_dir)
                code, err = self.run_with(json.dumps(document), program=SERVER)
                self.assertEqual(code, 1)
                self.assertEqual(err, f"quoravin: cannot create data_dir "
                                      f"{os.path.join(os.path.dirname(taken), data_dir)}: "
                                      "Not a directory")

    def test_nesting_past_the_limit(self):
        code, err = self.run_with('{"deep": ' + "[" * 200 + "]" * 200 + "}")
        self.assertNotEqual(code, 0)
        self.assertEqual(err, "invalid config bad.json: deep: recursion limit exceeded at line 1 column 136")
        code, _ = self.run_with(json.dumps(dict(shipped(), deep=json.loads("[" * 120 + "]" * 120))))
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
