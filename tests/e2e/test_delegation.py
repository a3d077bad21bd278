"""Delegation requests, account properties, outbound web identity federation and the
Organizations answers of a standalone account, through boto3 and raw signed requests: a request
created against a configured template, associated and accepted by identities of the account, its
state changes published to the requestor's SNS topic (also after a SIGKILL), and the refusals of
bad input, each storing nothing.
"""

import json
import time
import urllib.parse
import xml.etree.ElementTree as ET

import boto3
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase

REGION = REGIONS[0]
TEMPLATE = "arn:aws:iam::aws:delegation-template/t1"
POLICY = '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"*"}]}'
NS = "{https://iam.amazonaws.com/doc/2010-05-08/}"


class DelegationTest(ServerTestCase):
    server_config = {"iam": {"enforcement": "record", "workloads": {"credentials": "off"},
                             "delegation_templates": {TEMPLATE: POLICY}}}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.iam = cls.server.client("iam")
        cls.keys = {}
        for name in ("alice", "bob"):
            cls.iam.create_user(UserName=name)
            cls.keys[name] = cls.iam.create_access_key(UserName=name)["AccessKey"]

    def client_of(self, name, extra_headers=None):
        key = self.keys[name]
        client = boto3.client(
            "iam", region_name=REGION, endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1}))
        if extra_headers:
            # Added after signing, as a client would smuggle them in.
            def add(request, **_):
                for header, value in extra_headers.items():
                    request.headers[header] = value
            client.meta.events.register("before-send.iam.*", add)
        return client

    def topic_with_queue(self, name):
        """A topic of this account whose messages land in a queue; (topic ARN, queue URL)."""
        sns, sqs = self.server.client("sns"), self.server.client("sqs")
        topic = sns.create_topic(Name=name)["TopicArn"]
        url = sqs.create_queue(QueueName=name)["QueueUrl"]
        sns.subscribe(TopicArn=topic, Protocol="sqs",
                      Endpoint=f"arn:aws:sqs:{REGION}:{ACCOUNT_ID}:{name}",
                      Attributes={"RawMessageDelivery": "true"})
        return topic, url

    def messages(self, url, count, patience=20):
        sqs = self.server.client("sqs")
        got = []
        deadline = time.monotonic() + patience
        while len(got) < count and time.monotonic() < deadline:
            for message in sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                               WaitTimeSeconds=1).get("Messages", []):
                got.append(message["Body"])
                sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])
        return got

    def create(self, topic, workflow, **extra):
        return self.iam.create_delegation_request(
            Description="read the logs", Permissions={"PolicyTemplateArn": TEMPLATE},
            NotificationChannel=topic, RequestorWorkflowId=workflow, SessionDuration=3600,
            **extra)

    def raw(self, params):
        """A root-signed IAM query call that no client models: (status, XML root)."""
        body = urllib.parse.urlencode({"Version": "2010-05-08", **params})
        request = botocore.awsrequest.AWSRequest(
            method="POST", url=self.server.endpoint + "/", data=body,
            headers={"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"})
        credentials = botocore.credentials.Credentials(self.server.access_key,
                                                       self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "iam", REGION).add_auth(request)
        prepared = request.prepare()
        data = prepared.body.encode() if isinstance(prepared.body, str) else prepared.body
        status, _, reply = self.server.request("POST", "/", body=data, headers=dict(prepared.headers))
        return status, ET.fromstring(reply)

    def error_of(self, call):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call()
        return caught.exception.response["Error"]

    def test_a_request_lives_through_its_states_and_notifies(self):
        topic, url = self.topic_with_queue("deleg")
        created = self.create(topic, "workflow-1")
        request_id = created["DelegationRequestId"]
        self.assertEqual(len(request_id), 36)
        self.assertEqual(created["ConsoleDeepLink"], "/resources/iam?delegation=" + request_id)
        alice, bob = self.client_of("alice"), self.client_of("bob")
        alice_arn = f"arn:aws:iam::{ACCOUNT_ID}:user/alice"
        bob_arn = f"arn:aws:iam::{ACCOUNT_ID}:user/bob"

        # The gateway's word on the caller wins over a header the client sends itself.
        self.client_of("alice", {"x-quoravin-verified-arn": bob_arn}).associate_delegation_request(
            DelegationRequestId=request_id)
        got = alice.get_delegation_request(DelegationRequestId=request_id)["DelegationRequest"]
        self.assertEqual((got["State"], got["OwnerId"], got["OwnerAccountId"]),
                         ("ASSIGNED", alice_arn, ACCOUNT_ID))
        self.assertEqual(got["PermissionPolicy"], POLICY)
        self.assertEqual(got["Permissions"]["PolicyTemplateArn"], TEMPLATE)

        error = self.error_of(lambda: bob.update_delegation_request(
            DelegationRequestId=request_id, Notes="mine now"))
        self.assertEqual(error["Code"], "ConcurrentModification")
        bob.accept_delegation_request(DelegationRequestId=request_id)
        got = bob.get_delegation_request(DelegationRequestId=request_id)["DelegationRequest"]
        self.assertEqual((got["State"], got["ApproverId"]), ("ACCEPTED", bob_arn))
        error = self.error_of(lambda: bob.send_delegation_token(DelegationRequestId=request_id))
        self.assertEqual((error["Code"], error["Message"]),
                         ("ServiceFailure", "STS delegated token issuance is not available"))

        bodies = self.messages(url, 2)
        self.assertEqual(len(bodies), 2, bodies)
        states = set()
        for body in bodies:
            message = json.loads(body)
            self.assertEqual(list(message), ["OwnerAccountId", "RequestId", "RequestorWorkflowId",
                                             "State", "Type", "UpdatedAt"])
            self.assertEqual(body, json.dumps(message, separators=(",", ":")))
            self.assertEqual((message["OwnerAccountId"], message["RequestId"],
                              message["RequestorWorkflowId"], message["Type"]),
                             (ACCOUNT_ID, request_id, "workflow-1", "StateChange"))
            self.assertTrue(message["UpdatedAt"].endswith("+00:00"))
            states.add(message["State"])
        self.assertEqual(states, {"ASSIGNED", "ACCEPTED"})

        # Listing pages through Marker; unassigned requests are never listed.
        second = self.create(topic, "workflow-2")["DelegationRequestId"]
        unassigned = self.create(topic, "workflow-3")["DelegationRequestId"]
        alice.associate_delegation_request(DelegationRequestId=second)
        seen, marker = [], None
        while True:
            page = alice.list_delegation_requests(MaxItems=1, **({"Marker": marker} if marker else {}))
            seen += [r["DelegationRequestId"] for r in page["DelegationRequests"]]
            if not page.get("isTruncated"):
                break
            marker = page["Marker"]
        self.assertEqual(len(seen), len(set(seen)))
        self.assertLessEqual({request_id, second}, set(seen))
        self.assertNotIn(unassigned, seen)

    def test_a_notification_queued_before_a_kill_is_published_after_the_restart(self):
        name = "late-topic"
        topic = f"arn:aws:sns:{REGION}:{ACCOUNT_ID}:{name}"
        request_id = self.create(topic, "workflow-kill")["DelegationRequestId"]
        # The topic does not exist yet: the notification stays queued.
        self.client_of("alice").associate_delegation_request(DelegationRequestId=request_id)
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        topic_arn, url = self.topic_with_queue(name)
        self.assertEqual(topic_arn, topic)
        bodies = self.messages(url, 1)
        self.assertEqual([json.loads(b)["RequestId"] for b in bodies], [request_id])
        self.assertEqual(json.loads(bodies[0])["State"], "ASSIGNED")

    def test_bad_input_stores_nothing(self):
        topic = f"arn:aws:sns:{REGION}:{ACCOUNT_ID}:deleg"
        self.create(topic, "workflow-unique")
        alice = self.client_of("alice")
        listed = alice.list_delegation_requests()["DelegationRequests"]
        base = {"Action": "CreateDelegationRequest", "Description": "d",
                "Permissions.PolicyTemplateArn": TEMPLATE, "NotificationChannel": topic,
                "RequestorWorkflowId": "workflow-bad", "SessionDuration": "3600"}
        cases = [
            ({"SessionDuration": "299"}, "SessionDuration must be 300..43200"),
            ({"NotificationChannel": f"arn:aws:sns:{REGION}:111122223333:deleg"},
             "NotificationChannel must be an SNS topic in this account"),
            ({"NotificationChannel": f"arn:aws:sns::{ACCOUNT_ID}:deleg"},
             "NotificationChannel must be an SNS topic in this account"),
            ({"RedirectUrl": "ftp://x"}, "Invalid RedirectUrl"),
            ({"Permissions.PolicyTemplateArn": "arn:aws:iam::aws:delegation-template/t9"},
             "Policy template is not registered in the local catalog"),
            ({"Permissions.Parameters.member.1.Name": "bucket",
              "Permissions.Parameters.member.1.Values.member.1": "logs",
              "Permissions.Parameters.member.1.Type": "string"},
             "Parameterized delegation templates are not available"),
            ({"RequestorWorkflowId": "workflow-unique"}, "RequestorWorkflowId already exists"),
            ({"RequestMessage": "m" * 201},
             "Text is outside the supported character or length constraints"),
            ({"SessionDuration": "abc"}, "Invalid value for parameter SessionDuration: abc"),
        ]
        for changes, message in cases:
            with self.subTest(message=message):
                status, root = self.raw({**base, **changes})
                self.assertIn(status, (400, 409))
                self.assertEqual(root.find(f"{NS}Error/{NS}Message").text, message)
        status, root = self.raw({"Action": "GetDelegationRequest", "DelegationRequestId": "short"})
        self.assertEqual((status, root.find(f"{NS}Error/{NS}Message").text),
                         (400, "Invalid DelegationRequestId"))
        self.assertEqual(self.error_of(lambda: alice.get_delegation_request(
            DelegationRequestId="0123456789abcdef0123"))["Code"], "NoSuchEntity")
        # Nothing of the refused requests was stored.
        self.assertEqual(alice.list_delegation_requests()["DelegationRequests"], listed)
        request_id = self.create(topic, "workflow-notes")["DelegationRequestId"]
        alice.associate_delegation_request(DelegationRequestId=request_id)
        error = self.error_of(lambda: alice.update_delegation_request(
            DelegationRequestId=request_id, Notes="n" * 501))
        self.assertEqual(error["Message"],
                         "Text is outside the supported character or length constraints")
        self.assertEqual(alice.get_delegation_request(
            DelegationRequestId=request_id)["DelegationRequest"]["State"], "ASSIGNED")

    def test_outbound_federation_properties_and_organizations(self):
        issuer = self.iam.enable_outbound_web_identity_federation()["IssuerIdentifier"]
        self.assertRegex(issuer, r"^https://[0-9a-f-]{36}\.tokens\.quoravin\.invalid$")
        error = self.error_of(self.iam.enable_outbound_web_identity_federation)
        self.assertEqual(error["Code"], "FeatureEnabled")
        info = self.iam.get_outbound_web_identity_federation_info()
        self.assertEqual((info["IssuerIdentifier"], info["JwtVendingEnabled"]), (issuer, True))
        self.iam.disable_outbound_web_identity_federation()
        error = self.error_of(self.iam.get_outbound_web_identity_federation_info)
        self.assertEqual(error["Code"], "FeatureDisabled")
        again = self.iam.enable_outbound_web_identity_federation()["IssuerIdentifier"]
        self.assertNotEqual(again, issuer)

        def properties():
            status, root = self.raw({"Action": "GetAccountProperties"})
            self.assertEqual(status, 200)
            return {e.find(NS + "key").text: e.find(NS + "value").text
                    for e in root.iter(NS + "entry")}
        self.assertEqual(properties(), {})
        for key, value in (("ns/A", "1"), ("ns/B", "2")):
            status, _ = self.raw({"Action": "PutAccountProperties",
                                  "Properties.entry.1.key": key, "Properties.entry.1.value": value})
            self.assertEqual(status, 200)
        self.assertEqual(properties(), {"ns/A": "1", "ns/B": "2"})
        for params, message in (
                ({"Properties.entry.1.key": "ns/C", "Properties.entry.1.value": "1",
                  "Properties.entry.2.key": "ns/C", "Properties.entry.2.value": "2"},
                 "Duplicate property key"),
                ({"Properties.entry.1.key": "ns/C", "Properties.entry.1.value": "1",
                  "Properties.entry.2.key": "other/D", "Properties.entry.2.value": "2"},
                 "Properties must use one namespace"),
                ({"Properties.entry.1.key": "ns/Enabled", "Properties.entry.1.value": "TRUE"},
                 "Enabled requires true or false")):
            status, root = self.raw({"Action": "PutAccountProperties", **params})
            self.assertEqual(status, 400)
            self.assertEqual(root.find(f"{NS}Error/{NS}Message").text, message)
        self.assertEqual(properties(), {"ns/A": "1", "ns/B": "2"})

        error = self.error_of(self.iam.list_organizations_features)
        self.assertEqual(error["Code"], "OrganizationNotFound")

    def test_a_configured_template_that_is_no_template_arn_refuses_the_start(self):
        bad = "arn:aws:iam::aws:role/t1"
        server = Server(config={"iam": {"enforcement": "record", "workloads": {"credentials": "off"},
                                        "delegation_templates": {bad: POLICY}}})
        try:
            with self.assertRaises(AssertionError):
                server.start()
            self.assertIn(f"iam.delegation_templates: `{bad}` is not a delegation template ARN",
                          server.output())
        finally:
            server.close()


if __name__ == "__main__":
    import unittest
    unittest.main()
