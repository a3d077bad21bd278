"""Fill attempts on what SES keeps for everyone: a narrow principal fills what she may as fast as
she can, with several clients, for a bounded number of calls; afterwards the root's ordinary
calls are served and the server holds no more than its bounds. Templates keep to a bound of
their own (10,000 in a region, 64 MiB in all), and the records sends keep for a day hold no
message tags, so neither can fill the catalog that identities and sends need. (The SMTP
listener's slots, the other shared SES resource, are tried in test_ses_bounds.py with a short
idle limit.)"""

import base64
import concurrent.futures
import os
import time
import unittest

import botocore.exceptions

from harness import assert_held, poll, resident_bytes
from test_ses_bounds import SENDER, SIMPLE, EnforcedSenders

PART = 500000
RATE_CODES = {"TooManyRequestsException", "Throttling"}


def noise(length):
    """Text that no compression shrinks, as the largest real parts and tags are."""
    return base64.b64encode(os.urandom(length))[:length].decode()


def rate_limited_or(call):
    """What `call` answers, or None while it is refused for the sending rate."""
    try:
        return call()
    except botocore.exceptions.ClientError as error:
        if error.response["Error"]["Code"] in RATE_CODES:
            return None
        raise


def ses_catalog_bytes(server):
    """What SES's catalog (its checkpoint and change logs) takes on disk."""
    root = os.path.join(server.data_dir, "catalogs")
    return sum(os.path.getsize(os.path.join(directory, name))
               for directory, _, names in os.walk(root) for name in names
               if name.startswith("ses."))


def filled(attempt, calls, threads=8, seconds=60):
    """Runs `attempt(number)` for numbers 0 .. calls-1 on `threads` clients until one answers a
    refusal or `seconds` pass; answers the refusals seen."""
    refusals = []
    deadline = time.monotonic() + seconds

    def one(number):
        if refusals or time.monotonic() > deadline:
            return
        try:
            attempt(number)
        except botocore.exceptions.ClientError as error:
            refusals.append((error.response["Error"]["Code"], error.response["Error"]["Message"],
                             error.response["ResponseMetadata"]["HTTPStatusCode"]))

    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        list(pool.map(one, range(calls)))
    return refusals


class SesFillTest(EnforcedSenders):
    def root_is_served(self, label):
        to = {"ToAddresses": ["r@example.net"]}
        # The account's sending rate is one for all its senders: the root's mail may wait for the
        # second her sends took, and no more (the fill must leave it room, not the rate).
        for send in (lambda: self.v1.send_email(Source=SENDER, Destination=to, Message=SIMPLE),
                     lambda: self.v2.send_email(FromEmailAddress=SENDER, Destination=to,
                                                Content={"Simple": SIMPLE})):
            self.assertIsNotNone(poll(lambda: rate_limited_or(send), deadline=10, interval=0.2))
        self.v1.verify_email_identity(EmailAddress=f"{label}@example.test")
        self.v2.create_configuration_set(ConfigurationSetName=f"after-{label}")

    def test_a_narrow_principal_fills_no_more_than_her_bound(self):
        pid = self.server.process.pid
        before = resident_bytes(pid)
        v1, v2 = self.user("sam", {"Effect": "Allow", "Resource": "*", "Action": [
            "ses:CreateTemplate", "ses:CreateEmailTemplate", "ses:SendEmail"]})
        part = noise(PART)

        def template(number):
            # Each 1.5 MB, as large as SES lets one be; parts differ a little, so no two are one.
            v1.create_template(Template={"TemplateName": f"fill-{number}",
                                         "SubjectPart": str(number) + part[1:],
                                         "TextPart": part, "HtmlPart": part})

        def tagged_send(number):
            tags = [{"Name": f"{tag:03}" + noise(253).replace("+", "-").replace("/", "_"),
                     "Value": noise(256).replace("+", "-").replace("/", "_")}
                    for tag in range(50)]
            while True:
                try:
                    return v2.send_email(FromEmailAddress=SENDER,
                                         Destination={"ToAddresses": ["r@example.net"]},
                                         Content={"Simple": SIMPLE}, EmailTags=tags)
                except botocore.exceptions.ClientError as error:
                    # The second's quota at work, not a lack of room: again a little later.
                    if error.response["Error"]["Code"] not in RATE_CODES:
                        raise
                    time.sleep(0.05)

        # 400 sends of 50 tags at their longest, 10 MB of tags: the catalog keeps their
        # records, not their tags.
        with self.subTest("tagged sends"):
            catalog_before = ses_catalog_bytes(self.server)
            self.assertEqual(filled(tagged_send, 400), [])
            self.assertLess(ses_catalog_bytes(self.server) - catalog_before, 2 * 1024 * 1024)
            self.root_is_served("tagged")
        # 200 templates of 1.5 MB would be 300 MB, past the whole catalog.
        with self.subTest("templates"):
            self.assertEqual(filled(template, 200)[:1], [
                ("LimitExceededException",
                 "The account's templates may take at most 64 MiB together", 400)])
            self.root_is_served("templates")
        # The server holds the templates' bound and little else.
        assert_held(self, pid, before, (64 * 3 + 64) << 20)


if __name__ == "__main__":
    unittest.main()
