"""A master password change that PostgreSQL refuses writes no password into the database
container's log (real engine; skipped without one, failed under CI). PostgreSQL logs the text of
a failing statement unless the session says otherwise, so the change's session says so first.
"""

import os
import shutil
import subprocess
import unittest

from harness import REGIONS, in_ci, poll
from rds_calls import EngineServer

NEW_PASSWORD = "Leak3d'pw\\x"


class RdsPasswordLogTest(EngineServer, unittest.TestCase):

    def setUp(self):
        super().setUp()
        if shutil.which("psql") is None:
            (self.fail if in_ci() else self.skipTest)("no psql on the host")

    def psql(self, port, password, sql):
        return subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(port), "-U", "admin1",
                               "-d", "postgres", "-tAc", sql], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, PGPASSWORD=password))

    def status(self, identifier):
        [found] = self.described(DBInstanceIdentifier=identifier)
        return found["DBInstanceStatus"]

    def test_a_refused_password_change_logs_no_password(self):
        self.create("Secrets")
        port = self.wait_available(["secrets"])["secrets"]["Endpoint"]["Port"]
        # The master user's sessions can change no role from now on.
        locked = self.psql(port, "S3cret-pw",
                           "alter role admin1 set default_transaction_read_only = on")
        self.assertEqual(locked.returncode, 0, locked.stderr)

        reply = self.rds().modify_db_instance(DBInstanceIdentifier="secrets",
                                              MasterUserPassword=NEW_PASSWORD)
        self.assertEqual(reply["DBInstance"]["DBInstanceStatus"], "resetting-master-credentials")
        poll(lambda: self.status("secrets") == "available", deadline=60, interval=0.5)

        # Refused: the old password still logs in, the new one does not.
        self.assertEqual(self.psql(port, "S3cret-pw", "select 1").stdout.strip(), "1")
        self.assertNotEqual(self.psql(port, NEW_PASSWORD, "select 1").returncode, 0)
        container = f"quoravin-rds-{REGIONS[0]}-secrets"
        logs = subprocess.run(["docker", "logs", container], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(logs.returncode, 0, logs.stderr)
        # The server logged the error, but not the statement that carried the password.
        self.assertIn("cannot execute ALTER ROLE in a read-only transaction", logs.stderr)
        self.assertNotIn("Leak3d", logs.stdout + logs.stderr)


if __name__ == "__main__":
    unittest.main()
