"""Torrents end to end: a server whose configuration opens the bucket "pub" to public torrent
distribution hands out metainfo to `aws s3api get-object-torrent`, answers announces with no
peers, and is the web seed from which Debian's aria2c downloads the object; objects outside the
prefixes, too large or encrypted are refused, and seeds serve ranges as the seeder reads them,
each only while the version it was made from is there.
"""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

import botocore.exceptions

from harness import REGIONS, Server, start_on_free_port
import warm_cli


def bdecode(data, at=0):
    """The bencoded value at `at` of `data` and the offset after it."""
    kind = data[at:at + 1]
    if kind == b"i":
        end = data.index(b"e", at)
        return int(data[at + 1:end]), end + 1
    if kind == b"d":
        out, at = {}, at + 1
        while data[at:at + 1] != b"e":
            key, at = bdecode(data, at)
            out[key], at = bdecode(data, at)
        return out, at + 1
    colon = data.index(b":", at)
    length = int(data[at:colon])
    return data[colon + 1:colon + 1 + length], colon + 1 + length


class TorrentTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        def make(port):
            return Server(port=port, config={"s3": {"torrents": {
                "origin": f"http://127.0.0.1:{port}/",
                "public_prefixes": [{"bucket": "pub", "prefix": ""},
                                    {"bucket": "mixed", "prefix": "open/"}]}}})
        cls.server = start_on_free_port(make)
        cls.s3 = cls.server.client("s3", s3={"addressing_style": "path"})
        for bucket in ("pub", "mixed"):
            cls.s3.create_bucket(Bucket=bucket)
        cls.body = os.urandom(300_000) + b"tail"
        cls.s3.put_object(Bucket="pub", Key="dir/a.txt", Body=cls.body)
        cls.work = tempfile.mkdtemp(prefix="quoravin-torrent-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.server.close()

    def aws(self, *arguments):
        env = dict(os.environ, AWS_ACCESS_KEY_ID=self.server.access_key,
                   AWS_SECRET_ACCESS_KEY=self.server.secret_key, AWS_DEFAULT_REGION=REGIONS[0],
                   AWS_MAX_ATTEMPTS="1", AWS_PAGER="", AWS_CONFIG_FILE=os.devnull,
                   AWS_SHARED_CREDENTIALS_FILE=os.devnull)
        return warm_cli.run(["aws", "--endpoint-url", self.server.endpoint, *arguments],
                            env=env, capture_output=True, text=True, timeout=120, cwd=self.work)

    def torrent(self, key, bucket="pub"):
        return self.s3.get_object_torrent(Bucket=bucket, Key=key)["Body"].read()

    def refusal(self, bucket, key):
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            self.s3.get_object_torrent(Bucket=bucket, Key=key)
        error = caught.exception.response
        return error["ResponseMetadata"]["HTTPStatusCode"], error["Error"]["Code"]

    @unittest.skipUnless(shutil.which("aws"), "needs the AWS CLI")
    def test_cli_torrent_downloads_with_aria2c(self):
        done = self.aws("s3api", "get-object-torrent", "--bucket", "pub", "--key", "dir/a.txt",
                        "a.torrent")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.work, "a.torrent"), "rb") as saved:
            metainfo = saved.read()
        self.assertTrue(metainfo.startswith(b"d8:announce"))
        decoded, end = bdecode(metainfo)
        self.assertEqual(end, len(metainfo))
        self.assertEqual(decoded[b"announce"],
                         self.server.endpoint.encode() + b"/_quoravin/torrent/announce")
        info = decoded[b"info"]
        self.assertEqual((info[b"length"], info[b"name"], info[b"piece length"]),
                         (len(self.body), b"a.txt", 262144))
        self.assertEqual(info[b"pieces"], hashlib.sha1(self.body[:262144]).digest() +
                         hashlib.sha1(self.body[262144:]).digest())
        if not shutil.which("aria2c"):
            self.skipTest("needs aria2c")
        out = os.path.join(self.work, "download")
        got = subprocess.run(["aria2c", "--enable-dht=false", "--bt-enable-lpd=false",
                              "--enable-peer-exchange=false", "--seed-time=0", "--dir", out,
                              "--console-log-level=warn", "--summary-interval=0",
                              "--bt-stop-timeout=60", "a.torrent"],
                             cwd=self.work, capture_output=True, text=True, timeout=120)
        self.assertEqual(got.returncode, 0, got.stdout + got.stderr)
        with open(os.path.join(out, "a.txt"), "rb") as downloaded:
            self.assertEqual(downloaded.read(), self.body)

    def test_announce_and_seed_routes(self):
        self.assertEqual(self.server.request("GET", "/_quoravin/torrent/announce?info_hash=x")[::2],
                         (200, b"d8:intervali60e5:peers0:e"))
        for method, path in (("POST", "/_quoravin/torrent/announce"),
                             ("GET", "/_quoravin/torrent/announce/"),
                             ("GET", "/_quoravin/torrent/other"),
                             ("PUT", "/_quoravin/torrent/data/x")):
            with self.subTest(method=method, path=path):
                self.assertEqual(self.server.request(method, path, body=b"" if method != "GET"
                                                     else None)[0], 501)
        self.s3.put_object(Bucket="pub", Key="ten", Body=b"0123456789")
        decoded, _ = bdecode(self.torrent("ten"))
        path = decoded[b"url-list"].decode()[len(self.server.endpoint):]
        status, headers, body = self.server.request("GET", path, headers={"Range": "bytes=3-5"})
        self.assertEqual((status, headers["content-range"], body), (206, "bytes 3-5/10", b"345"))
        status, headers, body = self.server.request("HEAD", path)
        self.assertEqual((status, headers["content-length"], body), (200, "10", b""))
        for header, expected in (("bytes=-3", 403), ("bytes=5-3", 416)):
            with self.subTest(range=header):
                self.assertEqual(self.server.request("GET", path, headers={"Range": header})[0],
                                 expected)
        self.assertEqual(self.server.request("GET", "/_quoravin/torrent/data/unknown")[0], 404)

    def test_a_seed_ends_with_the_version_it_was_made_from(self):
        self.s3.put_bucket_versioning(Bucket="mixed",
                                      VersioningConfiguration={"Status": "Enabled"})

        def seed_path(bucket, key, body):
            self.s3.put_object(Bucket=bucket, Key=key, Body=body)
            decoded, _ = bdecode(self.torrent(key, bucket))
            return decoded[b"url-list"].decode()[len(self.server.endpoint):]

        def served(path):
            return (self.server.request("GET", path)[::2],
                    self.server.request("GET", path, headers={"Range": "bytes=1-2"})[::2],
                    self.server.request("HEAD", path)[0])

        def delete_versions(bucket, key):
            for version in self.s3.list_object_versions(Bucket=bucket, Prefix=key)["Versions"]:
                self.s3.delete_object(Bucket=bucket, Key=key, VersionId=version["VersionId"])

        live = ((200, b"seed"), (206, b"ee"), 200)
        # (label, bucket, key, what changes the object, whether its seed still serves)
        cases = [
            ("deleted", "pub", "gone", lambda b, k: self.s3.delete_object(Bucket=b, Key=k),
             False),
            ("overwritten", "pub", "again",
             lambda b, k: self.s3.put_object(Bucket=b, Key=k, Body=b"other"), False),
            ("copied over itself", "pub", "copied",
             lambda b, k: self.s3.copy_object(Bucket=b, Key=k, CopySource=f"{b}/{k}",
                                              MetadataDirective="REPLACE"), False),
            ("a newer version put", "mixed", "open/newer",
             lambda b, k: self.s3.put_object(Bucket=b, Key=k, Body=b"other"), True),
            ("its version deleted", "mixed", "open/removed", delete_versions, False),
        ]
        for label, bucket, key, change, kept in cases:
            with self.subTest(label):
                path = seed_path(bucket, key, b"seed")
                self.assertEqual(served(path), live)
                change(bucket, key)
                got = served(path)
                if kept:
                    self.assertEqual(got, live)
                else:
                    self.assertEqual((got[0][0], got[1][0], got[2]), (404, 404, 404), got)

    def test_refusals(self):
        self.s3.put_object(Bucket="mixed", Key="closed/k", Body=b"x")
        self.assertEqual(self.refusal("mixed", "closed/k"), (403, "AccessDenied"))
        self.s3.put_object(Bucket="pub", Key="big", Body=b"b" * (33554432 + 1))
        self.assertEqual(self.refusal("pub", "big"), (413, "EntityTooLarge"))
        key = os.urandom(32)
        self.s3.put_object(Bucket="pub", Key="sealed", Body=b"s", SSECustomerAlgorithm="AES256",
                           SSECustomerKey=key)
        self.assertEqual(self.refusal("pub", "sealed"), (501, "NotImplemented"))


if __name__ == "__main__":
    unittest.main()
