"""The gateway's open CORS end to end, with raw requests as a browser sends them: preflights to
services without CORS rules of their own are answered by the gateway, their calls gain the open
headers, and S3 keeps its own answers except for the path-style preflight of a call the browser
signs itself.
"""

import unittest

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import REGIONS, ServerTestCase

ORIGIN = "http://app.example"
PREFLIGHT = {"Origin": ORIGIN, "Access-Control-Request-Method": "PUT"}
OPEN_METHODS = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS"


class GatewayCorsTest(ServerTestCase):

    def signed(self, service, method, path, body=b"", headers=None):
        request = botocore.awsrequest.AWSRequest(method=method, url=self.server.endpoint + path,
                                                 data=body, headers=headers or {})
        signer = botocore.auth.S3SigV4Auth if service == "s3" else botocore.auth.SigV4Auth
        signer(botocore.credentials.Credentials(self.server.access_key, self.server.secret_key),
               service, REGIONS[0]).add_auth(request)
        prepared = request.prepare()
        return self.server.request(method, path, body=prepared.body or None,
                                   headers=dict(prepared.headers))

    def test_preflights_the_gateway_answers(self):
        cases = [
            ("no service resolves", "/", {"Access-Control-Request-Headers": "X-A,  content-type"},
             "X-A,  content-type"),
            ("no requested headers", "/", {}, None),
            ("a path-style S3 call the browser signs", "/pics/cat.jpg",
             {"Access-Control-Request-Headers": "x-amz-date,Authorization"},
             "x-amz-date,Authorization"),
        ]
        for label, path, extra, allow in cases:
            with self.subTest(label):
                status, headers, body = self.server.request(
                    "OPTIONS", path, headers={**PREFLIGHT, **extra})
                self.assertEqual((status, body), (204, b""))
                self.assertEqual(headers["access-control-allow-origin"], "*")
                self.assertEqual(headers["access-control-allow-methods"], OPEN_METHODS)
                self.assertEqual(headers["access-control-max-age"], "86400")
                self.assertEqual(headers.get("access-control-allow-headers"), allow)

    def test_calls_gain_the_open_headers_outside_s3(self):
        form = b"Action=GetCallerIdentity&Version=2011-06-15"
        content = {"Content-Type": "application/x-www-form-urlencoded"}
        status, headers, body = self.signed("sts", "POST", "/", body=form,
                                            headers={**content, "Origin": ORIGIN})
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["access-control-allow-origin"], "*")
        self.assertEqual(headers["access-control-expose-headers"], "*")
        status, headers, _ = self.signed("sts", "POST", "/", body=form, headers=content)
        self.assertEqual(status, 200)
        self.assertNotIn("access-control-allow-origin", headers)

    def test_s3_answers_for_itself(self):
        status, _, body = self.signed("s3", "PUT", "/pics")
        self.assertEqual(status, 200, body)
        status, headers, _ = self.signed("s3", "GET", "/", headers={"Origin": ORIGIN})
        self.assertEqual(status, 200)
        self.assertNotIn("access-control-allow-origin", headers)
        # Preflights S3 judges: no bucket holds CORS rules, so none is allowed.
        cases = [
            ("path-style naming the payload hash", "/pics/cat.jpg",
             {"Access-Control-Request-Headers": "authorization,x-amz-content-sha256"}),
            ("path-style without requested headers", "/pics/cat.jpg", {}),
            ("virtual-hosted", "/cat.jpg", {"Host": "pics.s3.localhost",
                                            "Access-Control-Request-Headers": "authorization"}),
        ]
        for label, path, extra in cases:
            with self.subTest(label):
                status, headers, body = self.server.request(
                    "OPTIONS", path, headers={**PREFLIGHT, **extra})
                self.assertEqual(status, 403, body)
                self.assertIn(b"<Code>AccessForbidden</Code>", body)
                self.assertNotIn("access-control-allow-origin", headers)


if __name__ == "__main__":
    unittest.main()
