"""RDS instances end to end. On the stand-in docker: a created instance answers "creating" and
becomes "available" with an endpoint on 127.0.0.1; instances list in identifier order and the
filters select by ARN and engine; bad input stores nothing and starts no container; under the
enforcement mode "all" the IAM rows decide by the instance the service would find; a killed or
stopped server leaves no labelled container or volume. On the real engine (skipped without one,
failed under CI): PostgreSQL and MariaDB instances that psql and mariadb log in to (MariaDB's
master user making a database and a user, root refused), with the "available" notice delivered through EventBridge to SQS before anyone describes them.
"""

import json
import os
import shutil
import socket
import subprocess
import unittest

from harness import in_ci, lookup_events, plant, poll
from rds_calls import (ARN_PREFIX, RESOURCE_ID, EngineServer, RdsCalls, StandinServer,
                       instance_arn, refusal, remove_labelled)

DB_ID_MESSAGE = ("The parameter DBInstanceIdentifier is not a valid identifier. Identifiers "
                 "must begin with a letter; must contain only ASCII letters, digits, and "
                 "hyphens; and must not end with a hyphen or contain two consecutive hyphens.")
PASSWORD_CHARACTERS = ("The parameter MasterUserPassword is not a valid password. Only printable "
                       "ASCII characters besides '/', '@', '\"', ' ' may be used.")
PASSWORD_LENGTH = ("The parameter MasterUserPassword is not a valid password because it is "
                   "shorter than 8 characters or longer than 41 characters.")
USER_MESSAGE = ("MasterUsername must be 1 to 63 letters, digits or underscores, starting with a "
                "letter.")
DENIED = "Caller is not authorized to perform this operation"


class RdsStandinTest(StandinServer, unittest.TestCase):

    def test_created_instances_become_available_and_list_in_identifier_order(self):
        zeta = self.create("Zeta")
        self.assertEqual((zeta["DBInstanceIdentifier"], zeta["DBInstanceStatus"]),
                         ("zeta", "creating"))
        self.assertNotIn("Endpoint", zeta)
        self.assertEqual(zeta["EngineVersion"], "15")
        self.assertRegex(zeta["DbiResourceId"], RESOURCE_ID)
        self.assertEqual(zeta["DBInstanceArn"], instance_arn("zeta"))
        self.assertNotIn("S3cret-pw", json.dumps(zeta))
        self.create("Alpha", "postgres", "--db-name", "shop")
        found = self.wait_available(["zeta", "alpha"], deadline=60)
        endpoints = {name: found[name]["Endpoint"] for name in ("alpha", "zeta")}
        self.assertEqual({e["Address"] for e in endpoints.values()}, {"127.0.0.1"})
        self.assertNotEqual(endpoints["alpha"]["Port"], endpoints["zeta"]["Port"])
        self.assertEqual(found["alpha"]["DBName"], "shop")

        # Listed in identifier order; a "db-instance-id" value may be the instance's ARN.
        selected = self.described(Filters=[
            {"Name": "db-instance-id", "Values": [instance_arn("Zeta"), "ALPHA"]}])
        self.assertEqual([i["DBInstanceIdentifier"] for i in selected], ["alpha", "zeta"])
        listed = [i["DBInstanceIdentifier"] for i in self.described()]
        self.assertEqual(listed, sorted(listed))
        by_engine = self.described(Filters=[{"Name": "engine", "Values": ["postgres"]}])
        self.assertLessEqual({"alpha", "zeta"}, {i["DBInstanceIdentifier"] for i in by_engine})
        self.assertEqual(self.described(Filters=[{"Name": "engine", "Values": ["Postgres"]}]), [])
        self.assertEqual([i["DBInstanceIdentifier"]
                          for i in self.described(DBInstanceIdentifier=instance_arn("Alpha"))],
                         ["alpha"])

    def test_bad_input_stores_and_starts_nothing(self):
        self.create("orders")
        self.wait_available(["orders"], deadline=60)
        runs, stored = self.runs(), self.described()
        self.assertTrue(runs, "the stand-in's calls are not recorded")

        base = ["create-db-instance", "--db-instance-class", "db.t3.micro",
                "--master-username", "admin1"]

        def create(identifier="fresh", engine="postgres", storage="20", password="S3cret-pw",
                   *extra):
            return self.cli_refusal(*base, "--db-instance-identifier", identifier, "--engine",
                                    engine, "--allocated-storage", storage,
                                    "--master-user-password", password, *extra)
        cli_cases = [
            (("1db",), ("InvalidParameterValue", DB_ID_MESSAGE)),
            (("fresh", "MySQL"),
             ("InvalidParameterValue", "Invalid DB engine: MySQL (engines served: mysql, postgres)")),
            (("fresh", "mariadb"),
             ("InvalidParameterValue",
              "Invalid DB engine: mariadb (engines served: mysql, postgres)")),
            (("fresh", "postgres", "19"),
             ("InvalidParameterValue",
              "Invalid storage size for engine name postgres and storage type gp2: 19")),
            (("fresh", "postgres", "65537"),
             ("InvalidParameterValue",
              "Invalid storage size for engine name postgres and storage type gp2: 65537")),
            (("fresh", "postgres", "20", "has@sign1"),
             ("InvalidParameterValue", PASSWORD_CHARACTERS)),
            # Seven bytes with an at-sign: the length rule comes first.
            (("fresh", "postgres", "20", "ab@cdef"), ("InvalidParameterValue", PASSWORD_LENGTH)),
            (("ORDERS",), ("DBInstanceAlreadyExists", "DB instance already exists")),
            (("fresh", "mysql"),
             ("InvalidParameterValue", "Invalid DB engine: mysql has no image configured")),
        ]
        for arguments, expected in cli_cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(create(*arguments), expected)
        with self.subTest("user"):
            self.assertEqual(self.cli_refusal(
                "create-db-instance", "--db-instance-identifier", "fresh", "--engine", "postgres",
                "--db-instance-class", "db.t3.micro", "--allocated-storage", "20",
                "--master-username", "_admin", "--master-user-password", "S3cret-pw"),
                ("InvalidParameterValue", USER_MESSAGE))

        valid = {"Action": "CreateDBInstance", "Version": "2014-10-31",
                 "DBInstanceIdentifier": "fresh", "Engine": "postgres",
                 "DBInstanceClass": "db.t3.micro", "AllocatedStorage": "20",
                 "MasterUsername": "admin1", "MasterUserPassword": "S3cret-pw"}
        raw_cases = [
            (dict(valid, Action="CreateDbInstance"),
             (400, "InvalidAction", "The action CreateDbInstance is not supported by rds")),
            ({k: v for k, v in valid.items() if k != "Action"},
             (400, "MissingParameter", "The request must contain the parameter Action")),
            (dict(valid, Port="5432.0"),
             (400, "InvalidParameterValue", "Invalid value for parameter Port: 5432.0")),
            (dict(valid, DBSubnetGroupName="X"),
             (404, "DBSubnetGroupNotFoundFault", "DB Subnet group 'x' not found.")),
            ({"Action": "DescribeDBInstances", "Filters.Filter.1.Name": "Engine",
              "Filters.Filter.1.Values.Value.1": "postgres"},
             (400, "InvalidParameterValue",
              "Invalid value for parameter Filters: Unrecognized filter name: Engine")),
        ]
        for params, expected in raw_cases:
            with self.subTest(params=params):
                self.assertEqual(refusal(self.query(params)), expected)

        self.assertEqual(self.runs(), runs)
        self.assertEqual(self.described(), stored)

    def test_the_audit_names_the_instance_and_never_the_password(self):
        self.create("Audited")
        self.described(DBInstanceIdentifier="audited")
        cloudtrail = self.server.client("cloudtrail")

        def recorded(name):
            return [json.loads(e["CloudTrailEvent"]) for e in lookup_events(cloudtrail, name)]
        [created] = poll(lambda: [r for r in recorded("CreateDBInstance")
                                  if r["requestParameters"].get("DBInstanceIdentifier")
                                  == "Audited"])
        self.assertEqual(created["requestParameters"],
                         {"DBInstanceIdentifier": "Audited", "Engine": "postgres"})
        self.assertFalse(created["readOnly"])
        self.assertNotIn("S3cret-pw", json.dumps(created))
        described = poll(lambda: recorded("DescribeDBInstances"))
        self.assertTrue(all(r["readOnly"] for r in described))

    def test_lifecycle_actions_read_their_parameters_before_the_service_decides(self):
        self.assertEqual(refusal(self.query({"Action": "StopDBInstance"})),
                         (400, "MissingParameter",
                          "The request must contain the parameter DBInstanceIdentifier"))
        self.assertEqual(refusal(self.query({"Action": "DeleteDBInstance",
                                             "DBInstanceIdentifier": "x"})),
                         (400, "InvalidParameterCombination",
                          "FinalDBSnapshotIdentifier is required unless SkipFinalSnapshot is "
                          "specified."))
        self.assertEqual(self.cli("describe-db-subnet-groups"), {"DBSubnetGroups": []})
        self.assertEqual(refusal(self.query({"Action": "StopDBInstance",
                                             "DBInstanceIdentifier": "x"})),
                         (404, "DBInstanceNotFound", "DBInstance x not found."))


class RdsAuthorizationTest(StandinServer, unittest.TestCase):
    """Under "all", alice's policies decide her RDS calls by the instance the service would find,
    whatever case or form her call names it in."""

    enforcement = "all"
    started = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.server.start().stop()  # makes the data directory and its master key
            cls.alice = plant("user", cls.server.data_dir, "alice")
            cls.server.start()
        except BaseException:
            cls.tearDownClass()
            raise

    def alice_calls(self, statements):
        iam = self.server.client("iam")
        iam.put_user_policy(UserName="alice", PolicyName="rds", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": statements}))
        self.addCleanup(iam.delete_user_policy, UserName="alice", PolicyName="rds")
        signing = {"key": self.alice["key"], "secret": self.alice["secret"]}
        return lambda params: self.query(dict(params, Version="2014-10-31"), **signing)

    def creation(self, identifier):
        return {"Action": "CreateDBInstance", "DBInstanceIdentifier": identifier,
                "Engine": "postgres", "DBInstanceClass": "db.t3.micro",
                "AllocatedStorage": "20", "MasterUsername": "admin1",
                "MasterUserPassword": "S3cret-pw"}

    def test_describe_on_one_instance_allows_no_creation(self):
        call = self.alice_calls([{"Effect": "Allow", "Action": "rds:DescribeDBInstances",
                                  "Resource": instance_arn("orders")}])
        runs = self.runs()
        # Allowed, so the service answers: there is no such instance.
        self.assertEqual(refusal(call({"Action": "DescribeDBInstances",
                                       "DBInstanceIdentifier": "Orders"}))[:2],
                         (404, "DBInstanceNotFound"))
        self.assertEqual(refusal(call({"Action": "DescribeDBInstances"})),
                         (403, "AccessDenied", DENIED))
        self.assertEqual(refusal(call(self.creation("orders"))), (403, "AccessDenied", DENIED))
        self.assertEqual(self.runs(), runs)

    def test_a_deny_on_the_instance_stops_every_spelling_of_it(self):
        call = self.alice_calls([
            {"Effect": "Allow", "Action": "rds:*", "Resource": "*"},
            {"Effect": "Deny", "Action": "rds:*", "Resource": instance_arn("orders")}])
        runs = self.runs()
        for identifier in ("orders", "Orders", "ORDERS", instance_arn("Orders")):
            with self.subTest(identifier=identifier):
                self.assertEqual(refusal(call(self.creation(identifier))),
                                 (403, "AccessDenied", DENIED))
                self.assertEqual(refusal(call({"Action": "DescribeDBInstances",
                                               "DBInstanceIdentifier": identifier}))[:2],
                                 (403, "AccessDenied"))
        self.assertEqual(self.runs(), runs)
        # Another instance is hers to describe.
        self.assertEqual(refusal(call({"Action": "DescribeDBInstances",
                                       "DBInstanceIdentifier": "other"}))[:2],
                         (404, "DBInstanceNotFound"))


    def test_a_final_snapshot_asks_for_its_own_permission(self):
        call = self.alice_calls([
            {"Effect": "Allow", "Action": "rds:*", "Resource": "*"},
            {"Effect": "Deny", "Action": "rds:CreateDBSnapshot",
             "Resource": ARN_PREFIX + "snapshot:final-1"}])
        deletion = {"Action": "DeleteDBInstance", "DBInstanceIdentifier": "orders"}
        self.assertEqual(refusal(call(dict(deletion, FinalDBSnapshotIdentifier="Final-1"))),
                         (403, "AccessDenied", DENIED))
        # Another snapshot, or none, is hers to take: the service answers.
        for params in ({"FinalDBSnapshotIdentifier": "final-2"}, {"SkipFinalSnapshot": "true"}):
            with self.subTest(params=params):
                self.assertEqual(refusal(call(dict(deletion, **params)))[:2],
                                 (404, "DBInstanceNotFound"))


class RestartChecks(RdsCalls):
    """The test kills its server and stops it: neither leaves a database behind."""

    def tearDown(self):
        remove_labelled(self.docker, self.docker_env, self.server.data_dir)

    def test_killed_or_stopped_server_leaves_no_container_or_volume(self):
        self.server.start()
        self.create("one")
        self.create("two", self.second_engine)
        self.wait_available(["one", "two"], deadline=60)
        containers, volumes = self.labelled()
        self.assertEqual((len(containers), len(volumes)), (2, 2))

        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        poll(lambda: self.labelled() == ([], []), deadline=30)
        self.assertEqual(self.described(), [])
        # Creations waited for the removal of the killed run's databases.
        self.create("one")
        self.wait_available(["one"], deadline=60)
        self.assertEqual([len(found) for found in self.labelled()], [1, 1])

        self.assertEqual(self.server.stop(), 0)
        self.assertEqual(self.labelled(), ([], []))


class RdsRestartStandinTest(StandinServer, RestartChecks, unittest.TestCase):
    second_engine = "postgres"
    started = False  # the test starts it


class RdsRestartEngineTest(EngineServer, RestartChecks, unittest.TestCase):
    second_engine = "mysql"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.stop()  # the test starts it


# The port the MySQL instance asks for: below the range the test servers' ports are drawn from
# (harness.quiet_port: from 10000 while the kernel's ephemeral ports start above 12000, as they
# do by default) and below those ephemeral ports, so no other test's server or connection holds it.
FIXED_PORT = 9543


def free_on_loopback(port):
    """Whether a server could listen on 127.0.0.1:`port` (as servers do, despite the TIME_WAIT
    left by an earlier run's connections)."""
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


class RdsEngineTest(EngineServer, unittest.TestCase):
    """Instances on the real engine, reached by the host's psql and mariadb."""

    def setUp(self):
        super().setUp()
        for client in ("psql", "mariadb"):
            if shutil.which(client) is None:
                (self.fail if in_ci() else self.skipTest)(f"no {client} on the host")

    def notices(self):
        """A queue that an EventBridge rule fills with the "quoravin.rds" notices; a function
        that yields the (ARN, status) pairs received since the last call."""
        sqs, events = self.server.client("sqs"), self.server.client("events")
        url = sqs.create_queue(QueueName="rds-notices")["QueueUrl"]
        queue = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["QueueArn"])[
            "Attributes"]["QueueArn"]
        events.put_rule(Name="rds", EventPattern=json.dumps({"source": ["quoravin.rds"]}))
        events.put_targets(Rule="rds", Targets=[{"Id": "q", "Arn": queue}])

        def received():
            pairs = []
            for message in sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                               WaitTimeSeconds=1).get("Messages", []):
                event = json.loads(message["Body"])
                self.assertEqual(event["detail-type"], "Database State Change")
                pairs.extend((arn, event["detail"]["status"]) for arn in event["resources"])
                sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])
            return pairs
        return received

    def test_postgres_and_mysql_instances(self):
        if not free_on_loopback(FIXED_PORT):
            self.fail(f"127.0.0.1:{FIXED_PORT} is taken by another program")
        received = self.notices()
        orders = self.cli("create-db-instance", "--db-instance-identifier", "Orders",
                          "--engine", "postgres", "--db-instance-class", "db.t3.micro",
                          "--allocated-storage", "20", "--master-username", "admin1",
                          "--master-user-password", "S3cret-pw", "--db-name", "shop")[
            "DBInstance"]
        self.assertEqual((orders["DBInstanceIdentifier"], orders["DBInstanceStatus"]),
                         ("orders", "creating"))
        self.assertNotIn("Endpoint", orders)
        self.assertEqual(orders["EngineVersion"], "15")
        self.assertRegex(orders["DbiResourceId"], RESOURCE_ID)
        shop = self.create("Shop", "mysql", "--port", str(FIXED_PORT), "--db-name", "shop")
        self.assertEqual(shop["EngineVersion"], "10.11")

        # Nobody describes them: the notice comes all the same.
        seen = []

        # A standard queue keeps no order: both notices, whichever comes first. The instance is
        # available once its database answers, which on two busy cores takes as long as the
        # waiter below allows, not a fixed half-minute.
        def available():
            seen.extend(received())
            return {(instance_arn("orders"), "creating"),
                    (instance_arn("orders"), "available")} <= set(seen)
        poll(available, deadline=180, interval=0)

        waiter = self.rds().get_waiter("db_instance_available")
        for identifier in ("orders", "shop"):
            waiter.wait(DBInstanceIdentifier=identifier,
                        WaiterConfig={"Delay": 1, "MaxAttempts": 180})
        found = {i["DBInstanceIdentifier"]: i for i in self.described()}
        self.assertEqual(found["orders"]["Endpoint"]["Address"], "127.0.0.1")
        self.assertEqual(found["shop"]["Endpoint"], {"Address": "127.0.0.1", "Port": FIXED_PORT})

        port = str(found["orders"]["Endpoint"]["Port"])
        psql = subprocess.run(["psql", "-h", "127.0.0.1", "-p", port, "-U", "admin1", "-d",
                               "shop", "-tAc", "select 1"], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, PGPASSWORD="S3cret-pw"))
        self.assertEqual((psql.returncode, psql.stdout.strip()), (0, "1"), psql.stderr)
        mariadb = subprocess.run(["mariadb", "-h", "127.0.0.1", "-P", str(FIXED_PORT), "-u",
                                  "admin1", "-N", "-e", "select 1", "shop"], capture_output=True,
                                 text=True, timeout=60,
                                 env=dict(os.environ, MYSQL_PWD="S3cret-pw"))
        self.assertEqual((mariadb.returncode, mariadb.stdout.strip()), (0, "1"), mariadb.stderr)

        def mysql_as(user, password, sql, *database):
            return subprocess.run(["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P",
                                   str(FIXED_PORT), "-u", user, "-N", "-e", sql, *database],
                                  capture_output=True, text=True, timeout=60,
                                  env=dict(os.environ, MYSQL_PWD=password))
        # The master user makes databases and users, as RDS's may; root has no network login
        # with the master password.
        made = mysql_as("admin1", "S3cret-pw", "CREATE DATABASE sales; CREATE TABLE sales.t "
                        "(v INT); CREATE USER 'clerk'@'%' IDENTIFIED BY 'Cl3rk-pw'; "
                        "GRANT SELECT, INSERT ON sales.* TO 'clerk'@'%'")
        self.assertEqual(made.returncode, 0, made.stderr)
        clerk = mysql_as("clerk", "Cl3rk-pw", "INSERT INTO t VALUES (7); SELECT v FROM t",
                         "sales")
        self.assertEqual((clerk.returncode, clerk.stdout.strip()), (0, "7"), clerk.stderr)
        root = mysql_as("root", "S3cret-pw", "select 1")
        self.assertNotEqual(root.returncode, 0)
        self.assertIn("Access denied for user 'root'", root.stderr)

        by_arn = self.described(Filters=[{"Name": "db-instance-id",
                                          "Values": [instance_arn("Shop")]}])
        self.assertEqual([i["DBInstanceIdentifier"] for i in by_arn], ["shop"])
        by_engine = self.described(Filters=[{"Name": "engine", "Values": ["postgres"]}])
        self.assertEqual([i["DBInstanceIdentifier"] for i in by_engine], ["orders"])
        self.assertEqual(len(self.labelled()[1]), 2)


if __name__ == "__main__":
    unittest.main()
