"""Console passwords and service-specific credentials through the AWS CLI under enforcement
"all": the account password policy, login profiles that must satisfy it, a user's own password
change under the reuse limit, service-specific credentials, the refusals of bad input (each
leaving the state as it was), and passwords that hold after a SIGKILL and appear in no output.
"""

import json
import unittest

import botocore.exceptions

from harness import ACCOUNT_ID, ServerTestCase, lookup_events
from iam_cli import IamCli

ENFORCED = {"iam": {"enforcement": "all", "workloads": {"credentials": "off"}}}
STRONG = "Str0ng#Passw0rd"
STRONGER = "Str0nger#Passw0rd"
SERVICE_PASSWORDS = []  # every service password a reply showed


class PasswordsTest(IamCli, ServerTestCase):
    server_config = ENFORCED

    def policy(self):
        return self.aws("iam", "get-account-password-policy")["PasswordPolicy"]

    def test_passwords_policy_and_service_credentials(self):
        # No policy yet.
        stderr = self.refused("iam", "get-account-password-policy")
        self.assertIn("The password policy with name account cannot be found.", stderr)
        self.assertIn("NoSuchEntity", stderr)

        self.aws("iam", "update-account-password-policy", "--minimum-password-length", "12",
                 "--require-symbols", "--require-numbers", "--password-reuse-prevention", "2")
        stored = self.policy()
        self.assertEqual((stored["MinimumPasswordLength"], stored["RequireSymbols"],
                          stored["RequireNumbers"], stored["PasswordReusePrevention"],
                          stored["RequireUppercaseCharacters"], stored["ExpirePasswords"]),
                         (12, True, True, 2, False, False))
        self.assertNotIn("MaxPasswordAge", stored)

        # Bad policy input changes nothing.
        for params, code, message in [
                ({"MinimumPasswordLength": "129"}, "ValidationError",
                 "Password policy number outside valid range"),
                ({"MaxPasswordAge": "1096"}, "ValidationError",
                 "Password policy number outside valid range"),
                ({"RequireSymbols": "yes"}, "InvalidParameterValue",
                 "Invalid value for parameter RequireSymbols: yes")]:
            status, body = self.raw(Action="UpdateAccountPasswordPolicy", **params)
            self.assertEqual(status, 400, body)
            self.assertIn(f"<Code>{code}</Code>", body)
            self.assertIn(message, body)
        self.assertEqual(self.policy(), stored)

        # Login profiles under the policy.
        self.aws("iam", "create-user", "--user-name", "alice")
        self.iam.put_user_policy(UserName="alice", PolicyName="own", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": "iam:ChangePassword", "Resource": "*"}]}))
        key = self.iam.create_access_key(UserName="alice")["AccessKey"]
        stderr = self.refused("iam", "create-login-profile", "--user-name", "alice",
                              "--password", "weakpassword")
        self.assertIn("PasswordPolicyViolation", stderr)
        self.assertIn("Password does not satisfy the account password policy", stderr)
        self.assertIn("NoSuchEntity", self.refused("iam", "get-login-profile",
                                                   "--user-name", "alice"))
        profile = self.aws("iam", "create-login-profile", "--user-name", "alice",
                           "--password", STRONG)["LoginProfile"]
        self.assertEqual(profile["UserName"], "alice")
        self.assertTrue(profile["CreateDate"].endswith("+00:00"), profile)
        self.assertIs(profile["PasswordResetRequired"], False)
        self.assertIn("EntityAlreadyExists", self.refused(
            "iam", "create-login-profile", "--user-name", "alice", "--password", STRONGER))
        self.assertIn("MissingParameter", self.refused("iam", "get-login-profile"))

        # The user's own change.
        self.aws("iam", "change-password", "--old-password", STRONG,
                 "--new-password", STRONGER, key=key)
        stderr = self.refused("iam", "change-password", "--old-password", STRONGER,
                              "--new-password", STRONG, key=key)
        self.assertIn("PasswordPolicyViolation", stderr)
        stderr = self.refused("iam", "change-password", "--old-password", "Wr0ng#Passw0rd",
                              "--new-password", "An0ther#Passw0rd", key=key)
        self.assertIn("AccessDenied", stderr)
        self.assertIn("The current password is incorrect", stderr)
        self.assertIn("InvalidUserType", self.refused(
            "iam", "change-password", "--old-password", STRONGER, "--new-password", STRONG))
        # A client's own copy of the verified-user header does not make root a user.
        status, body = self.raw(headers={"x-quoravin-verified-user": "alice"},
                                Action="ChangePassword", OldPassword=STRONGER,
                                NewPassword="An0ther#Passw0rd")
        self.assertEqual(status, 400, body)
        self.assertIn("InvalidUserType", body)

        # Service-specific credentials.
        created = self.aws("iam", "create-service-specific-credential", "--user-name", "alice",
                           "--service-name", "codecommit.amazonaws.com")
        credential = created["ServiceSpecificCredential"]
        SERVICE_PASSWORDS.append(credential["ServicePassword"])
        self.assertEqual(credential["ServiceUserName"], f"alice-at-{ACCOUNT_ID}")
        self.assertEqual(len(credential["ServicePassword"]), 40)
        self.assertRegex(credential["ServiceSpecificCredentialId"], r"^ACCA[A-Z2-7]{16}$")
        listed = self.aws("iam", "list-service-specific-credentials", "--user-name", "alice")
        self.assertEqual(len(listed["ServiceSpecificCredentials"]), 1)
        self.assertNotIn("ServicePassword", listed["ServiceSpecificCredentials"][0])
        self.assertNotIn(credential["ServicePassword"], json.dumps(listed))
        reset = self.aws("iam", "reset-service-specific-credential", "--user-name", "alice",
                         "--service-specific-credential-id",
                         credential["ServiceSpecificCredentialId"])["ServiceSpecificCredential"]
        SERVICE_PASSWORDS.append(reset["ServicePassword"])
        self.assertEqual(reset["ServiceSpecificCredentialId"],
                         credential["ServiceSpecificCredentialId"])
        self.assertEqual(len(reset["ServicePassword"]), 40)
        self.assertNotEqual(reset["ServicePassword"], credential["ServicePassword"])

        bedrock = self.iam.create_service_specific_credential(
            UserName="alice", ServiceName="bedrock.amazonaws.com",
            CredentialAgeDays=30)["ServiceSpecificCredential"]
        SERVICE_PASSWORDS.append(bedrock["ServiceCredentialSecret"])
        self.assertTrue(bedrock["ServiceCredentialAlias"].startswith("alice-ACCA"), bedrock)
        self.assertIn("ExpirationDate", bedrock)
        self.assertGreater(bedrock["ExpirationDate"], bedrock["CreateDate"])

        def refusal(**arguments):
            try:
                self.iam.create_service_specific_credential(UserName="alice", **arguments)
            except botocore.exceptions.ClientError as error:
                reply = error.response
                return (reply["ResponseMetadata"]["HTTPStatusCode"], reply["Error"]["Code"],
                        reply["Error"]["Message"])
            raise AssertionError("the call succeeded")

        age = (400, "InvalidInput", "Credential age is valid only for API-key services")
        self.assertEqual(refusal(ServiceName="codecommit.amazonaws.com", CredentialAgeDays=30),
                         age)
        self.assertEqual(refusal(ServiceName="bedrock.amazonaws.com", CredentialAgeDays=36601),
                         age)
        self.assertEqual(refusal(ServiceName="CodeCommit.amazonaws.com"),
                         (404, "NotSupportedService",
                          "Service does not support service-specific credentials"))
        SERVICE_PASSWORDS.append(self.aws(
            "iam", "create-service-specific-credential", "--user-name", "alice",
            "--service-name", "codecommit.amazonaws.com")
            ["ServiceSpecificCredential"]["ServicePassword"])
        self.assertEqual(refusal(ServiceName="codecommit.amazonaws.com")[:2],
                         (409, "LimitExceeded"))
        listed = self.aws("iam", "list-service-specific-credentials", "--user-name", "alice",
                          "--service-name", "codecommit.amazonaws.com")
        self.assertEqual(len(listed["ServiceSpecificCredentials"]), 2)

        first_id = credential["ServiceSpecificCredentialId"]
        self.aws("iam", "update-service-specific-credential", "--user-name", "alice",
                 "--service-specific-credential-id", first_id, "--status", "Inactive")
        self.aws("iam", "delete-service-specific-credential", "--user-name", "alice",
                 "--service-specific-credential-id", bedrock["ServiceSpecificCredentialId"])
        listed = self.aws("iam", "list-service-specific-credentials", "--user-name", "alice")
        self.assertEqual(
            sorted((c["ServiceName"], c["Status"]) for c in listed["ServiceSpecificCredentials"]),
            [("codecommit.amazonaws.com", "Active"), ("codecommit.amazonaws.com", "Inactive")])

        # The reset flag alone; a successful change clears it.
        self.aws("iam", "update-login-profile", "--user-name", "alice",
                 "--password-reset-required")
        self.assertIs(self.aws("iam", "get-login-profile", "--user-name", "alice")
                      ["LoginProfile"]["PasswordResetRequired"], True)

        # The policy goes, the passwords stay.
        self.aws("iam", "delete-account-password-policy")
        self.assertIn("NoSuchEntity", self.refused("iam", "delete-account-password-policy"))

        # A kill right after the change: the new password holds after the restart.
        self.aws("iam", "change-password", "--old-password", STRONGER,
                 "--new-password", "Th1rd#Passw0rd", key=key)
        self.server.process.kill()
        self.server.process.wait()
        self.server.start()
        self.assertIn("AccessDenied", self.refused(
            "iam", "change-password", "--old-password", STRONGER,
            "--new-password", "F0urth#Passw0rd", key=key))
        self.aws("iam", "change-password", "--old-password", "Th1rd#Passw0rd",
                 "--new-password", "F0urth#Passw0rd", key=key)
        self.assertIs(self.aws("iam", "get-login-profile", "--user-name", "alice")
                      ["LoginProfile"]["PasswordResetRequired"], False)
        self.aws("iam", "delete-login-profile", "--user-name", "alice")
        self.assertIn("NoSuchEntity", self.refused("iam", "get-login-profile",
                                                   "--user-name", "alice"))

        # No password in the server's output or the event history.
        cloudtrail = self.server.client("cloudtrail")
        history = json.dumps(lookup_events(cloudtrail), default=str)
        self.assertIn("ChangePassword", history)
        output = self.server.output()
        for secret in [STRONG, STRONGER, "Th1rd#Passw0rd", "F0urth#Passw0rd", "weakpassword",
                       "Wr0ng#Passw0rd", *SERVICE_PASSWORDS]:
            self.assertNotIn(secret, history)
            self.assertNotIn(secret, output)


if __name__ == "__main__":
    unittest.main()
