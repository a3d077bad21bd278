"""A call whose body changed after it was signed, through boto3: each service answers it with its
own clients' error, the JSON services that name it "InvalidSignatureException" a 400, S3 and the
query services "SignatureDoesNotMatch" a 403."""
import unittest

import botocore.exceptions

from harness import ServerTestCase


def tamper(request, **_):
    """Changes the body of a signed request before it is sent (same length, another byte)."""
    body = request.body
    if hasattr(body, "read"):
        body = body.read()
    if isinstance(body, str):
        body = body.encode()
    if body:
        request.body = body[:-1] + (b" " if body[-1:] != b" " else b"\n")


class SignatureRefusalsTest(ServerTestCase):

    def test_body_changed_after_signing(self):
        self.server.client("s3").create_bucket(Bucket="signed")
        cases = [
            ("dynamodb", lambda c: c.list_tables(), "InvalidSignatureException", 400),
            ("kms", lambda c: c.list_keys(), "InvalidSignatureException", 400),
            ("s3", lambda c: c.put_object(Bucket="signed", Key="k", Body=b"payload"),
             "SignatureDoesNotMatch", 403),
            ("sts", lambda c: c.get_caller_identity(), "SignatureDoesNotMatch", 403),
        ]
        for service, call, code, status in cases:
            with self.subTest(service=service):
                client = self.server.client(service)
                # Untouched, the call passes.
                call(client)
                client.meta.events.register("before-send", tamper)
                with self.assertRaises(botocore.exceptions.ClientError) as raised:
                    call(client)
                error = raised.exception.response
                self.assertEqual(
                    (error["Error"]["Code"], error["ResponseMetadata"]["HTTPStatusCode"]),
                    (code, status))


if __name__ == "__main__":
    unittest.main()
