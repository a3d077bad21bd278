"""S3 for browsers end to end: a bucket's CORS rules, stored with the AWS CLI, answer curl's
preflights and add their headers to ordinary and streamed downloads; bad rule documents are
refused and store nothing. Requester Pays buckets refuse anonymous readers, and a request payer
other than "requester" is refused on every bucket.
"""

import json
import shutil
import subprocess
import unittest

from test_s3_buckets import BucketServer

CORS_RULES = {"CORSRules": [{"AllowedOrigins": ["http://a.test"], "AllowedMethods": ["GET", "PUT"],
                             "AllowedHeaders": ["*"], "ExposeHeaders": ["ETag"],
                             "MaxAgeSeconds": 3000}]}
VARY = "Origin, Access-Control-Request-Headers, Access-Control-Request-Method"


def cors_document(rules):
    return ("<CORSConfiguration>" + "".join(f"<CORSRule>{rule}</CORSRule>" for rule in rules)
            + "</CORSConfiguration>")


GET_RULE = "<AllowedOrigin>*</AllowedOrigin><AllowedMethod>GET</AllowedMethod>"


@unittest.skipUnless(shutil.which("aws") and shutil.which("curl"), "needs the AWS CLI and curl")
class BrowserTest(BucketServer, unittest.TestCase):

    def curl(self, url, *arguments):
        """curl's answer to `url`: (status, headers with lower-case names, body)."""
        done = subprocess.run(["curl", "-s", "-D", "-", "--max-time", "60", *arguments, url],
                              capture_output=True, timeout=90)
        head, _, body = done.stdout.partition(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return int(lines[0].split()[1]), headers, body

    def preflight(self, path, origin="http://a.test", method="PUT", headers="Content-Type"):
        arguments = ["-X", "OPTIONS", "-H", f"Origin: {origin}"]
        if method:
            arguments += ["-H", f"Access-Control-Request-Method: {method}"]
        if headers:
            arguments += ["-H", f"Access-Control-Request-Headers: {headers}"]
        return self.curl(self.server.endpoint + path, *arguments)

    def test_cors_rules_answer_preflights_and_downloads(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="cors-a")
        status, _, err = self.aws("s3api", "put-bucket-cors", "--bucket", "cors-a",
                                  "--cors-configuration", json.dumps(CORS_RULES))
        self.assertEqual(status, 0, err)
        s3.put_object(Bucket="cors-a", Key="small", Body=b"hello")
        s3.put_object(Bucket="cors-a", Key="large", Body=b"x" * (20 << 20))

        status, headers, _ = self.preflight("/cors-a/small")
        self.assertEqual(status, 200)
        self.assertEqual(headers["access-control-allow-origin"], "http://a.test")
        self.assertEqual(headers["access-control-allow-methods"], "GET, PUT")
        self.assertEqual(headers["access-control-allow-headers"], "content-type")
        self.assertEqual(headers["access-control-max-age"], "3000")
        self.assertEqual(headers["access-control-allow-credentials"], "true")
        self.assertEqual(headers["vary"], VARY)

        signer = self.server.client("s3", signature_version="s3v4",
                                    s3={"addressing_style": "path"})
        for key in ("small", "large"):
            with self.subTest(key):
                url = signer.generate_presigned_url("get_object",
                                                Params={"Bucket": "cors-a", "Key": key})
                status, headers, body = self.curl(url, "-H", "Origin: http://a.test")
                self.assertEqual(status, 200)
                self.assertEqual(len(body), 5 if key == "small" else 20 << 20)
                self.assertEqual(headers["access-control-allow-origin"], "http://a.test")
                self.assertEqual(headers["access-control-expose-headers"], "ETag")
                self.assertNotIn("access-control-allow-methods", headers)
                status, headers, _ = self.curl(url, "-H", "Origin: http://b.test")
                self.assertEqual(status, 200)
                self.assertFalse([name for name in headers if name.startswith("access-control")])

        status, _, body = self.preflight("/cors-a/small", origin="http://b.test")
        self.assertEqual(status, 403)
        self.assertIn(b"<Code>AccessForbidden</Code>", body)
        status, _, body = self.preflight("/cors-a/small", method=None)
        self.assertEqual(status, 400)
        self.assertIn(b"Invalid CORS configuration or request", body)
        status, _, body = self.preflight("/absent/small")
        self.assertEqual(status, 404)
        self.assertIn(b"NoSuchBucket", body)

        status, out, err = self.aws("s3api", "get-bucket-cors", "--bucket", "cors-a")
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out), CORS_RULES)
        status, _, err = self.aws("s3api", "delete-bucket-cors", "--bucket", "cors-a")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.preflight("/cors-a/small")[0], 403)
        self.assertEqual(self.error_code(lambda: s3.get_bucket_cors(Bucket="cors-a")),
                         "NoSuchCORSConfiguration")

    def test_bad_cors_documents_store_nothing(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="cors-b")
        good = cors_document([GET_RULE])
        self.assertEqual(self.signed("PUT", "/cors-b?cors", good.encode())[0], 200)
        cases = [
            ("no rule", cors_document([])),
            ("101 rules", cors_document([GET_RULE] * 101)),
            ("PATCH", cors_document(["<AllowedOrigin>*</AllowedOrigin>"
                                     "<AllowedMethod>PATCH</AllowedMethod>"])),
            ("get in lower case", cors_document(["<AllowedOrigin>*</AllowedOrigin>"
                                                 "<AllowedMethod>get</AllowedMethod>"])),
            ("two stars", cors_document(["<AllowedOrigin>*.a.*</AllowedOrigin>"
                                         "<AllowedMethod>GET</AllowedMethod>"])),
            ("AllowedHeaders", cors_document([GET_RULE + "<AllowedHeaders>x</AllowedHeaders>"])),
        ]
        for label, document in cases:
            with self.subTest(label):
                status, _, body = self.signed("PUT", "/cors-b?cors", document.encode())
                self.assertEqual(status, 400, body)
                self.assertIn(b"Invalid CORS configuration or request", body)
        status, _, body = self.signed("GET", "/cors-b?cors")
        self.assertEqual((status, body.decode()), (200, good))
        self.assertEqual(self.signed("PUT", "/cors-b?cors", cors_document([GET_RULE] * 100)
                                     .encode())[0], 200)

    def test_requester_pays(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="payer")
        s3.create_bucket(Bucket="free")
        s3.put_object(Bucket="payer", Key="k", Body=b"data")
        status, _, err = self.aws("s3api", "put-bucket-request-payment", "--bucket", "payer",
                                  "--request-payment-configuration", "Payer=Requester")
        self.assertEqual(status, 0, err)

        status, _, body = self.curl(self.server.endpoint + "/payer/k")
        self.assertEqual(status, 403)
        self.assertIn(b"AccessDenied", body)
        # The owner reads with or without the header, and is never charged.
        for headers in ({}, {"x-amz-request-payer": "requester"}):
            status, reply, body = self.signed("GET", "/payer/k", headers=headers)
            self.assertEqual((status, body), (200, b"data"))
            self.assertNotIn("x-amz-request-charged", reply)

        for path in ("/payer/k", "/free/k", "/free", "/"):
            for method in ("GET", "PUT"):
                if path == "/" and method == "PUT":
                    continue
                with self.subTest(path=path, method=method):
                    status, _, body = self.signed(method, path, b"x" if method == "PUT" else b"",
                                                  headers={"x-amz-request-payer": "Requester"})
                    self.assertEqual(status, 400, body)
                    self.assertIn(b"Invalid request payer", body)
        self.assertEqual(s3.get_object(Bucket="payer", Key="k")["Body"].read(), b"data")


if __name__ == "__main__":
    unittest.main()
