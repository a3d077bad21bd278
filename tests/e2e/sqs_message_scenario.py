"""The SQS message scenario one SDK and one CLI run against a server: sending with attributes and
their digests, receiving with system attributes, visibility timeouts and redelivery, dead-letter
redrive (the DLQ named by ARN and by URL), FIFO order, deduplication and receive-attempt retries,
and the three batch operations; over the Query protocol, bodies that are not UTF-8 refused.

Run in process (the harness's boto3) or as a program under another Python with its own boto3:

    python3 sqs_message_scenario.py ENDPOINT ACCESS_KEY SECRET_KEY REGION CLI

Failures raise AssertionError (a non-zero exit status when run as a program)."""

import hashlib
import json
import struct
import sys
import time

import boto3
import botocore.config
import botocore.exceptions

from sqs_scenario import SESSION, Scenario


def attribute_digest(attributes):
    """MD5OfMessageAttributes as clients compute it: names in order, each length-prefixed."""
    encoded = b""
    for name in sorted(attributes):
        value = attributes[name]
        kind = value["DataType"]
        encoded += struct.pack(">I", len(name.encode())) + name.encode()
        encoded += struct.pack(">I", len(kind.encode())) + kind.encode()
        if "BinaryValue" in value:
            data = value["BinaryValue"]
            encoded += b"\x02" + struct.pack(">I", len(data)) + data
        else:
            data = value["StringValue"].encode()
            encoded += b"\x01" + struct.pack(">I", len(data)) + data
    return hashlib.md5(encoded).hexdigest()


class MessageScenario(Scenario):
    """The clients and the CLI runner of the queue scenario, with the message steps."""

    def run(self):
        self.attributes_and_digests()
        self.cli_send_receive_delete()
        self.visibility_and_redelivery()
        self.redrive()
        self.fifo()
        self.batches()
        if self.sqs.meta.service_model.protocol == "query":
            self.ill_formed_text()

    def attributes_and_digests(self):
        sqs = self.sqs
        url = sqs.create_queue(QueueName="digests")["QueueUrl"]
        attributes = {"s": {"DataType": "String", "StringValue": "text"},
                      "n": {"DataType": "Number", "StringValue": "1e5"},
                      "f": {"DataType": "Number.float", "StringValue": "-0.5"},
                      "b": {"DataType": "Binary", "BinaryValue": b"\x00\x01\xfe"}}
        sent = sqs.send_message(QueueUrl=url, MessageBody="hello", MessageAttributes=attributes)
        assert sent["MD5OfMessageBody"] == hashlib.md5(b"hello").hexdigest(), sent
        assert sent["MD5OfMessageAttributes"] == attribute_digest(attributes), sent
        got = sqs.receive_message(QueueUrl=url, AttributeNames=["All"],
                                  MessageAttributeNames=["All"])["Messages"]
        assert len(got) == 1, got
        message = got[0]
        assert message["MessageId"] == sent["MessageId"], message
        assert message["Body"] == "hello", message
        assert message["Attributes"]["SenderId"] == "quoravin", message
        assert message["Attributes"]["ApproximateReceiveCount"] == "1", message
        assert message["MD5OfMessageAttributes"] == sent["MD5OfMessageAttributes"], message
        assert message["MessageAttributes"]["b"]["BinaryValue"] == b"\x00\x01\xfe", message
        assert message["MessageAttributes"]["n"]["StringValue"] == "1e5", message
        sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])
        assert "Messages" not in sqs.receive_message(QueueUrl=url)

    def cli_send_receive_delete(self):
        url = self.sqs.create_queue(QueueName="cli")["QueueUrl"]
        sent = self.aws("send-message", "--queue-url", url, "--message-body", "hi",
                        "--message-attributes",
                        '{"k":{"DataType":"String","StringValue":"v"}}')
        assert sent["MD5OfMessageBody"] == "49f68a5c8493ec2c0bf489821c21fc3b", sent
        assert sent["MD5OfMessageAttributes"] == "0a77b0642718c3d9dd47090567d11e0d", sent
        got = self.aws("receive-message", "--queue-url", url, "--message-attribute-names", "All")
        assert got["Messages"][0]["Body"] == "hi", got
        self.aws("delete-message", "--queue-url", url, "--receipt-handle",
                 got["Messages"][0]["ReceiptHandle"])
        counts = self.sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["All"])["Attributes"]
        assert counts["ApproximateNumberOfMessages"] == "0", counts
        assert counts["ApproximateNumberOfMessagesNotVisible"] == "0", counts

    def visibility_and_redelivery(self):
        sqs = self.sqs
        url = sqs.create_queue(QueueName="visibility")["QueueUrl"]
        sqs.send_message(QueueUrl=url, MessageBody="again")
        first = sqs.receive_message(QueueUrl=url, VisibilityTimeout=2)["Messages"][0]
        assert "Messages" not in sqs.receive_message(QueueUrl=url), "visible while in flight"
        time.sleep(2.2)
        second = sqs.receive_message(QueueUrl=url, AttributeNames=["ApproximateReceiveCount"],
                                     WaitTimeSeconds=2)["Messages"][0]
        assert second["Attributes"]["ApproximateReceiveCount"] == "2", second
        try:
            sqs.change_message_visibility(QueueUrl=url, ReceiptHandle=first["ReceiptHandle"],
                                          VisibilityTimeout=10)
            raise AssertionError("a stale receipt was accepted")
        except botocore.exceptions.ClientError as error:
            assert error.response["Error"]["Code"] == "ReceiptHandleIsInvalid", error.response
        sqs.change_message_visibility(QueueUrl=url, ReceiptHandle=second["ReceiptHandle"],
                                      VisibilityTimeout=0)
        third = sqs.receive_message(QueueUrl=url)["Messages"][0]
        sqs.delete_message(QueueUrl=url, ReceiptHandle=third["ReceiptHandle"])

    def redrive(self):
        sqs = self.sqs
        for name, by_url in (("redrive-arn", False), ("redrive-url", True)):
            dlq = sqs.create_queue(QueueName=name + "-dlq")["QueueUrl"]
            target = dlq if by_url else self.arn(name + "-dlq")
            policy = json.dumps({"deadLetterTargetArn": target, "maxReceiveCount": 2})
            source = sqs.create_queue(QueueName=name,
                                      Attributes={"RedrivePolicy": policy})["QueueUrl"]
            sqs.send_message(QueueUrl=source, MessageBody="poison")
            for _ in range(2):
                assert sqs.receive_message(QueueUrl=source, VisibilityTimeout=0)["Messages"]
            assert "Messages" not in sqs.receive_message(QueueUrl=source), name
            moved = sqs.receive_message(QueueUrl=dlq, AttributeNames=["All"])["Messages"][0]
            assert moved["Body"] == "poison", moved
            assert moved["Attributes"]["DeadLetterQueueSourceArn"] == self.arn(name), moved
            assert moved["Attributes"]["ApproximateReceiveCount"] == "1", moved

    def fifo(self):
        sqs = self.sqs
        url = sqs.create_queue(QueueName="order.fifo", Attributes={"FifoQueue": "true"})["QueueUrl"]
        for body, group in (("A1", "A"), ("B1", "B"), ("A2", "A")):
            sqs.send_message(QueueUrl=url, MessageBody=body, MessageGroupId=group,
                             MessageDeduplicationId=body)
        again = sqs.send_message(QueueUrl=url, MessageBody="other", MessageGroupId="A",
                                 MessageDeduplicationId="A1")
        first = sqs.send_message(QueueUrl=url, MessageBody="A1", MessageGroupId="A",
                                 MessageDeduplicationId="A1")
        assert (again["MessageId"], again["SequenceNumber"]) == \
            (first["MessageId"], first["SequenceNumber"]), (again, first)
        got = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                  ReceiveRequestAttemptId="try-1")["Messages"]
        assert [m["Body"] for m in got] == ["A1", "B1", "A2"], got
        assert "Messages" not in sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10)
        retried = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10,
                                      ReceiveRequestAttemptId="try-1")["Messages"]
        assert [m["MessageId"] for m in retried] == [m["MessageId"] for m in got], retried
        for message in got:
            sqs.delete_message(QueueUrl=url, ReceiptHandle=message["ReceiptHandle"])
        counts = sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["All"])["Attributes"]
        assert counts["ApproximateNumberOfMessages"] == "0", counts

    def batches(self):
        sqs = self.sqs
        url = sqs.create_queue(QueueName="batches")["QueueUrl"]
        sent = sqs.send_message_batch(QueueUrl=url, Entries=[
            {"Id": "a", "MessageBody": "one"}, {"Id": "b", "MessageBody": "\u0000"},
            {"Id": "c", "MessageBody": "three"}])
        assert sorted(e["Id"] for e in sent["Successful"]) == ["a", "c"], sent
        assert len(sent["Failed"]) == 1, sent
        failure = sent["Failed"][0]
        assert (failure["Id"], failure["Code"], failure["SenderFault"]) == \
            ("b", "InvalidMessageContents", True), failure
        got = sqs.receive_message(QueueUrl=url, MaxNumberOfMessages=10)["Messages"]
        handle = got[0]["ReceiptHandle"]
        deleted = sqs.delete_message_batch(QueueUrl=url, Entries=[
            {"Id": "x", "ReceiptHandle": handle}, {"Id": "y", "ReceiptHandle": handle}])
        assert [e["Id"] for e in deleted["Successful"]] == ["x"], deleted
        assert [e["Id"] for e in deleted["Failed"]] == ["y"], deleted
        assert deleted["Failed"][0]["Code"] == "ReceiptHandleIsInvalid", deleted
        try:
            sqs.send_message_batch(QueueUrl=url, Entries=[
                {"Id": f"e{i}", "MessageBody": "x"} for i in range(11)])
            raise AssertionError("eleven entries were accepted")
        except sqs.exceptions.TooManyEntriesInBatchRequest:
            pass

    def ill_formed_text(self):
        """Bytes that are not UTF-8, sent as a form carries them (the JSON protocol cannot carry
        them at all): refused as the JSON protocol refuses them, nothing stored."""
        raw = SESSION.client(
            "sqs", region_name=self.region, endpoint_url=self.endpoint,
            aws_access_key_id=self.keys[0], aws_secret_access_key=self.keys[1],
            config=botocore.config.Config(retries={"max_attempts": 1},
                                          parameter_validation=False))
        url = self.sqs.create_queue(QueueName="ill-formed")["QueueUrl"]
        sends = [lambda body=body: raw.send_message(QueueUrl=url, MessageBody=body)
                 for body in (b"caf\xe9", b"\xff", b"surrogate \xed\xa0\x80")]
        sends.append(lambda: raw.send_message_batch(QueueUrl=url, Entries=[
            {"Id": "a", "MessageBody": "fine"}, {"Id": "b", "MessageBody": b"\xc3"}]))
        sends.append(lambda: raw.send_message(QueueUrl=url, MessageBody="fine",
                                              MessageAttributes={"a": {
                                                  "DataType": "String",
                                                  "StringValue": b"\xfe"}}))
        for send in sends:
            try:
                send()
                raise AssertionError("ill-formed text was acknowledged")
            except botocore.exceptions.ClientError as error:
                refusal = (error.response["Error"]["Code"], error.response["Error"]["Message"])
                assert refusal == ("InvalidParameterValue", "Invalid JSON"), refusal
        counts = self.sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["All"])["Attributes"]
        assert counts["ApproximateNumberOfMessages"] == "0", counts


if __name__ == "__main__":
    endpoint, access_key, secret_key, region, cli = sys.argv[1:6]
    MessageScenario(endpoint, access_key, secret_key, region, cli).run()
    print(f"boto3 {boto3.__version__}: messages passed")
