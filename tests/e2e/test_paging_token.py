"""Checks the catalog paging token format independently: decodes tokens with the standard
library, recomputes their scope with hashlib, and forges tokens the server must accept."""

import base64
import hashlib
import json
import os
import subprocess
import unittest

DRIVER = os.path.join(os.environ.get("QUORAVIN_BUILD_DIR", "../../build"), "drivers", "paging_token")
URL_SAFE = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")


def serve(region, operation, body, count, maximum=50):
    text = body if isinstance(body, str) else json.dumps(body)
    result = subprocess.run([DRIVER, region, operation, text, str(count), str(maximum)],
                            capture_output=True, check=True, timeout=60)
    return json.loads(result.stdout)


def canonical(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def scope_of(region, operation, body):
    members = {k: v for k, v in body.items() if k not in ("NextToken", "MaxResults")}
    return hashlib.sha256(canonical([region, operation, members]).encode("utf-8")).hexdigest()


def check_of(position, scope, tag="page1"):
    return hashlib.sha256(canonical([tag, scope, position, None]).encode("utf-8")).hexdigest()


def token_text(offset, scope, tag="page1"):
    return canonical({"at": offset, "check": check_of(offset, scope, tag)})


def make_token(offset, scope, tag="page1"):
    return base64.urlsafe_b64encode(token_text(offset, scope, tag).encode()).decode().rstrip("=")


def earlier_token(offset, scope):
    text = canonical({"Offset": offset, "Scope": scope, "Version": 1})
    return base64.urlsafe_b64encode(text.encode()).decode().rstrip("=")


class PagingTokenTest(unittest.TestCase):
    BODY = {"MaxResults": 4,
            "Filters": [{"Values": ["caf\u00e9\n\u0001\"\\"], "Key": "name"}],
            "IncludeDeprecated": True, "Nested": {"NextToken": "kept", "z": 1, "a": [None]}}

    def test_token_decodes_to_the_documented_fields(self):
        served = serve("eu-west-1", "ListSecrets", self.BODY, 10)
        scope = scope_of("eu-west-1", "ListSecrets", self.BODY)
        self.assertEqual(served["scope"], scope)
        token = served["page"]["NextToken"]
        self.assertTrue(set(token) <= URL_SAFE, token)
        raw = base64.urlsafe_b64decode(token + "=" * (-len(token) % 4))
        self.assertEqual(raw, token_text(4, scope).encode())
        self.assertEqual([item["Id"] for item in served["page"]["SecretList"]], [0, 1, 2, 3])

    def test_forged_tokens_from_recomputed_scope_are_accepted(self):
        scope = scope_of("eu-west-1", "ListSecrets", self.BODY)
        body = dict(self.BODY, NextToken=make_token(7, scope))
        page = serve("eu-west-1", "ListSecrets", body, 10)["page"]
        self.assertEqual([item["Id"] for item in page["SecretList"]], [7, 8, 9])
        self.assertNotIn("NextToken", page)

    def test_tokens_bound_elsewhere_or_misspelt_are_refused(self):
        scope = scope_of("eu-west-1", "ListSecrets", self.BODY)
        padded = base64.urlsafe_b64encode(token_text(4, scope).encode()).decode()
        self.assertTrue(padded.endswith("="))
        accepted = serve("eu-west-1", "ListSecrets", dict(self.BODY, NextToken=padded.rstrip("=")), 10)
        self.assertEqual(accepted["page"]["SecretList"][0]["Id"], 4)
        moved = json.loads(token_text(4, scope))
        moved["at"] = 5
        edited = base64.urlsafe_b64encode(canonical(moved).encode()).decode().rstrip("=")
        cases = [
            ("eu-west-1", "ListSecrets", dict(self.BODY, NextToken=padded)),
            ("eu-west-1", "ListSecrets", dict(self.BODY, NextToken=make_token(4, scope, "page2"))),
            ("eu-west-1", "ListSecrets", dict(self.BODY, NextToken=make_token(11, scope))),
            ("eu-west-1", "ListSecrets", dict(self.BODY, NextToken=edited)),
            ("eu-west-1", "ListSecrets", dict(self.BODY, NextToken=earlier_token(4, scope))),
            ("us-east-1", "ListSecrets", dict(self.BODY, NextToken=make_token(4, scope))),
            ("eu-west-1", "BatchGetSecretValue", dict(self.BODY, NextToken=make_token(4, scope))),
            ("eu-west-1", "ListSecrets", dict(self.BODY, Filters=[], NextToken=make_token(4, scope))),
        ]
        for region, operation, body in cases:
            with self.subTest(region=region, operation=operation, token=body["NextToken"]):
                error = serve(region, operation, body, 10)["error"]
                self.assertEqual(error, {"code": "InvalidNextToken",
                                         "message": "Invalid pagination token for this query"})

    def test_member_order_and_spacing_do_not_change_the_scope(self):
        spaced = json.dumps(dict(reversed(list(self.BODY.items()))), indent=3)
        self.assertEqual(serve("eu-west-1", "ListSecrets", spaced, 10)["scope"],
                         scope_of("eu-west-1", "ListSecrets", self.BODY))


if __name__ == "__main__":
    unittest.main()
