"""Directory buckets end to end with boto3: a server whose configuration enables the zone
use1-az4 in us-east-1 creates directory buckets there and lists them page by page; names without
the configured zone, bad bases, other zones and documents that ask for other options are refused
and store nothing.
"""

import unittest

import botocore.exceptions

from harness import ServerTestCase

ZONE = "use1-az4"
REGION = "us-east-1"


def configuration(zone=ZONE, redundancy="SingleAvailabilityZone"):
    return {"Location": {"Type": "AvailabilityZone", "Name": zone},
            "Bucket": {"Type": "Directory", "DataRedundancy": redundancy}}


class DirectoryBucketTest(ServerTestCase):
    server_config = {"s3": {"directory": {"zones": {ZONE: REGION}}}}

    def setUp(self):
        # Creation and listing signed with the caller's own keys (boto3 fetching CreateSession
        # credentials first is covered by test_s3_directory_sessions).
        self.s3 = self.server.client("s3", region=REGION,
                                     s3={"addressing_style": "path",
                                         "disable_s3_express_session_auth": True})

    def refusal(self, call, **kwargs):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            call(**kwargs)
        error = caught.exception.response["Error"]
        return error["Code"], error.get("Message", "")

    def listed(self, **kwargs):
        return [b["Name"] for b in self.s3.list_directory_buckets(**kwargs).get("Buckets", [])]

    def test_created_directory_buckets_are_listed_in_pages(self):
        names = [f"{letter}dir--{ZONE}--x-s3" for letter in "abc"]
        for name in names:
            reply = self.s3.create_bucket(Bucket=name,
                                          CreateBucketConfiguration=configuration())
            self.assertEqual(reply["Location"], "/" + name)
        self.s3.create_bucket(Bucket="plain-general-bucket")
        everything = self.s3.list_directory_buckets()
        self.assertEqual([b["Name"] for b in everything["Buckets"]], names)
        self.assertEqual({b["BucketRegion"] for b in everything["Buckets"]}, {REGION})
        self.assertNotIn("ContinuationToken", everything)

        first = self.s3.list_directory_buckets(MaxDirectoryBuckets=2)
        self.assertEqual([b["Name"] for b in first["Buckets"]], names[:2])
        second = self.s3.list_directory_buckets(MaxDirectoryBuckets=2,
                                                ContinuationToken=first["ContinuationToken"])
        self.assertEqual([b["Name"] for b in second["Buckets"]], names[2:])
        self.assertNotIn("ContinuationToken", second)

        self.assertEqual(self.refusal(self.s3.create_bucket, Bucket=names[0],
                                      CreateBucketConfiguration=configuration()),
                         ("BucketAlreadyOwnedByYou", "Directory bucket already exists"))
        self.assertIn("plain-general-bucket",
                      [b["Name"] for b in self.s3.list_buckets()["Buckets"]])

    def test_bad_creations_store_nothing(self):
        cases = [
            ("abc--use1-az5--x-s3", configuration(),
             ("InvalidBucketName", "Directory name must include its configured zone")),
            (f"ab--{ZONE}--x-s3", configuration(),
             ("InvalidBucketName", "Invalid directory bucket name")),
            (f"my.bucket--{ZONE}--x-s3", configuration(),
             ("InvalidBucketName", "Invalid directory bucket name")),
            ("abc--usw2-az1--x-s3", configuration(zone="usw2-az1"),
             ("InvalidRequest", "Local directory zone is not configured for this region")),
            (f"opts--{ZONE}--x-s3", configuration(redundancy="SingleLocalZone"),
             ("InvalidRequest", "Unsupported directory creation options")),
        ]
        for name, document, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.refusal(self.s3.create_bucket, Bucket=name,
                                              CreateBucketConfiguration=document), expected)
        tagged = dict(configuration(), Tags=[{"Key": "k", "Value": "v"}])
        self.assertEqual(self.refusal(self.s3.create_bucket, Bucket=f"tags--{ZONE}--x-s3",
                                      CreateBucketConfiguration=tagged)[0], "MalformedXML")
        self.assertEqual(self.refusal(self.s3.list_directory_buckets,
                                      MaxDirectoryBuckets=1001)[0], "InvalidArgument")
        listed = self.listed()
        for name, _, _ in cases:
            self.assertNotIn(name, listed)
        self.assertNotIn(f"tags--{ZONE}--x-s3", listed)
        buckets = [b["Name"] for b in self.s3.list_buckets()["Buckets"]]
        self.assertFalse([b for b in buckets if b.endswith("--x-s3") and
                          b.split("--")[0] in ("abc", "ab", "my.bucket", "opts", "tags")])


if __name__ == "__main__":
    unittest.main()
