"""Federation providers through the AWS CLI and boto3: OIDC and SAML provider records, their
client IDs, thumbprints, metadata and tags, the refusals that leave the listings as they were,
and both kinds surviving a restart."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, REGIONS, ServerTestCase
import warm_cli

THUMBPRINT = "9e99a48a9960b14926bb7f3b02e22da2b0ab7280"
OIDC_ARN = f"arn:aws:iam::{ACCOUNT_ID}:oidc-provider/token.example.com"
SAML_ARN = f"arn:aws:iam::{ACCOUNT_ID}:saml-provider/corp-idp"


def refusal(call, **arguments):
    """(status, code, message) of the ClientError that the call raises."""
    try:
        call(**arguments)
    except botocore.exceptions.ClientError as error:
        reply = error.response
        return (reply["ResponseMetadata"]["HTTPStatusCode"], reply["Error"]["Code"],
                reply["Error"]["Message"])
    raise AssertionError("the call succeeded")


def metadata_document(certificate_pem, valid_until="2030-01-01T00:00:00Z"):
    """A SAML 2.0 metadata document around the PEM certificate, over 1,000 bytes."""
    body = "".join(line for line in certificate_pem.splitlines() if "CERTIFICATE" not in line)
    folded = "\n".join("          " + body[i:i + 64] for i in range(0, len(body), 64))
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<md:EntityDescriptor xmlns:md="urn:oasis:names:tc:SAML:2.0:metadata"\n'
        '    xmlns:ds="http://www.w3.org/2000/09/xmldsig#"\n'
        f'    entityID="https://idp.example.com/metadata" validUntil="{valid_until}">\n'
        "  <!-- " + "padding " * 40 + "-->\n"
        '  <md:IDPSSODescriptor protocolSupportEnumeration="urn:oasis:names:tc:SAML:2.0:protocol">\n'
        '    <md:KeyDescriptor use="signing">\n'
        "      <ds:KeyInfo><ds:X509Data><ds:X509Certificate>\n"
        f"{folded}\n"
        "      </ds:X509Certificate></ds:X509Data></ds:KeyInfo>\n"
        "    </md:KeyDescriptor>\n"
        '    <md:SingleSignOnService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect"'
        ' Location="https://idp.example.com/sso"/>\n'
        "  </md:IDPSSODescriptor>\n"
        "</md:EntityDescriptor>\n")


class ProvidersTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.iam = cls.server.client("iam")
        cls.temp = tempfile.mkdtemp(prefix="quoravin-providers-")
        key = os.path.join(cls.temp, "key.pem")
        certificate = os.path.join(cls.temp, "certificate.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=idp", "-days", "1", "-keyout", key, "-out", certificate],
                       check=True, capture_output=True, timeout=120)
        with open(certificate) as pem:
            cls.certificate = pem.read()
        cls.metadata_path = os.path.join(cls.temp, "meta.xml")
        cls.metadata = metadata_document(cls.certificate)
        with open(cls.metadata_path, "w") as out:
            out.write(cls.metadata)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)
        super().tearDownClass()

    def cli(self, *arguments):
        if not shutil.which("aws"):
            self.skipTest("the AWS CLI is not installed")
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull, AWS_MAX_ATTEMPTS="1")
        env.pop("AWS_SESSION_TOKEN", None)
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "--output", "json",
                             "iam", *arguments], env=env, capture_output=True, text=True,
                            timeout=120, cwd=self.temp)
        if done.returncode != 0:
            raise AssertionError(f"aws iam {' '.join(arguments)} failed: {done.stderr}")
        return json.loads(done.stdout) if done.stdout.strip() else None

    def listings(self):
        return (self.iam.list_open_id_connect_providers()["OpenIDConnectProviderList"],
                self.iam.list_saml_providers()["SAMLProviderList"])

    def test_1_oidc_provider_life(self):
        created = self.cli("create-open-id-connect-provider", "--url", "https://Token.Example.COM/",
                           "--thumbprint-list", THUMBPRINT, "--client-id-list",
                           "sts.amazonaws.com", "--tags", "Key=b,Value=2", "Key=a,Value=1")
        self.assertEqual(created["OpenIDConnectProviderArn"], OIDC_ARN)
        self.assertEqual(created["Tags"], [{"Key": "a", "Value": "1"}, {"Key": "b", "Value": "2"}])
        got = self.cli("get-open-id-connect-provider", "--open-id-connect-provider-arn", OIDC_ARN)
        self.assertEqual(got["Url"], "token.example.com")
        self.assertEqual(got["ClientIDList"], ["sts.amazonaws.com"])
        self.assertEqual(got["ThumbprintList"], [THUMBPRINT])
        self.assertEqual([tag["Key"] for tag in got["Tags"]], ["a", "b"])
        self.assertIn("CreateDate", got)

        self.cli("add-client-id-to-open-id-connect-provider", "--open-id-connect-provider-arn",
                 OIDC_ARN, "--client-id", "my-app")
        self.cli("remove-client-id-from-open-id-connect-provider",
                 "--open-id-connect-provider-arn", OIDC_ARN, "--client-id", "sts.amazonaws.com")
        self.cli("update-open-id-connect-provider-thumbprint", "--open-id-connect-provider-arn",
                 OIDC_ARN, "--thumbprint-list", THUMBPRINT.upper(), "a" * 40)
        self.cli("tag-open-id-connect-provider", "--open-id-connect-provider-arn", OIDC_ARN,
                 "--tags", "Key=c,Value=3")
        self.cli("untag-open-id-connect-provider", "--open-id-connect-provider-arn", OIDC_ARN,
                 "--tag-keys", "b")
        got = self.iam.get_open_id_connect_provider(OpenIDConnectProviderArn=OIDC_ARN)
        self.assertEqual(got["ClientIDList"], ["my-app"])
        self.assertEqual(got["ThumbprintList"], [THUMBPRINT.upper(), "a" * 40])

        page = self.cli("list-open-id-connect-provider-tags", "--open-id-connect-provider-arn",
                        OIDC_ARN, "--max-items", "1")
        self.assertEqual(page["Tags"], [{"Key": "a", "Value": "1"}])
        rest = self.cli("list-open-id-connect-provider-tags", "--open-id-connect-provider-arn",
                        OIDC_ARN, "--starting-token", page["NextToken"])
        self.assertEqual(rest["Tags"], [{"Key": "c", "Value": "3"}])

        listed = self.cli("list-open-id-connect-providers")["OpenIDConnectProviderList"]
        self.assertEqual(listed, [{"Arn": OIDC_ARN}])
        self.assertEqual(refusal(self.iam.create_open_id_connect_provider,
                                 Url="https://TOKEN.example.com", ThumbprintList=[THUMBPRINT])[1],
                         "EntityAlreadyExists")

        self.cli("delete-open-id-connect-provider", "--open-id-connect-provider-arn", OIDC_ARN)
        self.assertEqual(refusal(self.iam.delete_open_id_connect_provider,
                                 OpenIDConnectProviderArn=OIDC_ARN),
                         (404, "NoSuchEntity",
                          f"The provider with name {OIDC_ARN} cannot be found."))

    def test_2_saml_provider_life(self):
        created = self.cli("create-saml-provider", "--name", "corp-idp",
                           "--saml-metadata-document", "file://meta.xml", "--tags",
                           "Key=team,Value=id")
        self.assertEqual(created["SAMLProviderArn"], SAML_ARN)
        got = self.cli("get-saml-provider", "--saml-provider-arn", SAML_ARN)
        self.assertEqual(got["SAMLMetadataDocument"], self.metadata)
        self.assertRegex(got["SAMLProviderUUID"], r"^[0-9A-F]{32}$")
        self.assertEqual(got["AssertionEncryptionMode"], "Allowed")
        self.assertEqual(got["Tags"], [{"Key": "team", "Value": "id"}])
        raw = self.iam.get_saml_provider(SAMLProviderArn=SAML_ARN)
        self.assertEqual(raw["ValidUntil"].isoformat(), "2030-01-01T00:00:00+00:00")
        self.assertEqual(raw["SAMLMetadataDocument"], self.metadata)

        updated = metadata_document(self.certificate, "2031-06-01T12:00:00.5+02:00")
        self.assertEqual(self.iam.update_saml_provider(
            SAMLProviderArn=SAML_ARN, SAMLMetadataDocument=updated)["SAMLProviderArn"], SAML_ARN)
        listed = self.iam.list_saml_providers()["SAMLProviderList"]
        self.assertEqual([entry["Arn"] for entry in listed], [SAML_ARN])
        self.assertEqual(self.iam.get_saml_provider(SAMLProviderArn=SAML_ARN)
                         ["SAMLMetadataDocument"], updated)
        self.assertEqual(self.iam.get_saml_provider(SAMLProviderArn=SAML_ARN)["SAMLProviderUUID"],
                         got["SAMLProviderUUID"])

        self.iam.tag_saml_provider(SAMLProviderArn=SAML_ARN, Tags=[{"Key": "a", "Value": ""}])
        self.assertEqual(self.iam.list_saml_provider_tags(SAMLProviderArn=SAML_ARN)["Tags"],
                         [{"Key": "a", "Value": ""}, {"Key": "team", "Value": "id"}])
        self.iam.untag_saml_provider(SAMLProviderArn=SAML_ARN, TagKeys=["a"])

        # Both kinds survive a restart.
        self.iam.create_open_id_connect_provider(Url="https://kept.example.com/a/",
                                                 ThumbprintList=[THUMBPRINT])
        before = self.listings()
        self.server.stop()
        self.server.start()
        self.assertEqual(self.listings(), before)
        self.assertEqual(self.iam.get_saml_provider(SAMLProviderArn=SAML_ARN)
                         ["SAMLMetadataDocument"], updated)
        kept = f"arn:aws:iam::{ACCOUNT_ID}:oidc-provider/kept.example.com/a/"
        self.assertEqual(self.iam.get_open_id_connect_provider(
            OpenIDConnectProviderArn=kept)["Url"], "kept.example.com/a/")

        self.cli("delete-saml-provider", "--saml-provider-arn", SAML_ARN)
        self.iam.delete_open_id_connect_provider(OpenIDConnectProviderArn=kept)
        self.assertEqual(self.listings(), ([], []))

    def test_3_bad_input_changes_nothing(self):
        self.iam.create_open_id_connect_provider(Url="https://held.example.com",
                                                 ThumbprintList=[THUMBPRINT])
        held = f"arn:aws:iam::{ACCOUNT_ID}:oidc-provider/held.example.com"
        before = self.listings()
        issuer_rule = "OIDC URL must use HTTPS without credentials, port, query or fragment"
        # The server's own checks, not botocore's.
        raw = self.server.client("iam", parameter_validation=False)
        create = raw.create_open_id_connect_provider
        cases = [
            (create, dict(Url="https://x.com:443", ThumbprintList=[THUMBPRINT]), issuer_rule),
            (create, dict(Url="https://u@x.com", ThumbprintList=[THUMBPRINT]), issuer_rule),
            (create, dict(Url="http://x.com", ThumbprintList=[THUMBPRINT]), issuer_rule),
            (create, dict(Url="https://x.com/?", ThumbprintList=[THUMBPRINT]), issuer_rule),
            (create, dict(Url="https://x.com/" + "a" * 242, ThumbprintList=[THUMBPRINT]),
             issuer_rule),
            (create, dict(Url="https://x.com"),
             "Explicit ThumbprintList is required; automatic certificate retrieval is "
             "unsupported"),
            (create, dict(Url="https://x.com", ThumbprintList=["a" * 39]),
             "OIDC providers require one to five 40-character SHA-1 thumbprints"),
            (create, dict(Url="https://x.com", ThumbprintList=[THUMBPRINT],
                          ClientIDList=[f"c{i}" for i in range(101)]),
             "OIDC client ID limit exceeded"),
            (create, dict(Url="https://x.com", ThumbprintList=[THUMBPRINT],
                          ClientIDList=["a\x01b"]), "Invalid OIDC client ID"),
            (raw.get_open_id_connect_provider,
             dict(OpenIDConnectProviderArn=SAML_ARN), "Invalid IAM provider ARN"),
            (raw.create_saml_provider,
             dict(Name="corp@idp", SAMLMetadataDocument=self.metadata),
             "Invalid SAML provider name"),
            (raw.create_saml_provider,
             dict(Name="corp-idp", SAMLMetadataDocument=self.metadata,
                  AssertionEncryptionMode="Allowed"),
             "SAML assertion encryption and private-key management are unsupported"),
            (raw.untag_open_id_connect_provider,
             dict(OpenIDConnectProviderArn=held, TagKeys=[f"k{i}" for i in range(51)]),
             "TagKeys requires one to fifty keys"),
        ]
        self.assertEqual(len("https://x.com/" + "a" * 242), 256)
        for call, arguments, message in cases:
            with self.subTest(call=call.__name__, message=message):
                self.assertEqual(refusal(call, **arguments)[2], message)
        self.assertEqual(self.listings(), before)
        self.iam.delete_open_id_connect_provider(OpenIDConnectProviderArn=held)


if __name__ == "__main__":
    unittest.main()
