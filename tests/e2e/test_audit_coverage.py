"""The audit trail describes every call a service ran, as a client that shapes its own bytes can
send it: signed calls on paths that look like operator or API Gateway routes, query calls whose
body is not a form, and a body that reads both as JSON and as a form. Each call is an IAM
CreateUser signed with botocore's SigV4Auth; LookupEvents reads the record back."""

import json
import time
import unittest

import botocore.auth
import botocore.exceptions
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from harness import REGIONS, ServerTestCase

FORM = "application/x-www-form-urlencoded; charset=utf-8"


class AuditCoverageTest(ServerTestCase):

    def signed(self, path, body, content_type, query=""):
        """One IAM call signed for the exact path, query and body given: (status, body text)."""
        target = path + ("?" + query if query else "")
        request = AWSRequest(method="POST", url=self.server.endpoint + target, data=body.encode(),
                             headers={"Content-Type": content_type})
        credentials = Credentials(self.server.access_key, self.server.secret_key)
        botocore.auth.SigV4Auth(credentials, "iam", REGIONS[0]).add_auth(request)
        status, _, reply = self.server.request("POST", target, body=body.encode(),
                                               headers=dict(request.headers.items()))
        return status, reply.decode()

    def records(self, value, key="ResourceName"):
        """The audit records whose attribute `key` is `value`; lookups are admitted a few per
        second, so a throttled lookup is asked again (a bounded number of times)."""
        cloudtrail = self.server.client("cloudtrail")
        for _ in range(40):
            try:
                events = cloudtrail.lookup_events(LookupAttributes=[
                    {"AttributeKey": key, "AttributeValue": value}])["Events"]
                return [json.loads(event["CloudTrailEvent"]) for event in events]
            except botocore.exceptions.ClientError as error:
                if error.response["Error"]["Code"] != "ThrottlingException":
                    raise
                time.sleep(0.5)
        self.fail("LookupEvents stayed throttled")

    def created(self, user_name):
        """The CreateUser records that name `user_name` (GetUser checks name it too)."""
        return [r for r in self.records(user_name) if r["eventName"] == "CreateUser"]

    def user_exists(self, user_name):
        try:
            self.server.client("iam").get_user(UserName=user_name)
            return True
        except botocore.exceptions.ClientError as error:
            self.assertEqual(error.response["Error"]["Code"], "NoSuchEntity")
            return False

    def test_signed_calls_on_operator_and_stage_looking_paths_are_recorded(self):
        cases = [
            ("under /_quoravin/", "/_quoravin/x", "quoravin-prefix"),
            ("dot segments back to /", "/_quoravin/../", "dot-segments"),
            ("an API Gateway stage marker", "/restapis/a/live/_user_request_/x", "stage-marker"),
        ]
        for name, path, user in cases:
            with self.subTest(name):
                status, reply = self.signed(
                    path, f"Action=CreateUser&Version=2010-05-08&UserName={user}", FORM)
                self.assertEqual(status, 200, reply)
                records = self.created(user)
                self.assertEqual(len(records), 1)
                self.assertEqual(records[0]["requestParameters"], {"UserName": user})

    def test_query_body_in_another_content_type_is_refused_and_recorded_as_refused(self):
        for content_type in ("text/plain", "application/json"):
            with self.subTest(content_type):
                user = "typed-" + content_type.replace("/", "-")
                # The action in the query string, the user in a body that is not a form: the
                # service must not run a call its record cannot name.
                status, reply = self.signed(
                    "/", f"UserName={user}", content_type,
                    query="Action=CreateUser&Version=2010-05-08")
                self.assertEqual(status, 400, reply)
                self.assertIn("<Code>UnsupportedMediaType</Code>", reply)
                self.assertFalse(self.user_exists(user))
                request_id = reply.split("<RequestId>")[1].split("</RequestId>")[0]
                record = [r for r in self.records("CreateUser", key="EventName")
                          if r["requestID"] == request_id]
                self.assertEqual(len(record), 1)
                self.assertEqual(record[0]["errorCode"], "UnsupportedMediaType")
                self.assertEqual(record[0]["requestParameters"], {})
                # The whole call in the body: refused the same way, nothing created.
                status, reply = self.signed(
                    "/", f"Action=CreateUser&Version=2010-05-08&UserName={user}", content_type)
                self.assertEqual(status, 400, reply)
                self.assertIn("<Code>UnsupportedMediaType</Code>", reply)
                self.assertFalse(self.user_exists(user))

    def test_body_that_is_json_and_form_names_the_user_created(self):
        body = '{"UserName":"decoy","z":"&Action=CreateUser&Version=2010-05-08&UserName=real&y="}'
        status, reply = self.signed("/", body, FORM)
        self.assertEqual(status, 200, reply)
        self.assertIn("<UserName>real</UserName>", reply)
        self.assertTrue(self.user_exists("real"))
        self.assertFalse(self.user_exists("decoy"))
        records = self.created("real")
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["requestParameters"], {"UserName": "real"})
        self.assertEqual(self.created("decoy"), [])


if __name__ == "__main__":
    unittest.main()
