"""SES through both of its interfaces, as the AWS CLI and boto3 drive them: domain identities
verified by the records of the account's own Route 53 zones, templates and their test
rendering, configuration sets with SNS destinations and paging, refused input that stores
nothing, and all of it after a restart and after a SIGKILL amid writes."""

import json
import shutil
import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.exceptions

from harness import REGIONS, Server, ServerTestCase, error_of, kill_during_writes, poll
from iam_cli import aws_cli


def signed(server, method, path, body=b"", content_type=None):
    """(status, body text) of one request signed for "ses", past every client-side check."""
    request = botocore.awsrequest.AWSRequest(method=method, url=server.endpoint + path,
                                             data=body)
    if content_type:
        request.headers["Content-Type"] = content_type
    credentials = botocore.credentials.Credentials(server.access_key, server.secret_key)
    botocore.auth.SigV4Auth(credentials, "ses", REGIONS[0]).add_auth(request)
    prepared = request.prepare()
    status, _, reply = server.request(method, path, body=prepared.body or None,
                                      headers=dict(prepared.headers))
    return status, reply.decode("utf-8")


def records(route53, zone_id, action, sets):
    route53.change_resource_record_sets(HostedZoneId=zone_id, ChangeBatch={"Changes": [
        {"Action": action, "ResourceRecordSet": {
            "Name": name, "Type": kind, "TTL": 300,
            "ResourceRecords": [{"Value": value} for value in values]}}
        for name, kind, values in sets]})


class SesTest(ServerTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.v1 = cls.server.client("ses")
        cls.v2 = cls.server.client("sesv2")
        cls.route53 = cls.server.client("route53")

    def aws(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        return aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments)

    def zone(self, name):
        created = self.route53.create_hosted_zone(Name=name, CallerReference=name)
        return created["HostedZone"]["Id"]

    def test_a_domain_is_verified_by_its_dkim_records(self):
        zone_id = self.zone("example.test")
        created = self.v2.create_email_identity(EmailIdentity="example.test")
        self.assertFalse(created["VerifiedForSendingStatus"])
        tokens = created["DkimAttributes"]["Tokens"]
        self.assertEqual(len(tokens), 3)
        cnames = [(f"{t}._domainkey.example.test", "CNAME", [f"{t}.dkim.amazonses.com"])
                  for t in tokens]
        records(self.route53, zone_id, "CREATE", cnames)
        identity = self.v2.get_email_identity(EmailIdentity="example.test")
        self.assertTrue(identity["VerifiedForSendingStatus"])
        self.assertEqual(identity["DkimAttributes"]["Status"], "SUCCESS")
        attributes = self.aws("ses", "get-identity-verification-attributes",
                              "--identities", "example.test")["VerificationAttributes"]
        self.assertEqual(attributes["example.test"]["VerificationStatus"], "Success")

        records(self.route53, zone_id, "DELETE", cnames)
        identity = self.v2.get_email_identity(EmailIdentity="example.test")
        self.assertEqual(identity["DkimAttributes"]["Status"], "PENDING")
        self.assertTrue(identity["VerifiedForSendingStatus"])

        # A custom MAIL FROM domain with its MX and SPF records, and a topic of the region.
        records(self.route53, zone_id, "CREATE", [
            ("bounce.example.test", "MX", [f"10 feedback-smtp.{REGIONS[0]}.amazonses.com"]),
            ("bounce.example.test", "TXT", ['"v=spf1 include:amazonses.com ~all"'])])
        self.aws("ses", "set-identity-mail-from-domain", "--identity", "example.test",
                 "--mail-from-domain", "bounce.example.test")
        mail_from = self.v1.get_identity_mail_from_domain_attributes(
            Identities=["example.test"])["MailFromDomainAttributes"]["example.test"]
        self.assertEqual(mail_from["MailFromDomainStatus"], "Success")
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.v1.set_identity_mail_from_domain(Identity="example.test",
                                                  MailFromDomain="bounce.other.test")
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "MAIL FROM must be a subdomain of the identity")
        topic = self.server.client("sns").create_topic(Name="ses-bounces")["TopicArn"]
        self.v1.set_identity_notification_topic(Identity="example.test",
                                                NotificationType="Bounce", SnsTopic=topic)
        notifications = self.v1.get_identity_notification_attributes(
            Identities=["example.test"])["NotificationAttributes"]["example.test"]
        self.assertEqual(notifications["BounceTopic"], topic)

    def test_a_domain_is_verified_by_its_txt_record(self):
        zone_id = self.zone("other.test")
        token = self.aws("ses", "verify-domain-identity",
                         "--domain", "other.test")["VerificationToken"]
        status = self.v1.get_identity_verification_attributes(
            Identities=["other.test"])["VerificationAttributes"]["other.test"]
        self.assertEqual(status["VerificationStatus"], "Pending")
        records(self.route53, zone_id, "CREATE",
                [("_amazonses.other.test", "TXT", [f'"{token}"'])])
        status = self.v1.get_identity_verification_attributes(
            Identities=["other.test"])["VerificationAttributes"]["other.test"]
        self.assertEqual(status["VerificationStatus"], "Success")

    def test_templates_render_in_both_interfaces(self):
        self.aws("ses", "create-template", "--template",
                 "TemplateName=t1,SubjectPart='Hi {{name}}',TextPart='Hello {{name}}'")
        rendered = self.aws("ses", "test-render-template", "--template-name", "t1",
                            "--template-data", '{"name":"Ann"}')["RenderedTemplate"]
        lines = rendered.splitlines()
        self.assertIn("Subject: Hi Ann", lines)
        self.assertIn("SGVsbG8gQW5u", lines)
        failure = error_of(lambda: self.v1.test_render_template(TemplateName="t1",
                                                                TemplateData="{}"))
        self.assertEqual(failure, ("MissingRenderingAttribute",
                                   "Template data is missing a required variable", 400))
        stored = self.v1.get_template(TemplateName="t1")["Template"]
        self.assertEqual(stored["SubjectPart"], "Hi {{name}}")
        self.assertFalse(stored.get("HtmlPart"))

        content = {"Subject": "S {{a.b}}", "Html": "<p>{{ n }}</p>"}
        self.v2.create_email_template(TemplateName="t2", TemplateContent=content)
        got = self.v2.get_email_template(TemplateName="t2")
        self.assertEqual(got["TemplateContent"], content)
        rendered = self.v2.test_render_email_template(
            TemplateName="t2", TemplateData='{"a":{"b":"x"},"n":3}')["RenderedTemplate"]
        self.assertIn("Subject: S x", rendered.splitlines())
        self.assertEqual(error_of(lambda: self.v2.create_email_template(
            TemplateName="t2", TemplateContent=content))[::2], ("AlreadyExistsException", 409))
        self.assertEqual(error_of(lambda: self.v2.get_email_template(TemplateName="none"))[::2],
                         ("NotFoundException", 404))
        names = {t["TemplateName"] for t in self.v2.list_email_templates()["TemplatesMetadata"]}
        self.assertLessEqual({"t1", "t2"}, names)

    def test_configuration_sets_page_in_both_interfaces(self):
        topic = self.server.client("sns").create_topic(Name="ses-events")["TopicArn"]
        self.v1.create_configuration_set(ConfigurationSet={"Name": "cs1"})
        self.v2.create_configuration_set(ConfigurationSetName="cs2")
        self.v1.create_configuration_set_event_destination(
            ConfigurationSetName="cs1", EventDestination={
                "Name": "d1", "Enabled": True, "MatchingEventTypes": ["send", "bounce"],
                "SNSDestination": {"TopicARN": topic}})
        self.v2.create_configuration_set_event_destination(
            ConfigurationSetName="cs2", EventDestinationName="d2", EventDestination={
                "Enabled": True, "MatchingEventTypes": ["SEND"],
                "SnsDestination": {"TopicArn": topic}})
        destinations = self.v2.get_configuration_set_event_destinations(
            ConfigurationSetName="cs1")["EventDestinations"]
        self.assertEqual([d["Name"] for d in destinations], ["d1"])

        pages = self.v1.get_paginator("list_configuration_sets").paginate(
            PaginationConfig={"MaxItems": 1, "PageSize": 1})
        listed = [c["Name"] for page in pages for c in page["ConfigurationSets"]]
        self.assertEqual(listed, ["cs1"])
        names = []
        token = None
        while True:
            page = self.v1.list_configuration_sets(MaxItems=1, **(
                {"NextToken": token} if token else {}))
            names += [c["Name"] for c in page["ConfigurationSets"]]
            token = page.get("NextToken")
            if not token:
                break
        self.assertEqual(sorted(names), sorted(set(names)))
        self.assertLessEqual({"cs1", "cs2"}, set(names))

        self.v1.create_template(Template={"TemplateName": "p1", "SubjectPart": "s",
                                          "TextPart": "t"})
        self.v1.create_template(Template={"TemplateName": "p2", "SubjectPart": "s",
                                          "TextPart": "t"})
        foreign = self.v1.list_templates(MaxItems=1)["NextToken"]
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.v1.list_configuration_sets(NextToken=foreign)
        self.assertEqual(caught.exception.response["Error"]["Message"],
                         "Pagination token belongs to a different query")

    def test_identities_page_once_each(self):
        for name in ("page1.test", "page2.test", "page3.test"):
            self.v1.verify_domain_identity(Domain=name)
        pages = self.v1.get_paginator("list_identities").paginate(
            IdentityType="Domain", PaginationConfig={"PageSize": 1})
        listed = [name for page in pages for name in page["Identities"]]
        self.assertEqual(len(listed), len(set(listed)))
        self.assertLessEqual({"page1.test", "page2.test", "page3.test"}, set(listed))

    def test_bad_input_is_refused_and_stores_nothing(self):
        before = (self.v1.list_identities()["Identities"],
                  self.v1.list_templates()["TemplatesMetadata"])
        form = "application/x-www-form-urlencoded"
        # 100 lists of 1000 slots are the most one request may make; the 100,001st is refused.
        padded = "&".join(f"A{i}.1000=x" for i in range(1, 101)) + "&B.1=x"
        cases = [
            ("POST", "/v2/email/identities", b"{", None, 400, "Invalid JSON"),
            ("PATCH", "/v2/email/account", b"", None, 400,
             "SES REST operation is not implemented"),
            ("POST", "/", b"Action=GetIdentityVerificationAttributes&Identities.member.0=a.test",
             form, 400, "Invalid list index"),
            ("POST", "/", b"Action=ListIdentities&" + ".".join("A" * 13).encode() + b"=x",
             form, 400, "Query nesting limit exceeded"),
            ("POST", "/", b"Action=SetIdentityDkimEnabled&Identity=example.test&DkimEnabled=True",
             form, 400, "Invalid boolean"),
            ("POST", "/", b"Action=VerifyDomainIdentity&" + padded.encode(), form, 400,
             "Invalid list index"),
            ("POST", "/", b"Action=GetTemplate&TemplateName=none", form, 400,
             "SES resource does not exist"),
            ("GET", "/v2/email/templates/none", b"", None, 404, "SES resource does not exist"),
        ]
        for method, path, body, content_type, status, message in cases:
            with self.subTest(path=path, body=body[:60]):
                got_status, reply = signed(self.server, method, path, body, content_type)
                self.assertEqual(got_status, status, reply)
                self.assertIn(message, reply)

        refusals = [
            (lambda: self.v2.create_configuration_set(ConfigurationSetName="bad.name"),
             "BadRequestException"),
            (lambda: self.v1.put_identity_policy(Identity="example.test", PolicyName="p",
                                                  Policy="{}"), "UnsupportedOperation"),
            (lambda: self.v2.create_email_identity(
                EmailIdentity="dkim.test", DkimSigningAttributes={
                    "DomainSigningSelector": "s", "DomainSigningPrivateKey": "a2V5"}),
             "UnsupportedOperation"),
            (lambda: self.v2.create_email_template(TemplateName="bad.name", TemplateContent={
                "Subject": "s", "Text": "t"}), "BadRequestException"),
            (lambda: self.v2.create_email_template(TemplateName="nosubject", TemplateContent={
                "Text": "t"}), "BadRequestException"),
        ]
        for call, code in refusals:
            self.assertEqual(error_of(call)[::2], (code, 400))
        after = (self.v1.list_identities()["Identities"],
                 self.v1.list_templates()["TemplatesMetadata"])
        self.assertEqual(sorted(map(json.dumps, before[0])), sorted(map(json.dumps, after[0])))
        self.assertEqual(before[1], after[1])

    def test_rendering_refuses_header_injection_and_bad_bodies(self):
        base = {"Subject": "s", "Text": "t"}
        cases = [
            ({"Subject": "a\r\nBcc: x@y.test", "Text": "t"}, "{}",
             "MIME header injection is forbidden"),
            ({**base, "Attachments": [{"FileName": "f", "RawContent": "AA==",
                                       "ContentDisposition": "inline"}]}, "{}",
             "Invalid attachment disposition"),
        ]
        for number, (content, data, message) in enumerate(cases):
            name = f"render{number}"
            # Past the client's own checks, which know no "Attachments".
            status, reply = signed(self.server, "POST", "/v2/email/templates", json.dumps(
                {"TemplateName": name, "TemplateContent": content}).encode(), "application/json")
            self.assertEqual(status, 200, reply)
            with self.assertRaises(botocore.exceptions.ClientError) as caught:
                self.v2.test_render_email_template(TemplateName=name, TemplateData=data)
            self.assertEqual(caught.exception.response["Error"]["Message"], message)


class SesVerifiedAtOnceTest(ServerTestCase):
    server_env = {"QUORAVIN_SES_VERIFY_IDENTITIES": "true"}

    def test_an_address_is_verified_at_once(self):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        aws_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                "ses", "verify-email-identity", "--email-address", "a@x.test")
        status = self.server.client("ses").get_identity_verification_attributes(
            Identities=["a@x.test"])["VerificationAttributes"]["a@x.test"]
        self.assertEqual(status["VerificationStatus"], "Success")

    def test_each_identity_operation_answers_as_its_interface_does(self):
        v1, v2 = self.server.client("ses"), self.server.client("sesv2")
        # v1's verifications make an identity or find the one there; v2's creation refuses it.
        v1.verify_email_address(EmailAddress="b@x.test")
        v1.verify_email_identity(EmailAddress="c@x.test")
        token = v1.verify_domain_identity(Domain="d.test")["VerificationToken"]
        self.assertEqual(v1.verify_domain_identity(Domain="d.test")["VerificationToken"], token)
        self.assertEqual(len(v1.verify_domain_dkim(Domain="e.test")["DkimTokens"]), 3)
        self.assertEqual(error_of(lambda: v2.create_email_identity(EmailIdentity="d.test")),
                         ("AlreadyExistsException", "SES resource already exists", 409))

        verified = set(v1.list_verified_email_addresses()["VerifiedEmailAddresses"])
        self.assertLessEqual({"b@x.test", "c@x.test"}, verified)
        self.assertFalse({"d.test", "e.test"} & verified)
        self.assertLessEqual({"d.test", "e.test"},
                             set(v1.list_identities(IdentityType="Domain")["Identities"]))
        self.assertFalse({"b@x.test", "c@x.test"} &
                         set(v1.list_identities(IdentityType="Domain")["Identities"]))
        listed = {entry["IdentityName"]: entry
                  for entry in v2.list_email_identities()["EmailIdentities"]}
        self.assertEqual(listed["d.test"]["IdentityType"], "DOMAIN")
        self.assertEqual((listed["b@x.test"]["IdentityType"], listed["b@x.test"]["SendingEnabled"]),
                         ("EMAIL_ADDRESS", True))

        # v1's deletions pass over an identity that is not there; v2's refuses it.
        for _ in range(2):
            v1.delete_verified_email_address(EmailAddress="b@x.test")
            v1.delete_identity(Identity="c@x.test")
        v2.delete_email_identity(EmailIdentity="d.test")
        self.assertEqual(error_of(lambda: v2.delete_email_identity(EmailIdentity="d.test"))[0],
                         "NotFoundException")
        left = set(v1.list_identities()["Identities"])
        self.assertFalse({"b@x.test", "c@x.test", "d.test"} & left)
        self.assertIn("e.test", left)


class SesDurabilityTest(unittest.TestCase):

    def test_everything_survives_a_restart(self):
        with Server() as server:
            v1, v2 = server.client("ses"), server.client("sesv2")
            v2.create_email_identity(EmailIdentity="kept.test")
            v1.create_template(Template={"TemplateName": "kept", "SubjectPart": "s",
                                         "HtmlPart": "h"})
            v2.create_configuration_set(ConfigurationSetName="kept",
                                        Tags=[{"Key": "k", "Value": "v"}])
            state = lambda: (v1.list_identities()["Identities"],  # noqa: E731
                             v1.get_template(TemplateName="kept")["Template"],
                             v2.get_configuration_set(ConfigurationSetName="kept")["Tags"],
                             v2.get_email_identity(EmailIdentity="kept.test")["DkimAttributes"])
            before = state()
            server.stop()
            server.start()
            v1, v2 = server.client("ses"), server.client("sesv2")
            self.assertEqual(poll(lambda: state()), before)

    def test_acknowledged_writes_survive_a_kill(self):
        with Server() as server:

            def write(client, name):
                if int(name[1:].split("-")[1]) % 2:
                    client.create_email_template(TemplateName=name, TemplateContent={
                        "Subject": "s", "Text": name})
                else:
                    client.create_email_identity(EmailIdentity=f"{name}.test")
                return name

            acknowledged = kill_during_writes(server, "sesv2", write, writers=8,
                                              per_writer=400, kill_after=80)
            v1 = server.client("ses")
            identities = set(poll(lambda: v1.list_identities(MaxItems=1000)["Identities"]))
            templates = set()
            token = None
            while True:
                page = v1.list_templates(MaxItems=1000, **({"NextToken": token} if token else {}))
                templates.update(t["Name"] for t in page["TemplatesMetadata"])
                token = page.get("NextToken")
                if not token:
                    break
            for name in acknowledged:
                if int(name[1:].split("-")[1]) % 2:
                    self.assertIn(name, templates)
                else:
                    self.assertIn(f"{name}.test", identities)


if __name__ == "__main__":
    unittest.main()
