"""ECR's bounds on what a repository keeps, through boto3 on the stand-in docker: a repository
policy of at most 10,240 characters and a lifecycle policy of at most 30,720
("InvalidParameterException" past them), and at most 50 tags of keys up to 128 characters and
values up to 256 ("TooManyTagsException", "InvalidTagParameterException"; keys are not empty
and both hold only letters, digits, white space and "_.:/=+-@"), at CreateRepository and
TagResource alike; each accepted at its limit and refused one past it, a refusal keeping
nothing."""
import unittest

from ecr_standin import StandinRegistryServer
from harness import error_of

TOO_MANY = ("TooManyTagsException",
            "The list of tags on the repository is over the limit. The maximum number of tags "
            "that can be applied to a repository is 50.", 400)
BAD_TAG = ("InvalidTagParameterException",
           "Tag keys can have a maximum character length of 128 characters, and tag values can "
           "have a maximum length of 256 characters.", 400)


def too_long(member, limit):
    return ("InvalidParameterException",
            f"Invalid parameter at '{member}' failed to satisfy constraint: 'Member must have "
            f"length less than or equal to {limit}'", 400)


def padded(text, length):
    """`text`, a JSON object, with spaces before its closing brace up to `length` characters."""
    return text[:-1] + " " * (length - len(text)) + "}"


REPOSITORY_POLICY = '{"Version":"2012-10-17","Statement":[],"Sid":"\u00e9"}'
LIFECYCLE_POLICY = ('{"rules":[{"rulePriority":1,"description":"\u00e9","selection":{'
                    '"tagStatus":"untagged","countType":"imageCountMoreThan","countNumber":5},'
                    '"action":{"type":"expire"}}]}')


def tags(count, key_length=1, value_length=1):
    return [{"Key": f"{n:03}".ljust(key_length, "k"), "Value": "\u00e9" * value_length}
            for n in range(count)]


class EcrLimitsTest(StandinRegistryServer, unittest.TestCase):
    def setUp(self):
        self.ecr = self.server.client("ecr")

    def test_policies_at_their_limit_are_kept_and_one_more_character_is_refused(self):
        self.ecr.create_repository(repositoryName="policies")
        # Characters, not bytes: each text holds one two-byte character.
        cases = [("repository", self.ecr.set_repository_policy, self.ecr.get_repository_policy,
                  "policyText", REPOSITORY_POLICY, 10_240, "PolicyText"),
                 ("lifecycle", self.ecr.put_lifecycle_policy, self.ecr.get_lifecycle_policy,
                  "lifecyclePolicyText", LIFECYCLE_POLICY, 30_720, "LifecyclePolicyText")]
        for label, put, get, member, text, limit, wire in cases:
            with self.subTest(label):
                kept = padded(text, limit)
                put(repositoryName="policies", **{member: kept})
                self.assertEqual(get(repositoryName="policies")[member], kept)
                self.assertEqual(error_of(lambda: put(repositoryName="policies",
                                                      **{member: padded(text, limit + 1)})),
                                 too_long(wire, limit))
                self.assertEqual(error_of(lambda: put(repositoryName="policies",
                                                      **{member: "x" * 5_000_000})),
                                 too_long(wire, limit))
                self.assertEqual(get(repositoryName="policies")[member], kept)

    def test_tags_at_their_limits_are_kept_and_one_more_is_refused(self):
        cases = [("50 tags", tags(50), tags(51), TOO_MANY),
                 ("128-character keys", tags(2, key_length=128), tags(2, key_length=129),
                  BAD_TAG),
                 ("256-character values", tags(2, value_length=256), tags(2, value_length=257),
                  BAD_TAG),
                 ("non-empty keys", tags(1), tags(1) + [{"Key": "", "Value": "v"}], BAD_TAG),
                 # Letters, digits, white space and "_.:/=+-@", in keys and values alike.
                 ("key characters", [{"Key": "\u00c5 1_.:/=+-@\u3000", "Value": "v"}],
                  tags(1) + [{"Key": "a*b", "Value": "v"}], BAD_TAG),
                 ("value characters", [{"Key": "k", "Value": "\u00c5 1_.:/=+-@\u3000"}],
                  tags(1) + [{"Key": "k", "Value": "a#b"}], BAD_TAG)]
        for n, (label, at_limit, past, refused) in enumerate(cases):
            with self.subTest(label):
                created = self.ecr.create_repository(repositoryName=f"kept{n}", tags=at_limit)
                arn = created["repository"]["repositoryArn"]
                self.assertEqual(self.ecr.list_tags_for_resource(resourceArn=arn)["tags"],
                                 at_limit)
                self.assertEqual(error_of(lambda: self.ecr.create_repository(
                    repositoryName=f"refused{n}", tags=past)), refused)
                self.assertEqual(error_of(lambda: self.ecr.describe_repositories(
                    repositoryNames=[f"refused{n}"]))[0], "RepositoryNotFoundException")
                self.assertEqual(error_of(lambda: self.ecr.tag_resource(
                    resourceArn=arn, tags=past[-1:] if refused is BAD_TAG else
                    [{"Key": "one-more", "Value": "v"}])),
                    refused)
                self.assertEqual(self.ecr.list_tags_for_resource(resourceArn=arn)["tags"],
                                 at_limit)
        # Replacing a held key adds no tag, so a repository with 50 may still change them.
        arn = self.ecr.describe_repositories(repositoryNames=["kept0"])["repositories"][0][
            "repositoryArn"]
        self.ecr.tag_resource(resourceArn=arn, tags=[{"Key": "000", "Value": "new"}])
        self.assertEqual(len(self.ecr.list_tags_for_resource(resourceArn=arn)["tags"]), 50)


if __name__ == "__main__":
    unittest.main()
