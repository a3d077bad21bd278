"""Secrets Manager listings, tags and batch reads as the AWS CLI and boto3 use them: list filters
(prefixes, negation, case-folded "all"), descending order and planned deletions, the list_secrets
paginator one secret a page, tags shown by DescribeSecret, BatchGetSecretValue by ids and by
filters with its pages; the exact refusals of bad input, with nothing changed."""

import unittest

from harness import REGIONS, ServerTestCase
from test_logs_groups import error_of
from test_secretsmanager import CliServerCase, signed


def names(listing):
    return [entry["Name"] for entry in listing["SecretList"]]


class SecretsListingCliTest(CliServerCase):
    """Filters, order, planned deletions, tags and a batch read through the AWS CLI."""

    def aws(self, *arguments):
        return self.cli("secretsmanager", *arguments)

    def test_filters_order_tags_and_a_batch_through_the_cli(self):
        # Made with boto3, which is quicker to start; created in name order, so that two made in
        # one millisecond list alike.
        client = self.server.client("secretsmanager")
        for name in ("db", "db-main", "main-db"):
            client.create_secret(Name=name, SecretString="v-" + name)
        client.create_secret(Name="vault", SecretString="x", Tags=[{"Key": "team",
                                                                     "Value": "Dbase"}])
        client.create_secret(Name="wallet", Description="The wallet's key")
        every = ["db", "db-main", "main-db", "vault", "wallet"]
        self.assertEqual(names(self.aws("list-secrets")), every)
        filtered = {
            "Key=name,Values=db": ["db", "db-main"],
            "Key=all,Values=DB": ["db", "db-main", "main-db", "vault"],
            "Key=name,Values=!db": ["main-db", "vault", "wallet"],
            "Key=description,Values=the": ["wallet"],
        }
        for condition, expected in filtered.items():
            self.assertEqual(names(self.aws("list-secrets", "--filters", condition)), expected,
                             condition)
        self.assertEqual(names(self.aws("list-secrets", "--filters", "Key=name,Values=db",
                                        "Key=tag-key,Values=team")), [])
        self.assertEqual(names(self.aws("list-secrets", "--sort-order", "desc")), every[::-1])

        client.delete_secret(SecretId="wallet")
        self.assertEqual(names(self.aws("list-secrets")), every[:-1])
        planned = self.aws("list-secrets", "--include-planned-deletion")["SecretList"]
        self.assertEqual([entry["Name"] for entry in planned], every)
        self.assertIn("DeletedDate", planned[-1])

        self.aws("tag-resource", "--secret-id", "db", "--tags", "Key=env,Value=prod",
                 "Key=team,Value=blue")
        self.aws("untag-resource", "--secret-id", "db", "--tag-keys", "team", "absent")
        self.assertEqual(self.aws("describe-secret", "--secret-id", "db")["Tags"],
                         [{"Key": "env", "Value": "prod"}])
        self.assertEqual(names(self.aws("list-secrets", "--filters", "Key=tag-value,Values=pr")),
                         ["db"])

        batch = self.aws("batch-get-secret-value", "--secret-id-list", "db", "nope")
        self.assertEqual([(v["Name"], v["SecretString"]) for v in batch["SecretValues"]],
                         [("db", "v-db")])
        self.assertEqual(batch["Errors"], [{"ErrorCode": "ResourceNotFoundException",
                                            "Message": "Secret or version was not found",
                                            "SecretId": "nope"}])
        self.assertIn("Unsupported secret filter or empty filter values",
                      self.cli_refused("secretsmanager", "list-secrets", "--filters",
                                       "Key=Name,Values=db"))


class SecretsListingApiTest(ServerTestCase):
    """boto3's paginator, batch pages and the refusals of bad input."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.client = cls.server.client("secretsmanager")
        cls.unchecked = cls.server.client("secretsmanager", parameter_validation=False)

    def test_the_paginator_one_secret_a_page_gives_each_once(self):
        # A region of its own holds only these.
        client = self.server.client("secretsmanager", region=REGIONS[1])
        created = [f"p/{n:03}" for n in range(150)]
        for name in created:
            client.create_secret(Name=name)
        listed = []
        for page in client.get_paginator("list_secrets").paginate(
                PaginationConfig={"PageSize": 1}):
            self.assertLessEqual(len(page["SecretList"]), 1)
            listed += names(page)
        self.assertEqual(listed, created)
        first = client.list_secrets()
        self.assertEqual((len(first["SecretList"]), "NextToken" in first), (100, True))
        rest = client.list_secrets(NextToken=first["NextToken"])
        self.assertEqual((names(rest), "NextToken" in rest), (created[100:], False))
        backwards = client.list_secrets(SortOrder="desc", MaxResults=3)
        self.assertEqual(names(backwards), created[:-4:-1])
        self.assertEqual(names(client.list_secrets(SortOrder="desc", MaxResults=3,
                                                   NextToken=backwards["NextToken"])),
                         created[-4:-7:-1])

    def test_batch_reads_by_ids_and_by_filter_pages(self):
        for n in range(25):
            self.client.create_secret(Name=f"batch/{n:02}", SecretString=f"value {n}")
        self.client.create_secret(Name="batch-other", SecretString="other")
        by_ids = self.client.batch_get_secret_value(
            SecretIdList=["batch/03", "batch/03", "batch/nope"])
        self.assertEqual([v["SecretString"] for v in by_ids["SecretValues"]],
                         ["value 3", "value 3"])
        self.assertEqual([(e["ErrorCode"], e["SecretId"]) for e in by_ids["Errors"]],
                         [("ResourceNotFoundException", "batch/nope")])
        self.assertNotIn("NextToken", by_ids)
        filters = [{"Key": "name", "Values": ["batch/"]}]
        first = self.client.batch_get_secret_value(Filters=filters)
        self.assertEqual(len(first["SecretValues"]), 20)
        second = self.client.batch_get_secret_value(Filters=filters,
                                                    NextToken=first["NextToken"])
        self.assertNotIn("NextToken", second)
        read = [v["SecretString"] for v in first["SecretValues"] + second["SecretValues"]]
        self.assertEqual(read, [f"value {n}" for n in range(25)])
        self.assertEqual(second["Errors"], [])
        self.assertEqual(error_of(self.client.batch_get_secret_value,
                                  Filters=[{"Key": "name", "Values": ["batch-"]}],
                                  NextToken=first["NextToken"]),
                         ("InvalidNextToken", "Invalid pagination token for this query"))

    def test_bad_input_is_refused_and_nothing_changes(self):
        self.client.create_secret(Name="tagged", SecretString="x",
                                  Tags=[{"Key": f"k{n}", "Value": "v"} for n in range(45)])
        before = self.client.describe_secret(SecretId="tagged")
        invalid = "InvalidParameterException"
        unsupported = (invalid, "Unsupported secret filter or empty filter values")
        list_secrets, batch = self.unchecked.list_secrets, self.unchecked.batch_get_secret_value
        name_filter = [{"Key": "name", "Values": ["tagged"]}]
        cases = [
            (lambda: list_secrets(Filters=name_filter * 11),
             (invalid, "At most 10 filters are allowed")),
            (lambda: list_secrets(Filters=[{"Key": "Name", "Values": ["t"]}]), unsupported),
            (lambda: list_secrets(Filters=[{"Key": "name", "Values": ["t"] * 11}]), unsupported),
            (lambda: list_secrets(Filters=[{"Key": "name", "Values": [""]}]), unsupported),
            (lambda: list_secrets(Filters=[{"Key": "name", "Values": []}]), unsupported),
            (lambda: list_secrets(SortOrder="ASC"), (invalid, "Invalid SortOrder")),
            (lambda: list_secrets(MaxResults=101),
             ("ValidationException", "MaxResults is out of range")),
            (lambda: self.unchecked.tag_resource(SecretId="tagged",
                                                 Tags=[{"Key": "AWS:x", "Value": "v"}]),
             (invalid, "Invalid secret tags")),
            (lambda: self.unchecked.tag_resource(
                SecretId="tagged", Tags=[{"Key": f"new{n}", "Value": "v"} for n in range(6)]),
             (invalid, "At most 50 tags are allowed")),
            (lambda: self.unchecked.tag_resource(SecretId="tagged", Tags=[]),
             (invalid, "Tags must not be empty")),
            (lambda: self.unchecked.untag_resource(SecretId="tagged", TagKeys=[]),
             (invalid, "TagKeys must not be empty")),
            (lambda: self.unchecked.tag_resource(SecretId="nope",
                                                 Tags=[{"Key": "a", "Value": "b"}]),
             ("ResourceNotFoundException", "Secret or version was not found")),
            (lambda: batch(SecretIdList=[f"s{n}" for n in range(21)]),
             (invalid, "Specify 1 to 20 secret IDs without pagination options")),
            (lambda: batch(SecretIdList=[]),
             (invalid, "Specify 1 to 20 secret IDs without pagination options")),
            (lambda: batch(SecretIdList=["tagged"], MaxResults=5),
             (invalid, "Specify 1 to 20 secret IDs without pagination options")),
            (lambda: batch(SecretIdList=["tagged"], Filters=name_filter),
             (invalid, "Specify SecretIdList or Filters, never both")),
            (lambda: batch(), (invalid, "SecretIdList or Filters is required")),
            (lambda: batch(Filters=name_filter, MaxResults=21),
             ("ValidationException", "MaxResults is out of range")),
            (lambda: batch(Filters=[{"Key": "tags", "Values": ["t"]}]), unsupported),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(error_of(call), expected)
        status, reply = signed(self.server, "POST", "secretsmanager.ListSecrets",
                               {"Filters": {"Key": "name"}})
        self.assertEqual((status, reply["message"]), (400, "Missing or invalid request members"))
        after = self.client.describe_secret(SecretId="tagged")
        self.assertEqual((after["Tags"], after["LastChangedDate"]),
                         (before["Tags"], before["LastChangedDate"]))
        self.assertEqual(error_of(self.client.describe_secret, SecretId="s0")[0],
                         "ResourceNotFoundException")
        # Six additions of which five replace kept keys fit.
        self.client.tag_resource(SecretId="tagged", Tags=[{"Key": f"k{n}", "Value": "w"}
                                                          for n in range(5)] +
                                 [{"Key": "k45", "Value": "v"}])
        self.assertEqual(len(self.client.describe_secret(SecretId="tagged")["Tags"]), 46)


if __name__ == "__main__":
    unittest.main()
