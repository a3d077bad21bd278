"""Requests through multi-region access points, sent with curl (the SDKs sign MRAP requests with
SigV4A and would send them elsewhere): the host "<alias>.s3.localhost" is served by the first
reachable active member in region order, whose region's route is a loopback listener of the
test; a closed route moves the request to the next member, no member left answers 503, the
MRAP's policy decides, a route dialled to 0 is passed over, and one request probes each route
once (a silent member costs it one time-out)."""

import json
import socket
import subprocess
import threading
import unittest
import uuid

from harness import ACCOUNT_ID, ServerTestCase
from test_s3control import delete_bucket
from test_s3outposts import RouteListener

CONTROL_REGION = "us-west-2"


class CountingListener(RouteListener):
    """A route listener that counts the connections made to it: each probe of its route is
    one."""

    def __init__(self):
        self.lock = threading.Lock()
        self.accepted = 0
        self.markers = {}
        super().__init__()

    def _accept(self, sock):
        while True:
            try:
                connection, peer = sock.accept()
            except OSError:
                return
            connection.close()
            with self.lock:
                marker = self.markers.pop(peer[1], None)
                if marker is None:
                    self.accepted += 1
            if marker is not None:
                marker.set()

    def probes(self):
        """The connections made so far. The listener accepts in the order connections were
        made, so once a marker connection of its own is accepted every earlier one is counted."""
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as marker:
            marker.bind(("127.0.0.1", 0))
            accepted = threading.Event()
            with self.lock:
                self.markers[marker.getsockname()[1]] = accepted
            marker.connect(("127.0.0.1", self.port))
            if not accepted.wait(timeout=30):
                raise AssertionError("the marker connection was never accepted")
        with self.lock:
            return self.accepted


class SilentListener:
    """A loopback port that neither takes nor refuses a connection, as a member that has
    stopped answering: its accept queue is full, so the kernel drops every new handshake."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(0)
        self.fillers = []
        for _ in range(2):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
            self.fillers.append(filler)

    def close(self):
        for filler in self.fillers:
            filler.close()
        self.sock.close()


class MrapDataPathTest(ServerTestCase):
    """One MRAP over m-usw2 (us-west-2) and m-euw1 (eu-west-1), each holding k."""

    @classmethod
    def setUpClass(cls):
        cls.west = CountingListener()
        cls.europe = RouteListener()
        cls.server_config = {"s3": {"regional": {
            "regions": {"us-west-2": {"origin": cls.west.route},
                        "eu-west-1": {"origin": cls.europe.route}},
            "outposts": {}}}}
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.west.close()
        cls.europe.close()

    def setUp(self):
        self.control = self.server.client("s3control", region=CONTROL_REGION,
                                          proxies={"http": self.server.endpoint})
        suffix = uuid.uuid4().hex[:8]
        self.buckets = {}
        for region, short in (("us-west-2", "usw2"), ("eu-west-1", "euw1")):
            bucket = f"m-{short}-{suffix}"
            s3 = self.server.client("s3", region=region)
            s3.create_bucket(Bucket=bucket,
                             CreateBucketConfiguration={"LocationConstraint": region})
            s3.put_object(Bucket=bucket, Key="k", Body=f"bytes of {short}".encode())
            self.addCleanup(delete_bucket, s3, bucket)
            self.buckets[region] = bucket
        self.name = "m-" + suffix
        self.finish(self.control.create_multi_region_access_point(
            AccountId=ACCOUNT_ID, ClientToken="t-" + suffix,
            Details={"Name": self.name, "Regions": [
                {"Bucket": self.buckets["us-west-2"]}, {"Bucket": self.buckets["eu-west-1"]}]}))
        self.alias = self.control.get_multi_region_access_point(
            AccountId=ACCOUNT_ID, Name=self.name)["AccessPoint"]["Alias"]
        self.arn = f"arn:aws:s3::{ACCOUNT_ID}:accesspoint/{self.alias}"
        self.addCleanup(self.delete)

    def finish(self, accepted):
        described = self.control.describe_multi_region_access_point_operation(
            AccountId=ACCOUNT_ID, RequestTokenARN=accepted["RequestTokenARN"])
        self.assertEqual(described["AsyncOperation"]["RequestStatus"], "SUCCEEDED", described)

    def delete(self):
        self.reopen()
        self.finish(self.control.delete_multi_region_access_point(
            AccountId=ACCOUNT_ID, ClientToken="d-" + uuid.uuid4().hex[:8],
            Details={"Name": self.name}))

    def reopen(self):
        for listener in (self.west, self.europe):
            try:
                listener.sock.getsockname()
            except OSError:
                listener.open()

    def get(self, key="k"):
        """(status, body) of a root-signed GET through the MRAP host."""
        host = f"{self.alias}.s3.localhost"
        port = self.server.port
        done = subprocess.run(
            ["curl", "-s", "--noproxy", "*", "--aws-sigv4", f"aws:amz:{CONTROL_REGION}:s3",
             "--user", f"{self.server.access_key}:{self.server.secret_key}",
             "--resolve", f"{host}:{port}:127.0.0.1", "-w", "\n%{http_code}",
             f"http://{host}:{port}/{key}"],
            capture_output=True, timeout=30, check=True)
        body, _, status = done.stdout.rpartition(b"\n")
        return int(status), body

    def test_the_first_reachable_member_in_region_order_serves(self):
        self.assertEqual(self.get(), (200, b"bytes of euw1"))
        self.europe.close()
        try:
            self.assertEqual(self.get(), (200, b"bytes of usw2"))
            self.west.close()
            status, body = self.get()
            self.assertEqual(status, 503, body)
            self.assertIn(b"No reachable active MRAP member", body)
        finally:
            self.reopen()
        self.assertEqual(self.get(), (200, b"bytes of euw1"))

    def test_a_silent_member_is_probed_once_per_request(self):
        # eu-west-1 comes first in region order: each choice of a member waits out its probe
        # and then probes us-west-2, so us-west-2's connections count the probes of both.
        self.europe.close()
        silent = SilentListener(self.europe.port)
        try:
            before = self.west.probes()
            self.assertEqual(self.get(), (200, b"bytes of usw2"))
            self.assertEqual(self.west.probes() - before, 1)
            self.assertEqual(self.get(), (200, b"bytes of usw2"))
            self.assertEqual(self.west.probes() - before, 2, "the next request probes again")
        finally:
            silent.close()
            self.reopen()

    def test_a_route_dialled_to_zero_is_passed_over(self):
        self.control.submit_multi_region_access_point_routes(
            AccountId=ACCOUNT_ID, Mrap=self.arn, RouteUpdates=[
                {"Bucket": self.buckets["eu-west-1"], "Region": "eu-west-1",
                 "TrafficDialPercentage": 0}])
        routes = self.control.get_multi_region_access_point_routes(
            AccountId=ACCOUNT_ID, Mrap=self.arn)["Routes"]
        dials = {route["Region"]: route["TrafficDialPercentage"] for route in routes}
        self.assertEqual(dials, {"us-west-2": 100, "eu-west-1": 0})
        self.assertEqual(self.get(), (200, b"bytes of usw2"))

    def test_the_mrap_policy_decides(self):
        policy = {"Version": "2012-10-17", "Statement": [
            {"Effect": "Deny", "Principal": "*", "Action": "s3:GetObject",
             "Resource": self.arn + "/object/*"}]}
        self.finish(self.control.put_multi_region_access_point_policy(
            AccountId=ACCOUNT_ID, ClientToken="p-" + uuid.uuid4().hex[:8],
            Details={"Name": self.name, "Policy": json.dumps(policy)}))
        status, body = self.get()
        self.assertEqual(status, 403, body)
        # The member bucket itself still serves the caller.
        s3 = self.server.client("s3", region="eu-west-1")
        self.assertEqual(s3.get_object(Bucket=self.buckets["eu-west-1"], Key="k")["Body"].read(),
                         b"bytes of euw1")

    def test_an_unknown_alias_is_no_such_mrap(self):
        self.alias = "0123456789abcdef0123456789abcdef.mrap"
        try:
            status, body = self.get()
        finally:
            self.alias = self.control.get_multi_region_access_point(
                AccountId=ACCOUNT_ID, Name=self.name)["AccessPoint"]["Alias"]
        self.assertEqual(status, 404, body)
        self.assertIn(b"NoSuchMultiRegionAccessPoint", body)


if __name__ == "__main__":
    unittest.main()
