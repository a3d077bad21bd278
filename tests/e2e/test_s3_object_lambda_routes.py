"""Object Lambda's own routes end to end: with `s3.object_lambda_origin` set, boto3's
write_get_object_response for a route nobody waits on is refused with 403, and the input route
refuses unknown routes and wrong tokens (403) and every method but GET (501). The server
enforces every IAM decision: the emulator's own capability routes still take unsigned GETs.
"""

import json
import os
import unittest

import botocore.exceptions

from harness import SOURCE_DIR, Server, start_on_free_port

REFUSAL = "Invalid or expired Object Lambda response context"


class ObjectLambdaRoutesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
            iam = dict(json.load(shipped)["iam"], enforcement="all")
        cls.server = start_on_free_port(lambda port: Server(port=port, config={
            "iam": iam,
            "s3": {"object_lambda_origin": f"http://127.0.0.1:{port}/",
                   "torrents": {"origin": f"http://127.0.0.1:{port}",
                                "public_prefixes": [{"bucket": "pub", "prefix": ""}]}}}))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_write_for_an_unknown_route_is_refused(self):
        # On an IP endpoint the route cannot become part of the host name.
        s3 = self.server.client("s3", inject_host_prefix=False)
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            s3.write_get_object_response(RequestRoute="no-such-route", RequestToken="token",
                                         Body=b"HELLO", Metadata={"color": "red"})
        reply = caught.exception.response
        self.assertEqual(reply["ResponseMetadata"]["HTTPStatusCode"], 403)
        self.assertEqual(reply["Error"]["Message"], REFUSAL)

    def test_input_route_refusals(self):
        for method, path, status in (
                ("GET", "/_quoravin/object-lambda/input/no-such-route/token", 403),
                ("GET", "/_quoravin/object-lambda/input/no-slash", 501),
                ("POST", "/_quoravin/object-lambda/input/no-such-route/token", 501),
                ("GET", "/_quoravin/torrent/announce", 200),
                ("HEAD", "/_quoravin/torrent/data/unknown", 404)):
            with self.subTest(method=method, path=path):
                got, _, body = self.server.request(method, path,
                                                   body=b"" if method == "POST" else None)
                self.assertEqual(got, status, body)
                if status == 403:
                    self.assertIn(REFUSAL.encode(), body)


if __name__ == "__main__":
    unittest.main()
