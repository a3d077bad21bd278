"""The audit trail at its bounds. The journal's history and the account's audit log group hold
what fits; once full they give way oldest first, but records of calls that changed state outlive
read-only noise, whoever sends it. A full CloudWatch Logs store evicts the oldest audit events so
that the newest are still delivered, and leaves the user's own groups whole."""

import concurrent.futures
import http.client
import json
import time
import unittest
import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from harness import ACCOUNT_ID, Server, lookup_events, poll, session

GROUP = "/oak-lane/audit/" + ACCOUNT_ID


def flood(server, count, access_key=None, secret_key=None, call="sts.get_caller_identity",
          threads=12):
    """`count` read-only calls ("service.method") over `threads` connections, signed with the
    given key (by default the root's); every call must be answered."""
    service, method = call.split(".")

    def run(share):
        client = session().client(
            service, region_name="us-east-1", endpoint_url=server.endpoint,
            aws_access_key_id=access_key or server.access_key,
            aws_secret_access_key=secret_key or server.secret_key,
            config=botocore.config.Config(retries={"max_attempts": 1}))
        for _ in range(share):
            getattr(client, method)()
    shares = [count // threads + (1 if i < count % threads else 0) for i in range(threads)]
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        list(pool.map(run, shares))


def audit_events(logs, name):
    """The messages of the audit group's events naming the call `name` (none while the group
    is not there yet)."""
    found, token = [], None
    while True:
        try:
            page = logs.filter_log_events(logGroupName=GROUP, filterPattern=f'"{name}"',
                                          **({"nextToken": token} if token else {}))
        except logs.exceptions.ResourceNotFoundException:
            return []
        found += [json.loads(e["message"]) for e in page["events"]]
        token = page.get("nextToken")
        if not token:
            return [m for m in found if m.get("eventName") == name]


def history_of(cloudtrail, name, attempts=5):
    """`lookup_events` for the event `name` in a full history. Every page is itself an audited
    call that pushes the oldest records out, and a token whose last event has gone is refused:
    a listing that meets one starts over, as a client would."""
    for attempt in range(attempts):
        try:
            return lookup_events(cloudtrail, name)
        except cloudtrail.exceptions.InvalidNextTokenException:
            if attempt == attempts - 1:
                raise


DENY_ALL = json.dumps({"Version": "2012-10-17",
                       "Statement": [{"Effect": "Deny", "Action": "*", "Resource": "*"}]})


class HistoryShares(unittest.TestCase):
    """A caller denied everything, or under "record" one with a made-up key, sends read-only
    calls past the bounds of the history and of the Logs store many times over: the root's
    earlier write stays in LookupEvents and in the audit group."""

    def test_writes_outlive_read_only_noise(self):
        for enforcement in ("record", "all"):
            with self.subTest(enforcement=enforcement), Server(config={
                    "iam": {"enforcement": enforcement, "workloads": {"credentials": "off"}},
                    "observability": {"cloudwatch_delivery": True, "outbox_max_bytes": 1048576}},
                    env={"QUORAVIN_LOGS_MAX_BYTES": "1048576"}) as server:
                self.check(server, enforcement)

    def check(self, server, enforcement):
        iam = server.client("iam")
        iam.create_user(UserName="witness")
        if enforcement == "all":
            iam.create_user(UserName="noisy")
            iam.put_user_policy(UserName="noisy", PolicyName="deny", PolicyDocument=DENY_ALL)
            key = iam.create_access_key(UserName="noisy")["AccessKey"]
            access_key, secret_key = key["AccessKeyId"], key["SecretAccessKey"]
            noise, name = "sts.get_caller_identity", "GetCallerIdentity"  # needs no permission
        else:
            access_key, secret_key = "AKIA" + "Q" * 16, "made-up"
            noise, name = "iam.list_users", "ListUsers"  # runs unauthenticated
        # Delivered first: a record still to be delivered is never evicted.
        logs = server.client("logs")
        poll(lambda: audit_events(logs, "CreateUser"), deadline=60)
        flood(server, 3000, access_key, secret_key, noise)

        cloudtrail = server.client("cloudtrail")
        created = [json.loads(e["CloudTrailEvent"])["requestParameters"]["UserName"]
                   for e in lookup_events(cloudtrail, "CreateUser")]
        self.assertIn("witness", created)
        # The flood did pass the bound: most of it is gone.
        self.assertLess(len(history_of(cloudtrail, name)), 2000)

        # The audit group, once the flood is delivered (records are delivered in order, so a
        # write made after it marks that): the first write is still there beside what the
        # store keeps of the flood.
        iam.create_user(UserName="marker")
        users = lambda: [m["requestParameters"]["UserName"] for m in audit_events(logs, "CreateUser")]
        self.assertIn("witness", poll(lambda: "marker" in users() and users(), deadline=60))
        self.assertLess(len(audit_events(logs, name)), 2000)


def presigned_burst(server, threads=16, calls=200):
    """`threads` clients each send `calls` presigned GetCallerIdentity calls over a connection
    of their own, all at once; every call must be answered 200."""
    request = botocore.awsrequest.AWSRequest(
        method="GET", url=server.endpoint + "/?Action=GetCallerIdentity&Version=2011-06-15")
    credentials = botocore.credentials.Credentials(server.access_key, server.secret_key)
    botocore.auth.SigV4QueryAuth(credentials, "sts", "us-east-1", expires=600).add_auth(request)
    url = urllib.parse.urlsplit(request.prepare().url)
    target = url.path + "?" + url.query

    def run(_):
        connection = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
        statuses = set()
        for _ in range(calls):
            connection.request("GET", target)
            reply = connection.getresponse()
            reply.read()
            statuses.add(reply.status)
        connection.close()
        return statuses
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        return set().union(*pool.map(run, range(threads)))


class ChangeAfterABurst(unittest.TestCase):
    """A burst of read-only calls puts several times the journal's bound on its disk within a
    second or two; a write that follows at once is still answered and recorded: the journal
    gives back the space of the evicted records when the write needs it."""

    def test_write_after_a_burst_is_recorded(self):
        shipped = {"cloudwatch_delivery": True, "lifecycle_events": True}
        for bound in (1048576, None):
            observability = dict(shipped, **({"outbox_max_bytes": bound} if bound else {}))
            with self.subTest(bound=bound or "shipped"), \
                    Server(config={"observability": observability}) as server:
                iam = server.client("iam")
                for round_ in range(3):
                    self.assertEqual(presigned_burst(server), {200})
                    name = f"after-burst-{round_}"
                    iam.create_user(UserName=name)
                    created = [json.loads(e["CloudTrailEvent"])["requestParameters"]["UserName"]
                               for e in history_of(server.client("cloudtrail"), "CreateUser")]
                    self.assertIn(name, created)


class FullLogsStore(unittest.TestCase):
    def test_newest_audit_events_reach_a_full_store(self):
        # A store of 256 KiB, a fifth of it the user's group: the 3,000 audit events that follow
        # fill it many times over, and what each of them leaves behind must give way with it.
        server = Server(env={"QUORAVIN_LOGS_MAX_BYTES": str(256 * 1024)})
        self.addCleanup(server.close)
        server.start()
        logs = server.client("logs")
        logs.create_log_group(logGroupName="app")
        logs.create_log_stream(logGroupName="app", logStreamName="main")
        start = int(time.time() * 1000)
        written = [{"timestamp": start + i, "message": f"{i:04d}" + "x" * 1020} for i in range(50)]
        logs.put_log_events(logGroupName="app", logStreamName="main", logEvents=written)

        flood(server, 3000)
        server.client("iam").create_user(UserName="after-the-flood")

        created = poll(lambda: audit_events(logs, "CreateUser"), deadline=60)
        self.assertEqual(created[0]["requestParameters"]["UserName"], "after-the-flood")
        kept = logs.get_log_events(logGroupName="app", logStreamName="main",
                                   startFromHead=True)["events"]
        self.assertEqual([e["message"] for e in kept], [e["message"] for e in written])


if __name__ == "__main__":
    unittest.main()
