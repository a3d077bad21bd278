"""S3 for browsers end to end: a bucket's CORS rules, stored with the AWS CLI, answer curl's
preflights and add their headers to ordinary and streamed downloads; bad rule documents are
refused and store nothing. A bucket with a website configuration and a public-read policy
serves its index and error documents, routing-rule and object redirects on its website host
(curl sends the Host header: names under .localhost do not resolve here); bad website
documents store nothing. Requester Pays buckets refuse anonymous readers, and a request payer
other than "requester" is refused on every bucket.
"""

import json
import os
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
INDEX = "<IndexDocument><Suffix>index.html</Suffix></IndexDocument>"


def public_read(bucket, *resources):
    return json.dumps({"Version": "2012-10-17", "Statement": [{
        "Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
        "Resource": [f"arn:aws:s3:::{bucket}/*", *resources]}]})


def site_document(inner):
    return f"<WebsiteConfiguration>{inner}</WebsiteConfiguration>"


def routing(*rules):
    return site_document(INDEX + "<RoutingRules>" + "".join(
        f"<RoutingRule>{rule}</RoutingRule>" for rule in rules) + "</RoutingRules>")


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

    def site(self, bucket, path, *arguments):
        return self.curl(self.server.endpoint + path, "-H", f"Host: {bucket}.s3-website.localhost",
                         *arguments)

    def test_website_serves_documents_and_redirects(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="web")
        for key in ("index.html", "dir/index.html", "error.html", "documents/a b.html"):
            s3.put_object(Bucket="web", Key=key, Body=f"<p>{key}</p>".encode(),
                          ContentType="text/html")
        status, _, err = self.aws("s3", "website", "s3://web", "--index-document", "index.html",
                                  "--error-document", "error.html")
        self.assertEqual(status, 0, err)
        stored = s3.get_bucket_website(Bucket="web")
        self.assertEqual((stored["IndexDocument"], stored["ErrorDocument"]),
                         ({"Suffix": "index.html"}, {"Key": "error.html"}))
        self.assertEqual(self.site("web", "/")[0], 403)  # no policy yet
        status, _, err = self.aws("s3api", "put-bucket-policy", "--bucket", "web",
                                  "--policy", public_read("web"))
        self.assertEqual(status, 0, err)

        host = "http://web.s3-website.localhost"
        for path, expected, body in [("/", 200, b"<p>index.html</p>"),
                                     ("/dir/", 200, b"<p>dir/index.html</p>"),
                                     ("/missing", 404, b"<p>error.html</p>"),
                                     ("/?versionId=none", 200, b"<p>index.html</p>")]:
            with self.subTest(path):
                status, headers, got = self.site("web", path)
                self.assertEqual((status, got), (expected, body))
                self.assertEqual(headers["content-type"], "text/html")
        status, headers, _ = self.site("web", "/dir")
        self.assertEqual((status, headers["location"]), (302, host + "/dir/"))
        # Large pages stream.
        s3.put_object(Bucket="web", Key="big.bin", Body=b"b" * (12 << 20))
        status, headers, body = self.site("web", "/big.bin")
        self.assertEqual((status, len(body)), (200, 12 << 20))
        status, headers, _ = self.site("web", "/", "-I")
        self.assertEqual((status, headers["content-length"]), (200, "17"))
        status, _, body = self.site("web", "/", "-X", "POST")
        self.assertEqual(status, 405)
        self.assertIn(b"Website endpoints support GET and HEAD", body)

        with open(os.path.join(self.temp, "x"), "wb") as out:
            out.write(b"old")
        status, _, err = self.aws("s3", "cp", os.path.join(self.temp, "x"),
                                  "s3://web/old", "--website-redirect", "/new")
        self.assertEqual(status, 0, err)
        status, headers, body = self.site("web", "/old")
        self.assertEqual((status, headers["location"], body), (301, "/new", b""))
        for key, location, message in [("self", "/self", b"Website redirect loop detected"),
                                       ("ftp", "ftp://x", b"Invalid website object redirect")]:
            s3.put_object(Bucket="web", Key=key, Body=b"", WebsiteRedirectLocation=location)
            status, _, body = self.site("web", "/" + key)
            self.assertEqual(status, 400, body)
            self.assertIn(message, body)

        status, _, err = self.aws("s3api", "put-bucket-website", "--bucket", "web",
                                  "--website-configuration", json.dumps({
                                      "IndexDocument": {"Suffix": "index.html"},
                                      "RoutingRules": [{
                                          "Condition": {"KeyPrefixEquals": "docs/"},
                                          "Redirect": {"ReplaceKeyPrefixWith": "documents/"}}]}))
        self.assertEqual(status, 0, err)
        status, headers, _ = self.site("web", "/docs/a%20b.html")
        self.assertEqual((status, headers["location"]), (301, host + "/documents/a%20b%2Ehtml"))
        status, _, body = self.site("web", "/missing")
        self.assertEqual(status, 404)
        self.assertIn(b"<Code>NoSuchKey</Code>", body)

        # A cycle of rules on this host, in a bucket's document.
        cycle = routing("<Condition><KeyPrefixEquals>a</KeyPrefixEquals></Condition>"
                        "<Redirect><ReplaceKeyWith>b</ReplaceKeyWith></Redirect>",
                        "<Condition><KeyPrefixEquals>b</KeyPrefixEquals></Condition>"
                        "<Redirect><ReplaceKeyWith>a</ReplaceKeyWith></Redirect>")
        self.assertEqual(self.signed("PUT", "/web?website", cycle.encode())[0], 200)
        status, _, body = self.site("web", "/a")
        self.assertEqual(status, 400)
        self.assertIn(b"Website redirect loop detected", body)

        # Its CORS rules answer on the website host too.
        s3.put_bucket_cors(Bucket="web", CORSConfiguration=CORS_RULES)
        status, headers, _ = self.site("web", "/", "-H", "Origin: http://a.test")
        self.assertEqual(headers.get("access-control-allow-origin"), "http://a.test")

        s3.delete_bucket_policy(Bucket="web")
        self.assertEqual(self.site("web", "/")[0], 403)
        s3.delete_bucket_website(Bucket="web")
        self.assertEqual(self.error_code(lambda: s3.get_bucket_website(Bucket="web")),
                         "NoSuchWebsiteConfiguration")

    def test_a_redirect_of_every_request_takes_the_root_and_needs_no_grant(self):
        s3 = self.client("s3")
        # (bucket, its policy): objects open to anyone, and nothing open at all.
        for bucket, policy in (("hop", public_read("hop")), ("hop-closed", None)):
            s3.create_bucket(Bucket=bucket)
            if policy:
                s3.put_bucket_policy(Bucket=bucket, Policy=policy)
            s3.put_bucket_website(Bucket=bucket, WebsiteConfiguration={
                "RedirectAllRequestsTo": {"HostName": "example.com", "Protocol": "https"}})
            for path in ("/", "/there", "/a/b"):
                for method, arguments in (("GET", ()), ("HEAD", ("-I",))):
                    with self.subTest(bucket=bucket, path=path, method=method):
                        status, headers, body = self.site(bucket, path, *arguments)
                        self.assertEqual((status, headers.get("location")),
                                         (301, "https://example.com" + path), body)

    def test_website_redirect_of_every_request_and_refusals(self):
        s3 = self.client("s3")
        s3.create_bucket(Bucket="jump")
        s3.put_object(Bucket="jump", Key="there", Body=b"x")
        s3.put_bucket_policy(Bucket="jump", Policy=public_read("jump", "arn:aws:s3:::jump"))
        s3.put_bucket_website(Bucket="jump", WebsiteConfiguration={
            "RedirectAllRequestsTo": {"HostName": "example.com", "Protocol": "https"}})
        for path in ("/", "/there", "/a/b"):
            status, headers, body = self.site("jump", path)
            self.assertIn("location", headers, (status, body))
            self.assertEqual((status, headers["location"]),
                             (301, "https://example.com" + (path if path != "/" else "/")))
        s3.put_bucket_website(Bucket="jump", WebsiteConfiguration={
            "RedirectAllRequestsTo": {"HostName": "jump.s3-website.localhost"}})
        status, _, body = self.site("jump", "/there")
        self.assertEqual(status, 400)
        self.assertIn(b"Website redirect loop detected", body)

        stored = self.signed("GET", "/jump?website")[2]
        bad = "Invalid website configuration".encode()
        rule = ("<Condition><KeyPrefixEquals>a/</KeyPrefixEquals></Condition>"
                "<Redirect><HostName>h</HostName></Redirect>")
        cases = [
            ("51 rules", routing(*[rule] * 51)),
            ("redirect code 200", routing("<Redirect><HostName>h</HostName>"
                                          "<HttpRedirectCode>200</HttpRedirectCode></Redirect>")),
            ("protocol HTTP", routing("<Redirect><Protocol>HTTP</Protocol></Redirect>")),
            ("a host with _", routing("<Redirect><HostName>a_b</HostName></Redirect>")),
            ("a prefix replacement alone",
             routing("<Condition><HttpErrorCodeReturnedEquals>404</HttpErrorCodeReturnedEquals>"
                     "</Condition><Redirect><ReplaceKeyPrefixWith>x</ReplaceKeyPrefixWith>"
                     "</Redirect>")),
        ]
        for label, document in cases:
            with self.subTest(label):
                status, _, body = self.signed("PUT", "/jump?website", document.encode())
                self.assertEqual(status, 400, body)
                self.assertIn(bad, body)
        self.assertEqual(self.signed("GET", "/jump?website")[2], stored)
        self.assertEqual(self.signed("PUT", "/jump?website", routing(*[rule] * 50).encode())[0],
                         200)

        # A public-read ACL opens one object, as a policy would.
        s3.put_object(Bucket="jump", Key="open.html", Body=b"open", ACL="public-read")
        s3.put_bucket_website(Bucket="jump", WebsiteConfiguration={
            "IndexDocument": {"Suffix": "open.html"}})
        s3.delete_bucket_policy(Bucket="jump")
        self.assertEqual(self.site("jump", "/")[:3:2], (200, b"open"))
        self.assertEqual(self.site("jump", "/there")[0], 403)
        s3.put_bucket_policy(Bucket="jump", Policy=public_read("jump"))

        # A website never serves a Requester Pays bucket.
        s3.put_bucket_website(Bucket="jump", WebsiteConfiguration={
            "IndexDocument": {"Suffix": "there"}})
        self.assertEqual(self.site("jump", "/")[0], 200)
        s3.put_bucket_request_payment(Bucket="jump",
                                      RequestPaymentConfiguration={"Payer": "Requester"})
        self.assertEqual(self.site("jump", "/")[0], 403)
        self.assertEqual(self.site("absent", "/")[0], 404)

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
