"""What the start tells a user after "quoravin listening on": where to point a client, the data
directory, the enforcement mode, whose key signs (never its secret), the engine programs and the
other listeners; and a root key of the configuration that nothing reads, named in a warning."""
import re
import unittest

from harness import Server, quiet_port


class StartupReportTest(unittest.TestCase):
    def test_the_block_names_what_a_user_needs_and_no_secret(self):
        smtp = f"127.0.0.1:{quiet_port()}"
        with Server(config={"listn": "127.0.0.1:1", "lambda_settings": {}},
                    env={"QUORAVIN_SMTP_LISTEN": smtp}) as server:
            said = server.output()
            self.assertNotIn(server.secret_key, said)
            after = said[said.index("quoravin listening on "):]
            expected = [
                rf"endpoint: +{re.escape(server.endpoint)} ",
                rf"data: +{re.escape(server.data_dir)}\n",
                r"enforcement: +(off|record|iam-only|all)\n",
                rf"credentials: +the root user's access key {server.access_key} ",
                r"engine: +Docker \(`[^`]+` (found|not found: functions)",
                r"engine: +LXD \(`[^`]+` (found|not found: EC2)",
                rf"listener: +SMTP on {re.escape(smtp)} ",
            ]
            for pattern in expected:
                with self.subTest(pattern):
                    self.assertRegex(after, pattern)
            for key in ("listn", "lambda_settings"):
                with self.subTest(key):
                    self.assertIn(f"the configuration's key `{key}` is not one quoravin reads",
                                  said)
            self.assertNotIn("state loaded", said)


if __name__ == "__main__":
    unittest.main()
