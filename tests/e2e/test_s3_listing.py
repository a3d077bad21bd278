"""S3 key listings end to end: 2,500 keys under nested prefixes page through the AWS CLI's
`s3 ls` (folders as PRE rows, --recursive one line per key), `s3api list-objects-v2` paging and
boto3's ListObjects, ListObjectsV2 and ListObjectVersions paginators, each key once and in byte
order; keys with blanks, "+", "%", "~" and non-ASCII letters come back as stored; bad listing
parameters are refused with their S3 errors.
"""

import concurrent.futures
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import boto3
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions

from harness import REGIONS, Server
from test_authorization import iam_settings

BUCKET = "listed"
ODD = "odd"
ODD_KEYS = ["a b", "a+b", "a%b", "a~b", "caf\u00e9/cr\u00e8me", "x/", "x/y z"]


def nested_keys():
    """2,500 keys: 10 top folders × 10 sub-folders × 25 files."""
    return sorted(f"top{i}/sub{j}/file{k:02d}.txt"
                  for i in range(10) for j in range(10) for k in range(25))


class ListingTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="quoravin-s3-listing-")
        cls.server = Server(config={"data_dir": os.path.join(cls.temp, "data"),
                                    "iam": iam_settings("all")})
        try:
            cls.server.start()
        except BaseException:
            cls.server.close()
            shutil.rmtree(cls.temp, ignore_errors=True)
            raise
        cls.s3 = cls.client()
        cls.s3.create_bucket(Bucket=BUCKET)
        cls.s3.create_bucket(Bucket=ODD)
        cls.keys = nested_keys()
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            clients = [cls.client() for _ in range(8)]
            list(pool.map(lambda item: clients[item[0] % 8].put_object(
                Bucket=BUCKET, Key=item[1], Body=b"x"), enumerate(cls.keys)))
        for key in ODD_KEYS:
            cls.s3.put_object(Bucket=ODD, Key=key, Body=key.encode())

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.temp, ignore_errors=True)

    @classmethod
    def client(cls):
        return boto3.session.Session().client(
            "s3", region_name=REGIONS[0], endpoint_url=cls.server.endpoint,
            aws_access_key_id=cls.server.access_key, aws_secret_access_key=cls.server.secret_key,
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"},
                                          s3={"addressing_style": "path"}))

    def aws(self, *arguments):
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = subprocess.run(["aws", "--endpoint-url", self.server.endpoint, *arguments],
                              env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_cli_ls_shows_folders_and_every_key(self):
        top = self.aws("s3", "ls", f"s3://{BUCKET}/").splitlines()
        self.assertEqual([line.split() for line in top],
                         [["PRE", f"top{i}/"] for i in range(10)])
        recursive = self.aws("s3", "ls", f"s3://{BUCKET}", "--recursive").splitlines()
        self.assertEqual([line.split()[-1] for line in recursive], self.keys)

    def test_cli_list_objects_v2_pages(self):
        seen = []
        token = None
        for _ in range(30):
            arguments = ["s3api", "list-objects-v2", "--bucket", BUCKET, "--max-items", "1000",
                         "--page-size", "250"]
            if token:
                arguments += ["--starting-token", token]
            page = json.loads(self.aws(*arguments))
            seen += [item["Key"] for item in page["Contents"]]
            token = page.get("NextToken")
            if not token:
                break
        self.assertEqual(seen, self.keys)

    def test_paginators_yield_each_key_once_in_byte_order(self):
        for operation in ("list_objects_v2", "list_objects"):
            with self.subTest(operation=operation):
                pages = self.s3.get_paginator(operation).paginate(
                    Bucket=BUCKET, PaginationConfig={"PageSize": 100})
                keys = [item["Key"] for page in pages for item in page["Contents"]]
                self.assertEqual(keys, self.keys)
        pages = self.s3.get_paginator("list_object_versions").paginate(
            Bucket=BUCKET, Prefix="top3/", PaginationConfig={"PageSize": 7})
        versions = [(item["Key"], item["VersionId"], item["IsLatest"])
                    for page in pages for item in page.get("Versions", [])]
        self.assertEqual(versions, [(key, "null", True) for key in self.keys
                                    if key.startswith("top3/")])

    def test_delimited_pages_resume_after_a_common_prefix(self):
        first = self.s3.list_objects_v2(Bucket=BUCKET, Delimiter="/", Prefix="top1/", MaxKeys=3)
        self.assertEqual([p["Prefix"] for p in first["CommonPrefixes"]],
                         ["top1/sub0/", "top1/sub1/", "top1/sub2/"])
        self.assertTrue(first["IsTruncated"])
        rest = self.s3.list_objects_v2(Bucket=BUCKET, Delimiter="/", Prefix="top1/",
                                       ContinuationToken=first["NextContinuationToken"])
        self.assertEqual([p["Prefix"] for p in rest["CommonPrefixes"]],
                         [f"top1/sub{j}/" for j in range(3, 10)])
        self.assertEqual(rest["KeyCount"], 7)

    def test_odd_keys_round_trip(self):
        for operation in ("list_objects_v2", "list_objects"):
            with self.subTest(operation=operation):
                pages = self.s3.get_paginator(operation).paginate(
                    Bucket=ODD, PaginationConfig={"PageSize": 2})
                keys = [item["Key"] for page in pages for item in page["Contents"]]
                self.assertEqual(keys, sorted(ODD_KEYS, key=lambda k: k.encode()))
        folded = self.s3.list_objects(Bucket=ODD, Delimiter="/")
        self.assertEqual([p["Prefix"] for p in folded["CommonPrefixes"]],
                         ["caf\u00e9/", "x/"])
        for key in ODD_KEYS:
            self.assertEqual(self.s3.get_object(Bucket=ODD, Key=key)["Body"].read(),
                             key.encode())

    def raw_list(self, query):
        """A signed GET of the bucket with `query` as written; (status, code, message)."""
        url = f"{self.server.endpoint}/{BUCKET}?{query}"
        signed = botocore.awsrequest.AWSRequest(method="GET", url=url)
        credentials = botocore.credentials.Credentials(self.server.access_key,
                                                       self.server.secret_key)
        botocore.auth.S3SigV4Auth(credentials, "s3", REGIONS[0]).add_auth(signed)
        status, _, body = self.server.request("GET", f"/{BUCKET}?{query}",
                                              headers=dict(signed.headers.items()))
        root = ET.fromstring(body)
        return status, root.findtext("Code"), root.findtext("Message")

    def test_bad_parameters_are_refused(self):
        token = self.s3.list_objects_v2(Bucket=BUCKET, Prefix="top1/",
                                        MaxKeys=1)["NextContinuationToken"]
        cases = [
            ("encoding-type=URL", "Invalid encoding-type"),
            ("max-keys=-1", "Invalid max-keys"),
            ("max-keys=abc", "Invalid max-keys"),
            ("versions&version-id-marker=x", "Version marker requires key marker"),
        ]
        for query, message in cases:
            with self.subTest(query=query):
                self.assertEqual(self.raw_list(query), (400, "InvalidArgument", message))
        with self.assertRaises(botocore.exceptions.ClientError) as refused:
            self.s3.list_objects_v2(Bucket=BUCKET, Prefix="top2/", ContinuationToken=token)
        self.assertEqual(refused.exception.response["Error"]["Message"],
                         "Invalid continuation token")


if __name__ == "__main__":
    unittest.main()
