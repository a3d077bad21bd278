"""ECR's control plane through boto3, as far as it answers without its registry container: the
refusals of the repository, policy and tag operations, the operations not provided yet, and the
start refused for a registry port of 0. Repositories themselves need the registry running; they
are proven where the registry's image is available."""
import unittest

from harness import ACCOUNT_ID, REGIONS, Server, ServerTestCase, error_of


def not_found(name):
    return ("RepositoryNotFoundException",
            f"The repository with name '{name}' does not exist in the registry with id "
            f"'{ACCOUNT_ID}'", 400)


def invalid(member, constraint):
    return ("InvalidParameterException",
            f"Invalid parameter at '{member}' failed to satisfy constraint: '{constraint}'", 400)


class EcrRefusals(ServerTestCase):
    def setUp(self):
        self.ecr = self.server.client("ecr")

    def test_an_empty_catalog_lists_nothing_and_pages_nothing(self):
        reply = self.ecr.describe_repositories(maxResults=1)
        self.assertEqual(reply["repositories"], [])
        self.assertNotIn("nextToken", reply)

    def test_refusals_name_the_member_or_the_repository(self):
        arn = f"arn:aws:ecr:{REGIONS[0]}:{ACCOUNT_ID}:repository/"
        # The SDK sends no lifecycle policy shorter than 100 characters.
        without_rules = '{"description": "' + "x" * 100 + '"}'
        cases = [
            (lambda: self.ecr.create_repository(repositoryName="Team/App"),
             invalid("repositoryName", "must satisfy regular expression "
                     "'(?:[a-z0-9]+(?:[._-][a-z0-9]+)*/)*[a-z0-9]+(?:[._-][a-z0-9]+)*'")),
            (lambda: self.ecr.create_repository(repositoryName="app", encryptionConfiguration={
                "encryptionType": "AES256", "kmsKey": "alias/k"}),
             ("InvalidParameterException", "A KMS key can only be specified for KMS encryption",
              400)),
            (lambda: self.ecr.describe_repositories(repositoryNames=["missing"]),
             not_found("missing")),
            (lambda: self.ecr.delete_repository(repositoryName="missing", force=True),
             not_found("missing")),
            (lambda: self.ecr.put_image_tag_mutability(repositoryName="missing",
                                                       imageTagMutability="IMMUTABLE"),
             not_found("missing")),
            (lambda: self.ecr.put_image_scanning_configuration(
                repositoryName="missing", imageScanningConfiguration={"scanOnPush": True}),
             not_found("missing")),
            (lambda: self.ecr.set_repository_policy(repositoryName="missing", policyText="[]"),
             invalid("PolicyText", "Invalid repository policy provided: the policy must be a "
                     "JSON object")),
            (lambda: self.ecr.put_lifecycle_policy(repositoryName="missing",
                                                   lifecyclePolicyText=without_rules),
             invalid("LifecyclePolicyText", "Lifecycle policy validation failure: the policy "
                     "must contain a 'rules' array")),
            (lambda: self.ecr.get_lifecycle_policy(repositoryName="missing"), not_found("missing")),
            (lambda: self.ecr.delete_repository_policy(repositoryName="missing"),
             not_found("missing")),
            (lambda: self.ecr.list_tags_for_resource(resourceArn="arn:aws:s3:::bucket"),
             invalid("resourceArn", "Invalid ARN arn:aws:s3:::bucket")),
            (lambda: self.ecr.tag_resource(
                resourceArn=f"arn:aws:ecr:{REGIONS[0]}:210987654321:repository/app",
                tags=[{"Key": "k", "Value": "v"}]),
             not_found("app")),
            (lambda: self.ecr.untag_resource(resourceArn=arn + "app", tagKeys=["k"]),
             not_found("app")),
            (lambda: self.ecr.list_images(repositoryName="app"),
             ("NotImplemented", "ECR ListImages is not implemented yet", 501)),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(error_of(call), expected)
        # Nothing was stored by any of them.
        self.assertEqual(self.ecr.describe_repositories()["repositories"], [])


class EcrSettings(unittest.TestCase):
    def test_registry_port_zero_stops_the_start(self):
        server = Server(config={"ecr": {"registry_image": "quoravin/registry",
                                        "registry_port": 0}})
        try:
            with self.assertRaises(AssertionError):
                server.start()
            self.assertIn("ecr.registry_port must be 1-65535", server.output())
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
