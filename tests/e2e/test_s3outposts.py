"""S3 on Outposts through its real clients: endpoints created, listed and deleted with the AWS CLI
and boto3 against an Outpost the configuration declares, whose local route is a loopback listener
of the test (closed, the Outpost is offline); the Outposts and regional listings; bad input; the
start refused for a bad regional configuration; and every acknowledged endpoint change kept
across a SIGKILL."""

import base64
import json
import socket
import threading
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase
from iam_cli import aws_cli
from test_s3control import control_client, proxied_cli, refusal, signed

OUTPOST = "op-0123456789abcdef0"


class RouteListener:
    """A loopback listener standing for an Outpost being online; it accepts and closes every
    connection. `close` takes the Outpost offline, `open` brings it back on the same port."""

    def __init__(self):
        self.port = 0
        self.open()

    def open(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", self.port))
        self.port = self.sock.getsockname()[1]
        self.sock.listen(128)
        self.thread = threading.Thread(target=self._accept, args=(self.sock,), daemon=True)
        self.thread.start()

    def _accept(self, sock):
        while True:
            try:
                connection, _ = sock.accept()
            except OSError:
                return
            connection.close()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=5)

    @property
    def route(self):
        return f"http://127.0.0.1:{self.port}"


def outpost(route, region="us-east-1", **changes):
    out = {"region": region, "owner_account": ACCOUNT_ID, "capacity_bytes": 1073741824,
           "vpc_id": "vpc-1", "subnet_id": "subnet-1", "security_group_id": "sg-1",
           "cidr_block": "127.0.0.0/8", "route": {"origin": route}}
    out.update(changes)
    return out


def regional(listener, extra=None, regions=None):
    outposts = {OUTPOST: outpost(listener.route),
                "op-0000000000000000e": outpost(listener.route, region="eu-west-1")}
    outposts.update(extra or {})
    routes = regions if regions is not None else {
        "us-west-2": {"origin": listener.route}, "eu-west-1": {"origin": listener.route}}
    return {"s3": {"regional": {"regions": routes, "outposts": outposts}}}


class OutpostsEndpointTest(ServerTestCase):
    """One Outpost in us-east-1 (and one in eu-west-1) on the test's listener."""

    @classmethod
    def setUpClass(cls):
        cls.listener = RouteListener()
        cls.server_config = regional(cls.listener)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.listener.close()

    def cli(self, *arguments):
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       "s3outposts", *arguments)

    def outposts(self):
        return self.server.client("s3outposts")

    def test_endpoints_through_the_cli_and_boto3(self):
        created = self.cli("create-endpoint", "--outpost-id", OUTPOST, "--subnet-id", "subnet-1",
                           "--security-group-id", "sg-1")
        arn = created["EndpointArn"]
        prefix = f"arn:aws:s3-outposts:us-east-1:{ACCOUNT_ID}:outpost/{OUTPOST}/endpoint/"
        self.assertTrue(arn.startswith(prefix), arn)
        self.assertEqual(len(arn) - len(prefix), 19)
        endpoint_id = arn[len(prefix):]
        self.addCleanup(lambda: self._delete_quietly(endpoint_id))

        listed = self.cli("list-endpoints")["Endpoints"]
        self.assertEqual(len(listed), 1, listed)
        self.assertEqual((listed[0]["EndpointArn"], listed[0]["Status"], listed[0]["AccessType"],
                          listed[0]["CidrBlock"], listed[0]["VpcId"]),
                         (arn, "Available", "Private", "127.0.0.0/8", "vpc-1"))

        self.listener.close()
        try:
            offline = self.outposts().list_endpoints()["Endpoints"]
            self.assertEqual(offline[0]["Status"], "Create_Failed")
            self.assertEqual(offline[0]["FailedReason"]["ErrorCode"], "OutpostOffline")
        finally:
            self.listener.open()
        self.assertEqual(self.outposts().list_endpoints()["Endpoints"][0]["Status"], "Available")

        self.assertEqual(refusal(lambda: self.outposts().create_endpoint(
            OutpostId=OUTPOST, SubnetId="subnet-1", SecurityGroupId="sg-1"))[:2],
            (409, "ConflictException"))

        self.server.stop()
        self.server.start()
        self.assertEqual([e["EndpointArn"] for e in self.cli("list-endpoints")["Endpoints"]],
                         [arn])
        self.cli("delete-endpoint", "--outpost-id", OUTPOST, "--endpoint-id", endpoint_id)
        self.assertEqual(self.outposts().list_endpoints()["Endpoints"], [])

    def _delete_quietly(self, endpoint_id):
        try:
            self.outposts().delete_endpoint(OutpostId=OUTPOST, EndpointId=endpoint_id)
        except botocore.exceptions.ClientError:
            pass

    def test_outposts_and_regional_listings(self):
        listed = self.cli("list-outposts-with-s3")["Outposts"]
        self.assertEqual(len(listed), 1, listed)
        self.assertEqual(listed[0]["OutpostId"], OUTPOST)
        self.assertEqual(listed[0]["CapacityInBytes"], 1073741824)
        self.assertEqual(listed[0]["OutpostArn"],
                         f"arn:aws:outposts:us-east-1:{ACCOUNT_ID}:outpost/{OUTPOST}")
        self.assertEqual(listed[0]["S3OutpostArn"],
                         f"arn:aws:s3-outposts:us-east-1:{ACCOUNT_ID}:outpost/{OUTPOST}/s3")
        buckets = proxied_cli(self.server, "s3control", "list-regional-buckets",
                              "--account-id", ACCOUNT_ID, "--outpost-id", OUTPOST)
        self.assertEqual(buckets.get("RegionalBucketList", []), [])
        # Signed for "s3express", as the clients sign directory buckets' control calls.
        points = proxied_cli(self.server, "s3control", "list-access-points-for-directory-buckets",
                             "--account-id", ACCOUNT_ID)
        self.assertEqual(points.get("AccessPointList", []), [])
        points = control_client(self.server).list_access_points_for_directory_buckets(
            AccountId=ACCOUNT_ID, DirectoryBucket="b--use1-az4--x-s3")
        self.assertEqual(points.get("AccessPointList", []), [])

    def test_bad_input_stores_nothing(self):
        client = self.outposts()
        cases = [
            (lambda: client.create_endpoint(OutpostId=OUTPOST, SubnetId="subnet-2",
                                            SecurityGroupId="sg-1"),
             (400, "ValidationException",
              "Subnet or security group does not belong to configured Outpost")),
            (lambda: client.create_endpoint(OutpostId=OUTPOST, SubnetId="subnet-1",
                                            SecurityGroupId="sg-1",
                                            AccessType="CustomerOwnedIp",
                                            CustomerOwnedIpv4Pool="ipv4pool-coip-1"),
             (501, "NotImplemented", "Physical customer-owned IP allocation is unavailable")),
            (lambda: client.list_endpoints(MaxResults=101),
             (400, "ValidationException", "MaxResults cannot exceed 100")),
            (lambda: client.create_endpoint(OutpostId="op-0000000000000000e",
                                            SubnetId="subnet-1", SecurityGroupId="sg-1"),
             (400, "ValidationException", "Outpost region mismatch")),
        ]
        for call, expected in cases:
            self.assertEqual(refusal(call), expected)
        token = client.list_outposts_with_s3(MaxResults=1)
        # One Outpost in the region: no token; a token of that listing, made as it makes them.
        self.assertNotIn("NextToken", token)
        foreign = base64.urlsafe_b64encode(json.dumps(
            {"offset": 0, "scope": "outposts:us-east-1"}, separators=(",", ":")).encode()
        ).decode().rstrip("=")
        self.assertEqual(refusal(lambda: client.list_endpoints(NextToken=foreign)),
                         (400, "ValidationException", "Pagination token does not match request"))
        self.assertEqual(client.list_endpoints()["Endpoints"], [])
        # Without its slash the prefix is an S3 data path (a bucket named so), not the API.
        status, body = signed(self.server, "GET", "/S3Outposts", service="s3-outposts")
        self.assertNotIn(b"ValidationException", body)
        self.assertIn(b"<Error>", body, (status, body))


class RefusedStartTest(unittest.TestCase):
    """A bad regional configuration stops the start, naming its cause."""

    def test_each_cause_is_named(self):
        listener = RouteListener()
        self.addCleanup(listener.close)
        cases = [
            (regional(listener, regions={"us-west-2": {"origin": "https://127.0.0.1:9000"}}),
             "quoravin: s3.regional.regions.us-west-2.origin: Local route requires http:// and "
             "a literal IP with port"),
            (regional(listener, {"op-0123456789abcdef1": outpost(listener.route,
                                                                 cidr_block="11.0.0.1/8")}),
             "quoravin: s3.regional.outposts.op-0123456789abcdef1.cidr_block: CIDR must be a "
             "canonical network address"),
            (regional(listener, {"op-0123456789abcdef": outpost(listener.route)}),
             "quoravin: s3.regional.outposts key `op-0123456789abcdef` must be an Outpost id: "
             "\"op-\" and 17 hexadecimal digits"),
            (regional(listener, regions={"": {"origin": listener.route}}),
             "quoravin: s3.regional.regions must be keyed by region names"),
        ]
        for config, cause in cases:
            with self.subTest(cause=cause):
                server = Server(config=config)
                try:
                    with self.assertRaises(AssertionError):
                        server.start()
                    self.assertIn(cause, server.output())
                finally:
                    server.close()


class KilledOutpostsTest(ServerTestCase):
    """Four threads create and delete endpoints of their own Outposts until SIGKILL."""

    WRITERS, PER_WRITER = 4, 6

    @classmethod
    def setUpClass(cls):
        cls.listener = RouteListener()
        extra = {cls.outpost_id(n): outpost(cls.listener.route)
                 for n in range(cls.WRITERS * cls.PER_WRITER)}
        cls.server_config = regional(cls.listener, extra)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.listener.close()

    @staticmethod
    def outpost_id(number):
        return f"op-{number + 1:017x}"

    def test_every_acknowledged_outcome_holds(self):
        outcomes, lock = {}, threading.Condition()
        acknowledged = [0]

        def writer(number):
            client = self.server.client("s3outposts", connect_timeout=2, read_timeout=30)
            for index in range(self.PER_WRITER):
                outpost_id = self.outpost_id(number * self.PER_WRITER + index)
                for step in ("create", "delete"):
                    with lock:
                        outcomes[outpost_id] = "unknown"
                    try:
                        if step == "create":
                            arn = client.create_endpoint(OutpostId=outpost_id,
                                                         SubnetId="subnet-1",
                                                         SecurityGroupId="sg-1")["EndpointArn"]
                        elif index % 2 == 0:
                            client.delete_endpoint(OutpostId=outpost_id,
                                                   EndpointId=arn.rsplit("/", 1)[1])
                        else:
                            with lock:
                                outcomes[outpost_id] = "present"
                            continue
                    except (botocore.exceptions.BotoCoreError,
                            botocore.exceptions.ClientError):
                        return
                    with lock:
                        outcomes[outpost_id] = "present" if step == "create" else "absent"
                        acknowledged[0] += 1
                        lock.notify_all()

        threads = [threading.Thread(target=writer, args=(n,)) for n in range(self.WRITERS)]
        for thread in threads:
            thread.start()
        with lock:
            self.assertTrue(lock.wait_for(lambda: acknowledged[0] >= 10, timeout=120))
        self.server.process.kill()
        self.server.process.wait()
        for thread in threads:
            thread.join(timeout=120)
        self.server.start()
        client = self.server.client("s3outposts")
        present, token = set(), None
        while True:
            page = client.list_endpoints(**({"NextToken": token} if token else {}))
            present.update(e["OutpostsId"] for e in page["Endpoints"])
            token = page.get("NextToken")
            if not token:
                break
        with lock:
            for outpost_id, outcome in outcomes.items():
                if outcome != "unknown":
                    self.assertEqual(outpost_id in present, outcome == "present", outpost_id)


if __name__ == "__main__":
    unittest.main()
