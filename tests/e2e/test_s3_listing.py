"""S3 key listings end to end: 2,500 keys under nested prefixes page through the AWS CLI's
`s3 ls` (folders as PRE rows, --recursive one line per key), `s3api list-objects-v2` paging and
boto3's ListObjects, ListObjectsV2 and ListObjectVersions paginators, each key once and in byte
order; keys with blanks, "+", "%", "~" and non-ASCII letters come back as stored; bad listing
parameters are refused with their S3 errors. Every listing's reply names its members in the order S3
writes them, with the empty ones S3 always sends, as clients that read the document element by
element (ZS3, test_peer_s3_tools.py) need.
"""

import concurrent.futures
import json
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

import botocore.exceptions
import botocore.session

from test_s3_buckets import BucketServer

BUCKET = "listed"
ODD = "odd"
ORDERS = "orders"
ODD_KEYS = ["a b", "a+b", "a%b", "a~b", "caf\u00e9/cr\u00e8me", "x/", "x/y z"]


def nested_keys():
    """2,500 keys: 10 top folders × 10 sub-folders × 25 files."""
    return sorted(f"top{i}/sub{j}/file{k:02d}.txt"
                  for i in range(10) for j in range(10) for k in range(25))


class ListingTest(BucketServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        setup = cls.server.client("s3", s3={"addressing_style": "path"})
        setup.create_bucket(Bucket=BUCKET)
        setup.create_bucket(Bucket=ODD)
        cls.keys = nested_keys()
        clients = [cls.server.client("s3", s3={"addressing_style": "path"}) for _ in range(8)]
        with concurrent.futures.ThreadPoolExecutor(len(clients)) as pool:
            list(pool.map(lambda item: clients[item[0] % len(clients)].put_object(
                Bucket=BUCKET, Key=item[1], Body=b"x"), enumerate(cls.keys)))
        for key in ODD_KEYS:
            setup.put_object(Bucket=ODD, Key=key, Body=key.encode())
        setup.create_bucket(Bucket=ORDERS)
        for key in ("a/1", "a/2", "b", "c"):
            setup.put_object(Bucket=ORDERS, Key=key, Body=b"x")
        setup.create_multipart_upload(Bucket=ORDERS, Key="u/1")
        cls.upload = setup.create_multipart_upload(Bucket=ORDERS, Key="v")["UploadId"]
        setup.upload_part(Bucket=ORDERS, Key="v", UploadId=cls.upload, PartNumber=1, Body=b"p")

    def setUp(self):
        self.s3 = self.client("s3")

    def cli(self, *arguments):
        status, out, err = self.aws(*arguments)
        self.assertEqual(status, 0, err)
        return out

    def test_cli_ls_shows_folders_and_every_key(self):
        top = self.cli("s3", "ls", f"s3://{BUCKET}/").splitlines()
        self.assertEqual([line.split() for line in top],
                         [["PRE", f"top{i}/"] for i in range(10)])
        recursive = self.cli("s3", "ls", f"s3://{BUCKET}", "--recursive").splitlines()
        self.assertEqual([line.split()[-1] for line in recursive], self.keys)

    def test_cli_list_objects_v2_pages(self):
        seen = []
        token = None
        for _ in range(30):
            arguments = ["s3api", "list-objects-v2", "--bucket", BUCKET, "--max-items", "1000",
                         "--page-size", "250"]
            if token:
                arguments += ["--starting-token", token]
            page = json.loads(self.cli(*arguments))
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
        status, _, body = self.signed("GET", f"/{BUCKET}?{query}")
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

    def test_replies_name_their_members_in_the_order_s3_writes_them(self):
        token = self.s3.list_objects_v2(Bucket=ORDERS, Delimiter="/",
                                        MaxKeys=1)["NextContinuationToken"]
        listing = ["Name", "Prefix"]
        uploads = ["Bucket", "KeyMarker", "UploadIdMarker", "NextKeyMarker",
                   "NextUploadIdMarker"]
        # Operation, query → the reply's children in order (a run of one name written once),
        # and the texts of some of them.
        cases = [
            ("ListObjects", "", listing + ["Marker", "MaxKeys", "IsTruncated", "Contents"],
             {"Marker": ""}),
            # NextMarker only with a delimiter; keys come before common prefixes.
            ("ListObjects", "delimiter=%2F&max-keys=2",
             listing + ["Marker", "NextMarker", "MaxKeys", "Delimiter", "IsTruncated",
                        "Contents", "CommonPrefixes"], {"NextMarker": "b"}),
            ("ListObjects", "max-keys=1&marker=a%2F1&encoding-type=url",
             listing + ["Marker", "MaxKeys", "EncodingType", "IsTruncated", "Contents"],
             {"Marker": "a%2F1", "IsTruncated": "true"}),
            ("ListObjectsV2", "list-type=2&max-keys=1&start-after=a%2F1&encoding-type=url",
             listing + ["StartAfter", "NextContinuationToken", "KeyCount", "MaxKeys",
                        "EncodingType", "IsTruncated", "Contents"], {"StartAfter": "a%2F1"}),
            ("ListObjectsV2", "list-type=2&delimiter=%2F&continuation-token="
             + urllib.parse.quote(token, safe=""),
             listing + ["ContinuationToken", "KeyCount", "MaxKeys", "Delimiter", "IsTruncated",
                        "Contents"], {"KeyCount": "2"}),
            ("ListObjectVersions", "versions&max-keys=1&delimiter=%2F",
             listing + ["KeyMarker", "VersionIdMarker", "NextKeyMarker", "MaxKeys", "Delimiter",
                        "IsTruncated", "CommonPrefixes"],
             {"KeyMarker": "", "VersionIdMarker": "", "NextKeyMarker": "a/"}),
            ("ListObjectVersions", "versions&max-keys=1",
             listing + ["KeyMarker", "VersionIdMarker", "NextKeyMarker", "NextVersionIdMarker",
                        "MaxKeys", "IsTruncated", "Version"], {"NextVersionIdMarker": "null"}),
            ("ListObjectVersions", "versions&key-marker=a%2F2&encoding-type=url",
             listing + ["KeyMarker", "VersionIdMarker", "MaxKeys", "EncodingType",
                        "IsTruncated", "Version"], {"KeyMarker": "a%2F2"}),
            ("ListMultipartUploads", "uploads",
             uploads + ["Prefix", "MaxUploads", "IsTruncated", "Upload"],
             {"NextKeyMarker": "v", "NextUploadIdMarker": self.upload, "Prefix": ""}),
            ("ListMultipartUploads", "uploads&delimiter=%2F&encoding-type=url",
             uploads + ["Delimiter", "Prefix", "EncodingType", "MaxUploads", "IsTruncated",
                        "Upload", "CommonPrefixes"], {"Delimiter": "%2F"}),
            ("ListMultipartUploads", "uploads&prefix=u&delimiter=%2F",
             uploads + ["Delimiter", "Prefix", "MaxUploads", "IsTruncated", "CommonPrefixes"],
             {"NextKeyMarker": "", "NextUploadIdMarker": ""}),
            ("ListParts", f"uploadId={self.upload}",
             ["Bucket", "Key", "UploadId", "Initiator", "Owner", "StorageClass",
              "PartNumberMarker", "MaxParts", "IsTruncated", "Part"], {}),
            ("ListBuckets", "", ["Owner", "Buckets"], {}),
        ]
        model = botocore.session.get_session().get_service_model("s3")
        for operation, query, expected, texts in cases:
            path = {"ListParts": f"/{ORDERS}/v", "ListBuckets": "/"}.get(operation, f"/{ORDERS}")
            with self.subTest(operation=operation, query=query):
                status, _, body = self.signed("GET", path + ("?" + query if query else ""))
                self.assertEqual(status, 200, body)
                children = [(child.tag.split("}")[-1], child.text or "")
                            for child in ET.fromstring(body)]
                names = [name for name, _ in children]
                self.assertEqual([name for at, name in enumerate(names)
                                  if at == 0 or names[at - 1] != name], expected)
                self.assertEqual({name: text for name, text in children if name in texts}, texts)
                # Every one a member of the operation's output in the published model.
                members = model.operation_model(operation).output_shape.members
                self.assertLessEqual(set(names), {member.serialization.get("name", name)
                                                  for name, member in members.items()})

if __name__ == "__main__":
    unittest.main()
