"""S3 Vectors end to end with boto3 and the AWS CLI: vector buckets and indexes, bucket policies,
default index modes, tags through "/tags/", paged listings with tokens that go stale on any
change; vectors put, read back exactly, listed by segment, deleted and queried by Euclidean and
cosine distance under a metadata filter, page by page; the raw REST routes and their refusals;
bad input refused with its exact error and nothing stored; bucket policies deciding under
enforcement "all"; everything read back after a restart, and every acknowledged change after
SIGKILL.
"""

import json
import os
import shutil
import struct
import unittest
import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

from harness import (ACCOUNT_ID, REGIONS, class_server, close_class_server, error_of,
                     kill_during_writes, session)
import warm_cli
from test_authorization import iam_settings

MEMBERS = ("ValidationException",
           "Missing, invalid, ambiguous or unsupported S3 Vectors request members", 400)
FOREIGN = ("AccessDeniedException", "Vector resource belongs to another account or region", 403)
STALE = ("ValidationException", "Pagination token is stale or belongs to another query", 400)


def bucket_arn(name, region=REGIONS[0], account=ACCOUNT_ID):
    return f"arn:aws:s3vectors:{region}:{account}:bucket/{name}"


def widened(value):
    """`value` stored as a 32-bit float and read back as a 64-bit one."""
    return struct.unpack("f", struct.pack("f", value))[0]


def document(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


class VectorsServer:
    """A server under one enforcement mode, with helpers for raw signed calls and the CLI."""

    enforcement = "record"

    @classmethod
    def setUpClass(cls):
        with class_server(cls, "quoravin-s3vectors-", iam=iam_settings(cls.enforcement)):
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        close_class_server(cls)

    def vectors(self, **config):
        return self.server.client("s3vectors", **config)

    def create_index(self, bucket, name, **extra):
        return self.vectors().create_index(vectorBucketName=bucket, indexName=name,
                                           dataType="float32", dimension=3,
                                           distanceMetric="euclidean", **extra)

    def raw(self, method, path, body=b"", query=""):
        """A call signed for s3vectors by botocore's SigV4Auth, sent as it stands: (status,
        error type, message or the parsed reply)."""
        target = path + ("?" + query if query else "")
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + target,
                                                 data=body)
        botocore.auth.SigV4Auth(botocore.credentials.Credentials(
            self.server.access_key, self.server.secret_key), "s3vectors",
            REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        headers = {k: v for k, v in prepared.headers.items() if k.lower() != "content-length"}
        status, reply_headers, reply = self.server.request(method, target, body=body or None,
                                                           headers=headers, timeout=60)
        parsed = json.loads(reply) if reply.strip() else None
        if status >= 400:
            code = reply_headers.get("x-amzn-errortype", "").split(":")[0]
            return status, code, (parsed or {}).get("message")
        return status, None, parsed

    def aws(self, *arguments):
        """The AWS CLI against the server as the root; (exit status, parsed output or stderr)."""
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        done = warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, "--region",
                             REGIONS[0], *arguments],
                            env=env, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            return done.returncode, done.stderr
        return 0, json.loads(done.stdout) if done.stdout.strip() else None


@unittest.skipUnless(shutil.which("aws"), "the AWS CLI is not installed")
class CliTest(VectorsServer, unittest.TestCase):

    def test_bucket_and_index_through_the_cli(self):
        status, created = self.aws("s3vectors", "create-vector-bucket",
                                   "--vector-bucket-name", "vecb")
        self.assertEqual((status, created), (0, {"vectorBucketArn": bucket_arn("vecb")}))
        status, index = self.aws("s3vectors", "create-index", "--vector-bucket-name", "vecb",
                                 "--index-name", "idx", "--data-type", "float32",
                                 "--dimension", "3", "--distance-metric", "euclidean")
        self.assertEqual((status, index), (0, {"indexArn": bucket_arn("vecb") + "/index/idx"}))
        status, got = self.aws("s3vectors", "get-index", "--vector-bucket-name", "vecb",
                               "--index-name", "idx")
        self.assertEqual(status, 0, got)
        shown = got["index"]
        self.assertEqual((shown["dimension"], shown["distanceMetric"], shown["dataType"]),
                         (3, "euclidean", "float32"))
        self.assertEqual(shown["encryptionConfiguration"], {"sseType": "AES256"})
        self.assertEqual(shown["metadataConfiguration"], {"nonFilterableMetadataKeys": []})

    def test_vectors_through_the_cli(self):
        index = ["--vector-bucket-name", "clivb", "--index-name", "idx"]
        self.assertEqual(self.aws("s3vectors", "create-vector-bucket", "--vector-bucket-name",
                                  "clivb")[0], 0)
        self.assertEqual(self.aws("s3vectors", "create-index", *index, "--data-type", "float32",
                                  "--dimension", "3", "--distance-metric", "euclidean")[0], 0)
        status, put = self.aws("s3vectors", "put-vectors", *index, "--vectors", json.dumps([
            {"key": "a", "data": {"float32": [0, 0, 0]},
             "metadata": {"genre": "drama", "year": 2005}},
            {"key": "b", "data": {"float32": [3, 4, 0]}}]))
        self.assertEqual(status, 0, put)
        query = ["s3vectors", "query-vectors", *index, "--query-vector", '{"float32":[0,0,0]}',
                 "--top-k", "2", "--return-distance"]
        status, found = self.aws(*query)
        self.assertEqual((status, found), (0, {
            "vectors": [{"key": "a", "distance": 0.0}, {"key": "b", "distance": 5.0}],
            "distanceMetric": "euclidean"}))
        for condition, keys in (({"year": {"$gte": 2000, "$lt": 2010}}, ["a"]),
                                ({"genre": {"$ne": "drama"}}, ["b"])):
            status, found = self.aws(*query, "--filter", json.dumps(condition))
            self.assertEqual((status, [v["key"] for v in found["vectors"]]), (0, keys))
        status, found = self.aws(*query, "--return-metadata")
        self.assertEqual(found["vectors"][0]["metadata"], {"genre": "drama", "year": 2005})
        self.assertNotIn("metadata", found["vectors"][1])
        status, got = self.aws("s3vectors", "get-vectors", *index, "--keys", "a", "x", "a",
                               "--return-data")
        self.assertEqual((status, got), (0, {"vectors": [
            {"key": "a", "data": {"float32": [0.0, 0.0, 0.0]}}] * 2}))
        self.assertEqual(self.aws("s3vectors", "delete-vectors", *index, "--keys", "a")[0], 0)
        status, listed = self.aws("s3vectors", "list-vectors", *index)
        self.assertEqual((status, [v["key"] for v in listed["vectors"]]), (0, ["b"]))


class OperationsTest(VectorsServer, unittest.TestCase):

    def test_index_pages_and_stale_tokens(self):
        vectors = self.vectors()
        vectors.create_vector_bucket(vectorBucketName="paged")
        vectors.create_vector_bucket(vectorBucketName="other")
        for name in ("first", "second"):
            self.create_index("paged", name)
        page = vectors.list_indexes(vectorBucketName="paged", maxResults=1)
        self.assertEqual([i["indexName"] for i in page["indexes"]], ["first"])
        second = vectors.list_indexes(vectorBucketName="paged", nextToken=page["nextToken"])
        self.assertEqual([i["indexName"] for i in second["indexes"]], ["second"])
        self.assertNotIn("nextToken", second)
        vectors.tag_resource(resourceArn=bucket_arn("other"), tags={"k": "v"})
        self.assertEqual(error_of(lambda: vectors.list_indexes(
            vectorBucketName="paged", nextToken=page["nextToken"])), STALE)
        for name, arguments, member, key in (
                ("list_vector_buckets", {}, "vectorBuckets", "vectorBucketName"),
                ("list_indexes", {"vectorBucketName": "paged"}, "indexes", "indexName")):
            with self.subTest(name=name):
                listed = [item[key] for page in vectors.get_paginator(name).paginate(
                    **arguments, PaginationConfig={"PageSize": 1}) for item in page[member]]
                self.assertEqual(len(listed), len(set(listed)))
                whole = [item[key] for page in vectors.get_paginator(name).paginate(**arguments)
                         for item in page[member]]
                self.assertEqual(sorted(listed), sorted(whole))

    def test_policies_tags_and_modes(self):
        vectors = self.vectors()
        vectors.create_vector_bucket(vectorBucketName="pol")
        self.create_index("pol", "idx")
        arn = bucket_arn("pol")
        text = document({"Effect": "Allow", "Principal": {"AWS": ACCOUNT_ID},
                         "Action": "s3vectors:*", "Resource": arn + "/index/*"})
        vectors.put_vector_bucket_policy(vectorBucketName="pol", policy=text)
        self.assertEqual(vectors.get_vector_bucket_policy(vectorBucketName="pol")["policy"], text)
        vectors.delete_vector_bucket_policy(vectorBucketName="pol")
        self.assertEqual(error_of(lambda: vectors.get_vector_bucket_policy(
            vectorBucketName="pol")), ("NotFoundException", "Vector resource does not exist", 404))
        vectors.tag_resource(resourceArn=arn, tags={"b": "1"})
        vectors.tag_resource(resourceArn=arn + "/index/idx", tags={"i": "2", "j": "3"})
        vectors.untag_resource(resourceArn=arn + "/index/idx", tagKeys=["j", "absent"])
        self.assertEqual(vectors.list_tags_for_resource(resourceArn=arn)["tags"], {"b": "1"})
        self.assertEqual(vectors.list_tags_for_resource(resourceArn=arn + "/index/idx")["tags"],
                         {"i": "2"})
        # boto3 1.43 has neither mode operation: sent raw.
        self.assertEqual(self.raw("POST", "/UpdateIndexMode", json.dumps(
            {"indexArn": arn + "/index/idx", "indexMode": "ENHANCED"}).encode()), (200, None, {}))
        self.assertEqual(self.raw("POST", "/PutVectorBucketDefaultIndexMode", json.dumps(
            {"vectorBucketName": "pol", "defaultIndexMode": "ENHANCED"}).encode()),
            (200, None, {}))
        self.assertEqual(self.raw("POST", "/PutVectorBucketDefaultIndexMode", json.dumps(
            {"vectorBucketName": "pol", "defaultIndexMode": "CLASSIC"}).encode()),
            (400, MEMBERS[0], MEMBERS[1]))
        # boto3 1.43 does not show the mode either: read raw.
        status, _, got = self.raw("POST", "/GetVectorBucket", b'{"vectorBucketName":"pol"}')
        self.assertEqual((status, got["vectorBucket"]["defaultIndexMode"]), (200, "ENHANCED"))
        self.assertEqual(error_of(lambda: vectors.delete_vector_bucket(vectorBucketName="pol")),
                         ("ConflictException", "Vector bucket contains indexes", 409))
        vectors.delete_index(vectorBucketName="pol", indexName="idx")
        vectors.delete_vector_bucket(vectorBucketName="pol")
        self.assertEqual(error_of(lambda: vectors.get_vector_bucket(vectorBucketName="pol"))[2],
                         404)

    def test_raw_routes(self):
        self.vectors().create_vector_bucket(vectorBucketName="routes")
        arn = bucket_arn("routes")
        invalid = (400, "ValidationException", "Invalid S3 Vectors REST request")
        self.assertEqual(self.raw("GET", "/CreateIndex"), invalid)
        self.assertEqual(self.raw("POST", "/tags", b"{}"),
                         (501, "NotImplementedException", "Unknown S3 Vectors path"))
        self.assertEqual(self.raw("POST", "/ListVectorBuckets", b"{}", "x=1"), invalid)
        self.assertEqual(self.raw("POST", "/ListVectorBuckets", b" " * 20_971_521),
                         (413, "ValidationException", "Request exceeds 20 MiB"))
        self.assertEqual(self.raw("POST", "/PutVectors", json.dumps(
            {"indexArn": arn + "/index/none"}).encode()),
            (404, "NotFoundException", "Vector resource does not exist"))
        tags_path = "/tags/" + urllib.parse.quote(arn, safe="")
        self.assertEqual(self.raw("POST", tags_path, b'{"tags":{"a":"1","b":"2","c":"3"}}'),
                         (200, None, {}))
        self.assertEqual(self.raw("DELETE", tags_path, query="tagKeys=a&tagKeys%5B%5D=b"),
                         (200, None, {}))
        self.assertEqual(self.raw("GET", tags_path), (200, None, {"tags": {"c": "3"}}))

    def test_bad_input_is_refused_and_nothing_stored(self):
        unchecked = self.vectors(parameter_validation=False)
        unchecked.create_vector_bucket(vectorBucketName="badin")
        before = self.vectors().list_vector_buckets()["vectorBuckets"]
        index = {"vectorBucketName": "badin", "indexName": "idx", "dataType": "float32",
                 "dimension": 3, "distanceMetric": "euclidean"}
        cases = {
            "foreign bucket ARN": (lambda: unchecked.get_vector_bucket(
                vectorBucketArn=bucket_arn("badin", account="111122223333")), FOREIGN),
            "index ARN as a number": (lambda: unchecked.get_index(indexArn=5), FOREIGN),
            "two-byte name": (lambda: unchecked.create_vector_bucket(vectorBucketName="ab"),
                              MEMBERS),
            "64-byte name": (lambda: unchecked.create_vector_bucket(vectorBucketName="a" * 64),
                             MEMBERS),
            "dimension 4097": (lambda: unchecked.create_index(**{**index, "dimension": 4097}),
                               MEMBERS),
            "dimension 5.0": (lambda: unchecked.create_index(**{**index, "dimension": 5.0}),
                              MEMBERS),
            "kms encryption": (lambda: unchecked.create_index(
                **index, encryptionConfiguration={"sseType": "aws:kms"}),
                ("NotImplementedException",
                 "S3 Vectors KMS encryption requires a configured KMS adapter", 501)),
            "policy without Principal": (lambda: unchecked.put_vector_bucket_policy(
                vectorBucketName="badin", policy=document(
                    {"Effect": "Allow", "Action": "s3vectors:*", "Resource": "*"})), MEMBERS),
            "51 tags": (lambda: unchecked.create_vector_bucket(
                vectorBucketName="tagged", tags={f"k{n}": "v" for n in range(51)}), MEMBERS),
        }
        for label, (call, expected) in cases.items():
            with self.subTest(label):
                self.assertEqual(error_of(call), expected)
        vectors = self.vectors()
        self.assertEqual(vectors.list_vector_buckets()["vectorBuckets"], before)
        self.assertEqual(vectors.list_indexes(vectorBucketName="badin")["indexes"], [])
        self.assertEqual(error_of(lambda: vectors.get_vector_bucket_policy(
            vectorBucketName="badin"))[2], 404)


    def vector_index(self, bucket, metric="euclidean", dimension=3):
        self.vectors().create_vector_bucket(vectorBucketName=bucket)
        self.vectors().create_index(vectorBucketName=bucket, indexName="idx",
                                    dataType="float32", dimension=dimension,
                                    distanceMetric=metric)
        return {"vectorBucketName": bucket, "indexName": "idx"}

    def test_vectors_read_back_exactly_and_list_by_segment(self):
        vectors = self.vectors()
        index = self.vector_index("listed")
        vectors.put_vectors(**index, vectors=[
            {"key": f"key{n:03}", "data": {"float32": [0.1, n, -n]},
             "metadata": {"n": n}} for n in range(100)])
        got = vectors.get_vectors(**index, keys=["key007", "none", "key001"], returnData=True,
                                  returnMetadata=True)["vectors"]
        self.assertEqual(got, [
            {"key": "key007", "data": {"float32": [0.10000000149011612, 7.0, -7.0]},
             "metadata": {"n": 7}},
            {"key": "key001", "data": {"float32": [0.10000000149011612, 1.0, -1.0]},
             "metadata": {"n": 1}}])
        keys = [v["key"] for page in vectors.get_paginator("list_vectors").paginate(
            **index, PaginationConfig={"PageSize": 1}) for v in page["vectors"]]
        self.assertEqual(keys, [f"key{n:03}" for n in range(100)])
        segments = [[v["key"] for v in vectors.list_vectors(
            **index, segmentCount=4, segmentIndex=segment)["vectors"]] for segment in range(4)]
        self.assertTrue(all(segments))
        self.assertEqual(sorted(sum(segments, [])), keys)
        vectors.delete_vectors(**index, keys=[f"key{n:03}" for n in range(50)])
        self.assertEqual(len(vectors.list_vectors(**index)["vectors"]), 50)

    def test_query_pages_and_modes(self):
        index = self.vector_index("queried")
        self.vectors().put_vectors(**index, vectors=[
            {"key": f"m{n:03}", "data": {"float32": [1, 1, n]}, "metadata": {"name": f"m{n}"}}
            for n in range(150)])
        query = dict(index, queryVector={"float32": [0, 0, 0]}, topK=10000,
                     filter={"name": {"$startsWith": "m"}})
        status, _, first = self.raw("POST", "/QueryVectors", json.dumps(query).encode())
        self.assertEqual((status, len(first["vectors"]), first["distanceMetric"]),
                         (200, 100, "euclidean"))
        self.assertEqual(first["vectors"][0], {"key": "m000"})
        status, _, second = self.raw("POST", "/QueryVectors", json.dumps(
            dict(query, nextToken=first["nextToken"])).encode())
        self.assertEqual((status, len(second["vectors"]), "nextToken" in second), (200, 50, False))
        self.assertEqual(second["vectors"][-1], {"key": "m149"})
        self.vectors().put_vectors(**index, vectors=[{"key": "late", "data": {"float32": [1, 2, 3]}}])
        status, code, message = self.raw("POST", "/QueryVectors", json.dumps(
            dict(query, nextToken=first["nextToken"])).encode())
        self.assertEqual((code, message, status), STALE)
        status, code, message = self.raw("POST", "/QueryVectors", json.dumps(
            dict(query, queryMode="CLASSIC")).encode())
        self.assertEqual((code, message, status), MEMBERS)

    def test_cosine_scores(self):
        index = self.vector_index("angles", metric="cosine")
        vectors = self.vectors()
        vectors.put_vectors(**index, vectors=[
            {"key": "opposite", "data": {"float32": [-2, 0, 0]}},
            {"key": "right", "data": {"float32": [0, 0, 7]}}])
        found = vectors.query_vectors(**index, queryVector={"float32": [1, 0, 0]}, topK=5,
                                      returnDistance=True)
        self.assertEqual((found["distanceMetric"], found["vectors"]), ("cosine", [
            {"key": "right", "distance": 1.0}, {"key": "opposite", "distance": 2.0}]))
        self.assertEqual(error_of(lambda: vectors.put_vectors(**index, vectors=[
            {"key": "zero", "data": {"float32": [0, 0, 0]}}])), MEMBERS)

    def test_bad_vector_input_stores_nothing(self):
        index = self.vector_index("badvec")
        unchecked = self.vectors(parameter_validation=False)
        query = dict(index, queryVector={"float32": [0, 0, 0]}, topK=1)
        cases = {
            "topK 0": lambda: unchecked.query_vectors(**{**query, "topK": 0}),
            "topK 10001": lambda: unchecked.query_vectors(**{**query, "topK": 10001}),
            "returnMetadata as text": lambda: unchecked.query_vectors(
                **query, returnMetadata="true"),
            "segmentIndex alone": lambda: unchecked.list_vectors(**index, segmentIndex=1),
            "101 keys": lambda: unchecked.get_vectors(
                **index, keys=[f"k{n}" for n in range(101)]),
            "501 vectors": lambda: unchecked.put_vectors(**index, vectors=[
                {"key": f"k{n}", "data": {"float32": [1, 2, 3]}} for n in range(501)]),
            "a key twice": lambda: unchecked.put_vectors(**index, vectors=[
                {"key": "k", "data": {"float32": [1, 2, 3]}},
                {"key": "k", "data": {"float32": [1, 2, 3]}}]),
        }
        for label, call in cases.items():
            with self.subTest(label):
                self.assertEqual(error_of(call), MEMBERS)
        status, code, message = self.raw("POST", "/QueryVectors",
                                         json.dumps(dict(query, filter=None)).encode())
        self.assertEqual((code, message, status), MEMBERS)
        # A vector of another length than the index's names both lengths.
        for label, call in {
            "query of 2": lambda: unchecked.query_vectors(**{**query,
                                                           "queryVector": {"float32": [1, 2]}}),
            "vector of 4": lambda: unchecked.put_vectors(**index, vectors=[
                {"key": "k", "data": {"float32": [1, 2, 3, 4]}}]),
        }.items():
            with self.subTest(label):
                length = 2 if label == "query of 2" else 4
                self.assertEqual(error_of(call), (
                    "ValidationException", f"Vector dimension {length} does not match the "
                    f"dimension 3 of index {index['indexName']}", 400))
        self.assertEqual(self.vectors().list_vectors(**index)["vectors"], [])


class EnforcedTest(VectorsServer, unittest.TestCase):
    """Under "all" a bucket policy that denies GetIndex denies it to a user allowed s3vectors:*."""

    enforcement = "all"

    def test_bucket_policy_denies(self):
        iam = self.server.client("iam")
        iam.create_user(UserName="vuser")
        iam.put_user_policy(UserName="vuser", PolicyName="vectors", PolicyDocument=document(
            {"Effect": "Allow", "Action": "s3vectors:*", "Resource": "*"}))
        key = iam.create_access_key(UserName="vuser")["AccessKey"]
        user = session().client(
            "s3vectors", region_name=REGIONS[0], endpoint_url=self.server.endpoint,
            aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"],
            config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
        user.create_vector_bucket(vectorBucketName="guarded")
        self.create_index("guarded", "idx")
        self.assertEqual(user.get_index(vectorBucketName="guarded", indexName="idx")
                         ["index"]["indexName"], "idx")
        arn = bucket_arn("guarded")
        self.vectors().put_vector_bucket_policy(vectorBucketName="guarded", policy=document(
            {"Effect": "Deny", "Principal": {"AWS": f"arn:aws:iam::{ACCOUNT_ID}:user/vuser"},
             "Action": "s3vectors:GetIndex", "Resource": arn + "/index/*"}))
        self.assertEqual(error_of(lambda: user.get_index(
            vectorBucketName="guarded", indexName="idx"))[2], 403)
        self.assertEqual(user.get_vector_bucket(vectorBucketName="guarded")
                         ["vectorBucket"]["vectorBucketName"], "guarded")


class RestartTest(VectorsServer, unittest.TestCase):
    """Everything reads back after a restart, the revision included: a token stays valid."""

    def test_catalog_survives_a_restart(self):
        vectors = self.vectors()
        vectors.create_vector_bucket(vectorBucketName="kept", tags={"k": "v"})
        for name in ("one", "two"):
            self.create_index("kept", name, metadataConfiguration={
                "nonFilterableMetadataKeys": ["raw"]})
        text = document({"Effect": "Allow", "Principal": {"AWS": ACCOUNT_ID},
                         "Action": "s3vectors:GetIndex", "Resource": bucket_arn("kept") + "/index/*"})
        vectors.put_vector_bucket_policy(vectorBucketName="kept", policy=text)
        stored = [{"key": f"v{n}", "data": {"float32": [n / 7, -0.1, 1e30]},
                   "metadata": {"raw": "x" * n, "n": n, "tags": ["a", "b"]}} for n in range(40)]
        stored.append({"key": "plain", "data": {"float32": [1, 2, 3]}})
        vectors.put_vectors(vectorBucketName="kept", indexName="one", vectors=stored)
        read = dict(vectorBucketName="kept", indexName="one", returnData=True,
                    returnMetadata=True)
        held = vectors.list_vectors(**read)["vectors"]
        self.assertEqual(len(held), 41)
        page = vectors.list_indexes(vectorBucketName="kept", maxResults=1)
        before = vectors.get_index(vectorBucketName="kept", indexName="two")["index"]
        self.server.stop()
        self.server.start()
        vectors = self.vectors()
        self.assertEqual(vectors.get_index(vectorBucketName="kept", indexName="two")["index"],
                         before)
        self.assertEqual(vectors.get_vector_bucket_policy(vectorBucketName="kept")["policy"],
                         text)
        self.assertEqual(vectors.list_tags_for_resource(resourceArn=bucket_arn("kept"))["tags"],
                         {"k": "v"})
        self.assertEqual([i["indexName"] for i in vectors.list_indexes(
            vectorBucketName="kept", nextToken=page["nextToken"])["indexes"]], ["two"])
        self.assertEqual(vectors.list_vectors(**read)["vectors"], held)
        self.assertEqual(vectors.get_vectors(**read, keys=["v3"])["vectors"][0]["data"],
                         {"float32": [widened(3 / 7), widened(-0.1), widened(1e30)]})


class KillTest(VectorsServer, unittest.TestCase):
    """Five rounds of SIGKILL while eight threads create indexes and tag them, or put batches
    of 100 vectors: every acknowledged change is there after the restart."""

    def test_acknowledged_changes_survive_sigkill(self):
        for round_number in range(5):
            for writer in range(8):
                self.vectors().create_vector_bucket(vectorBucketName=f"k{round_number}-w{writer}")
        for round_number in range(5):
            with self.subTest(round=round_number):
                def write(client, name, round_number=round_number):
                    bucket = f"k{round_number}-{name.split('-')[0]}"
                    arn = client.create_index(vectorBucketName=bucket, indexName=name,
                                              dataType="float32", dimension=2,
                                              distanceMetric="cosine")["indexArn"]
                    client.tag_resource(resourceArn=arn, tags={"writer": name})
                    return arn

                acknowledged = kill_during_writes(self.server, "s3vectors", write, writers=8,
                                                  per_writer=30, kill_after=24)
                vectors = self.vectors()
                for name, arn in acknowledged.items():
                    self.assertEqual(vectors.list_tags_for_resource(resourceArn=arn)["tags"],
                                     {"writer": name})

    def test_acknowledged_vectors_survive_sigkill(self):
        vectors = self.vectors()
        vectors.create_vector_bucket(vectorBucketName="killvec")
        for round_number in range(5):
            vectors.create_index(vectorBucketName="killvec", indexName=f"round{round_number}",
                                 dataType="float32", dimension=4, distanceMetric="euclidean")

        def batch(name):
            writer, number = (int(part) for part in name[1:].split("-"))
            return [{"key": f"{name}-{n}",
                     "data": {"float32": [writer / 3, number / 7, n / 11, 0.1]}}
                    for n in range(100)]

        for round_number in range(5):
            with self.subTest(round=round_number):
                index = {"vectorBucketName": "killvec", "indexName": f"round{round_number}"}

                def write(client, name, index=index):
                    client.put_vectors(**index, vectors=batch(name))
                    return name

                acknowledged = kill_during_writes(self.server, "s3vectors", write, writers=8,
                                                  per_writer=30, kill_after=24)
                vectors = self.vectors()
                for name in acknowledged:
                    expected = batch(name)
                    got = vectors.get_vectors(**index, keys=[v["key"] for v in expected],
                                              returnData=True)["vectors"]
                    self.assertEqual(got, [{"key": v["key"], "data": {"float32": [
                        widened(c) for c in v["data"]["float32"]]}} for v in expected])


if __name__ == "__main__":
    unittest.main()
