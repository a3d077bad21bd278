"""The EC2 ledger, tags and describe engine, driven through the ec2_state driver: one in-memory
EC2 state fed JSON lines, one answer line each, until the EC2 endpoint serves the same calls."""

import json
import os
import subprocess
import unittest

DRIVER = os.path.join(os.environ.get("QUORAVIN_BUILD_DIR", "../../build"), "drivers", "ec2_state")


class Session:
    """One driver process: requests go in as lines, answers come back in order."""

    def __init__(self):
        self.process = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)

    def call(self, request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the driver ended early")
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        if self.process.returncode != 0:
            raise AssertionError(f"the driver exited with {self.process.returncode}")

    def vpc(self, cidr="10.0.0.0/16", tags=None):
        answer = self.call({"insert": "vpc", "cidr": cidr, "tags": tags or {}})
        return answer["id"]

    def vpcs(self, filters=(), ids=(), max_results=None, token=None):
        request = {"describe": "vpc", "ids": list(ids), "filters": list(filters)}
        if max_results is not None:
            request["max"] = max_results
        if token is not None:
            request["token"] = token
        return self.call(request)


def flt(name, *values):
    return {"name": name, "values": list(values)}


class Ec2StateTest(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)

    def test_a_refused_tag_change_leaves_every_resource_and_the_tag_index_as_they_were(self):
        s = self.session
        vpc = s.vpc(tags={"color": "red"})
        answer = s.call({"tag": [vpc, "subnet-0123456789abcdef0"], "tags": {"color": "blue"}})
        self.assertEqual(answer["error"]["code"], "InvalidSubnetID.NotFound")
        self.assertEqual(answer["error"]["message"],
                         "The subnet ID 'subnet-0123456789abcdef0' does not exist")
        self.assertEqual(s.vpcs([flt("tag:color", "red")])["items"], [vpc])
        self.assertEqual(s.vpcs([flt("tag:color", "blue")])["items"], [])
        rows = s.call({"describe": "tags", "filters": [flt("resource-id", vpc)]})["items"]
        self.assertEqual(rows, [{"key": "color", "resource_id": vpc, "resource_type": "vpc",
                                 "value": "red"}])

    def test_an_unknown_filter_fails_only_when_a_candidate_reaches_it(self):
        s = self.session
        vpc = s.vpc()
        answer = s.vpcs([flt("color", "red"), flt("vpc-id", vpc)])
        self.assertEqual(answer["error"], {"code": "InvalidParameterValue",
                                           "message": "The filter 'color' is invalid"})
        self.assertEqual(s.vpcs([flt("vpc-id", "none"), flt("color", "red")])["items"], [])

    def test_tag_filters_take_any_of_their_values_with_wildcards(self):
        s = self.session
        red = s.vpc(tags={"color": "red"})
        reddish = s.vpc(tags={"color": "reddish"})
        blue = s.vpc(tags={"color": "blue"})
        s.vpc(tags={"color": "green"})
        s.vpc(tags={"Color": "red"})
        found = s.vpcs([flt("tag:color", "red*", "blue")])["items"]
        self.assertEqual(found, sorted([red, reddish, blue]))

    def test_pages_give_each_match_once_in_order(self):
        s = self.session
        tagged = sorted(s.vpc(tags={"tier": "web" if n % 3 else "db"}) for n in range(23))
        web = [v for v in tagged if v in set(s.vpcs([flt("tag:tier", "web")])["items"])]
        for filters, expected in (([], tagged), ([flt("tag:tier", "web")], web)):
            seen, token = [], None
            for _ in range(10):
                page = s.vpcs(filters, max_results=5, token=token)
                self.assertLessEqual(len(page["items"]), 5)
                seen += page["items"]
                token = page["next"]
                if token is None:
                    break
            self.assertEqual(seen, expected)
        bad = s.vpcs(max_results=5, token="b2Zmc2V0Oi0x")  # "offset:-1"
        self.assertEqual(bad["error"]["code"], "InvalidPaginationToken")
        self.assertEqual(bad["error"]["message"], "The token 'b2Zmc2V0Oi0x' is invalid.")

    def test_a_resource_holds_at_most_fifty_tags(self):
        s = self.session
        vpc = s.vpc()
        self.assertEqual(s.call({"tag": [vpc], "tags": {f"k{n:02}": "v" for n in range(50)}}), {})
        answer = s.call({"tag": [vpc], "tags": {"one-more": "v"}})
        self.assertEqual(answer["error"], {"code": "TagLimitExceeded",
                                           "message": "The maximum number of tags (50) has been exceeded"})
        rows = s.call({"describe": "tags", "filters": [flt("resource-id", vpc)], "max": 1000})
        self.assertEqual(len(rows["items"]), 50)
        self.assertNotIn("one-more", [row["key"] for row in rows["items"]])

    def test_an_invalid_block_is_refused_with_the_parameter_named(self):
        answer = self.session.call({"insert": "vpc", "cidr": "10.0.0.1/16", "tags": {}})
        self.assertEqual(answer["error"]["message"],
                         "Value (10.0.0.1/16) for parameter cidrBlock is invalid. "
                         "This is not a valid CIDR block.")


if __name__ == "__main__":
    unittest.main()
