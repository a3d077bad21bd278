"""IAM writes stay durable at any moment: sixteen boto3 clients create 3,000 users, each with a
tag, a group membership and an access key, while the server is killed with SIGKILL at a random
moment in each of three rounds; the last round ends with a graceful stop, which writes the IAM
document from the log. After every restart each acknowledged user is there with its id, tag,
group and key, and the ListUsers pages agree with one another and with that set."""

import os
import random
import sys
import threading
import unittest

import botocore.exceptions

from harness import Server

CLIENTS = 16
USERS = 3000
ROUNDS = 3
GROUPS = [f"team-{n}" for n in range(4)]


class IamWritesSurviveSigkill(unittest.TestCase):
    def test_every_acknowledged_user_survives(self):
        seed = int.from_bytes(os.urandom(4), "big")
        draw = random.Random(seed)
        server = Server()
        self.addCleanup(server.close)
        server.start()
        iam = server.client("iam")
        for group in GROUPS:
            iam.create_group(GroupName=group)

        # name -> {"id", "tag", "group", "key"}: each part once its call was answered.
        acknowledged, lock = {}, threading.Condition()
        next_serial = [0]
        # Workers still calling, and whether the server is being killed: a worker that stops
        # while the server should answer says why, and the round's wait ends with the last one.
        running, killing = [0], [False]

        def work(client, limit):
            while True:
                with lock:
                    serial = next_serial[0]
                    if serial >= limit:
                        return
                    next_serial[0] += 1
                name = f"user-{serial:05d}"
                tag = f"value-{serial}-" + "x" * 80
                group = GROUPS[serial % len(GROUPS)]
                try:
                    user = client.create_user(UserName=name, Tags=[{"Key": "k", "Value": tag}])
                    with lock:
                        acknowledged[name] = {"id": user["User"]["UserId"], "tag": tag}
                        lock.notify_all()
                    client.add_user_to_group(GroupName=group, UserName=name)
                    with lock:
                        acknowledged[name]["group"] = group
                    key = client.create_access_key(UserName=name)["AccessKey"]["AccessKeyId"]
                    with lock:
                        acknowledged[name]["key"] = key
                except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError) as error:
                    with lock:
                        if not killing[0]:
                            print(f"a client stopped before the kill: {error!r}", file=sys.stderr)
                    return

        def worker(client):
            try:
                work(client, USERS)
            finally:
                with lock:
                    running[0] -= 1
                    lock.notify_all()

        for round_number in range(ROUNDS + 1):
            last = round_number == ROUNDS
            with self.subTest(round=round_number, seed=seed):
                clients = [server.client("iam", read_timeout=60) for _ in range(CLIENTS)]
                with lock:
                    done = len(acknowledged)
                # The kill falls while users are still being written: the serials lost to
                # earlier kills never reach `acknowledged`, so a bound near USERS could not be met.
                limit = USERS if last else draw.randint(
                    done + 100, USERS * (round_number + 1) // (ROUNDS + 1))
                threads = [threading.Thread(target=worker, args=(client,)) for client in clients]
                with lock:
                    running[0], killing[0] = len(threads), False
                for thread in threads:
                    thread.start()
                if last:
                    for thread in threads:
                        thread.join(timeout=600)
                    self.assertEqual(server.stop(), 0)
                else:
                    with lock:
                        lock.wait_for(lambda: len(acknowledged) >= limit or running[0] == 0,
                                      timeout=300)
                        killing[0] = True
                    server.process.kill()
                    server.process.wait(timeout=30)
                for thread in threads:
                    thread.join(timeout=120)
                    self.assertFalse(thread.is_alive(), "a client did not stop")
                server.start()
                with lock:
                    snapshot = {name: dict(parts) for name, parts in acknowledged.items()}
                self.check(server.client("iam"), snapshot, draw)
        self.assertGreaterEqual(len(acknowledged), USERS * 9 // 10)
        self.assertEqual(server.stop(), 0)

    def check(self, iam, acknowledged, draw):
        listed, pages = {}, 0
        for page in iam.get_paginator("list_users").paginate(PaginationConfig={"PageSize": 100}):
            pages += 1
            for user in page["Users"]:
                self.assertNotIn(user["UserName"], listed, "a user listed twice")
                listed[user["UserName"]] = user["UserId"]
        self.assertEqual(list(listed), sorted(listed), "pages out of order")
        self.assertGreaterEqual(pages, -(-len(listed) // 100))  # pages of at most 100
        lost = {name for name, parts in acknowledged.items() if listed.get(name) != parts["id"]}
        self.assertEqual(lost, set(), "acknowledged users were lost")

        members = {}
        for group in GROUPS:
            for page in iam.get_paginator("get_group").paginate(GroupName=group):
                for user in page["Users"]:
                    members[user["UserName"]] = group
                    self.assertIn(user["UserName"], listed)
        lost = {name for name, parts in acknowledged.items()
                if "group" in parts and members.get(name) != parts["group"]}
        self.assertEqual(lost, set(), "acknowledged memberships were lost")

        # Tags and keys of a sample, every call one request.
        for name in draw.sample(sorted(acknowledged), min(150, len(acknowledged))):
            parts = acknowledged[name]
            tags = iam.list_user_tags(UserName=name)["Tags"]
            self.assertEqual(tags, [{"Key": "k", "Value": parts["tag"]}], name)
            if "key" in parts:
                keys = [key["AccessKeyId"]
                        for key in iam.list_access_keys(UserName=name)["AccessKeyMetadata"]]
                self.assertEqual(keys, [parts["key"]], name)


if __name__ == "__main__":
    unittest.main()
