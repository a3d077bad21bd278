"""One CloudWatch scenario that every client generation runs the same way: a metric put and read
back with GetMetricStatistics and ListMetrics, the GetMetricData paginator over two queries one
point per page, 600 datums in one call, a page token replayed with another page size, and an
alarm set by hand with its history and tags, and a dashboard stored, read and deleted. Written
for the oldest Python and boto3 the tests use (Debian's), so that it runs under either:

    python3 cloudwatch_scenario.py NAMESPACE   (QUORAVIN_ENDPOINT, QUORAVIN_KEY, QUORAVIN_SECRET)

prints what it saw as one JSON object; `run` returns the same from a client."""

import datetime
import json
import os
import sys


def iso(value):
    return value.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def text(value):
    return value.decode() if isinstance(value, bytes) else value


def error_of(call, **kwargs):
    import botocore.exceptions
    try:
        call(**kwargs)
    except botocore.exceptions.ClientError as error:
        return [error.response["Error"]["Code"], error.response["Error"]["Message"]]
    return None


def run(client, namespace):
    now = datetime.datetime.now(datetime.timezone.utc)
    minute = datetime.timedelta(minutes=1)
    model = client.meta.service_model
    seen = {"protocol": getattr(model, "resolved_protocol", None) or model.protocol}
    encodings = []
    client.meta.events.register(
        "before-send.cloudwatch.PutMetricData",
        lambda request, **_: encodings.append(text(request.headers.get("Content-Encoding"))))

    client.put_metric_data(Namespace=namespace, MetricData=[
        {"MetricName": "Latency", "Unit": "Milliseconds", "Value": 42}])
    statistics = client.get_metric_statistics(
        Namespace=namespace, MetricName="Latency", Unit="Milliseconds", StartTime=now - 5 * minute,
        EndTime=now + minute, Period=60, Statistics=["Sum", "SampleCount"])
    seen["label"] = statistics["Label"]
    seen["datapoints"] = [{"Sum": point["Sum"], "SampleCount": point["SampleCount"],
                           "Unit": point["Unit"], "Timestamp": iso(point["Timestamp"])}
                          for point in statistics["Datapoints"]]
    seen["metrics"] = sorted(metric["MetricName"] for metric in
                             client.list_metrics(Namespace=namespace)["Metrics"])

    client.put_metric_data(Namespace=namespace, MetricData=[
        {"MetricName": "Points", "Value": value, "Timestamp": now - (5 - value) * minute}
        for value in (1, 2, 3)])
    queries = [{"Id": ident, "MetricStat": {
        "Metric": {"Namespace": namespace, "MetricName": "Points"}, "Period": 60, "Stat": stat}}
        for ident, stat in (("total", "Sum"), ("count", "SampleCount"))]
    points, pages = {"total": [], "count": []}, 0
    window = {"StartTime": now - 10 * minute, "EndTime": now + minute}
    for page in client.get_paginator("get_metric_data").paginate(
            MetricDataQueries=queries, MaxDatapoints=1, **window):
        pages += 1
        for result in page["MetricDataResults"]:
            points[result["Id"]] += [[iso(stamp), value] for stamp, value in
                                     zip(result["Timestamps"], result["Values"])]
    seen["points"], seen["pages"] = points, pages
    seen["expected_times"] = [iso((now - (5 - value) * minute).replace(second=0, microsecond=0))
                              for value in (3, 2, 1)]

    client.put_metric_data(Namespace=namespace, MetricData=[
        {"MetricName": "Bulk", "Value": index, "Unit": "Count"} for index in range(600)])
    bulk = client.get_metric_statistics(
        Namespace=namespace, MetricName="Bulk", StartTime=now - 5 * minute, EndTime=now + minute,
        Period=360, Statistics=["SampleCount", "Sum"])
    seen["bulk"] = [[point["SampleCount"], point["Sum"]] for point in bulk["Datapoints"]]
    seen["encodings"] = encodings

    first = client.get_metric_data(MetricDataQueries=queries, MaxDatapoints=1, **window)
    seen["replayed"] = error_of(client.get_metric_data, MetricDataQueries=queries,
                                MaxDatapoints=2, NextToken=first["NextToken"], **window)
    seen.update(alarm_and_dashboard(client, namespace))
    return seen


def alarm_and_dashboard(client, namespace):
    seen = {}
    # The evaluator takes up a new alarm at its next pass (every few seconds) and sets the state
    # it finds: a pass between the set and the read below starts the alarm over under a new name.
    for attempt in range(5):
        alarm = f"{namespace}-alarm{attempt}"
        client.put_metric_alarm(
            AlarmName=alarm, Namespace=namespace, MetricName="Latency", Statistic="Average",
            Period=60, EvaluationPeriods=2, DatapointsToAlarm=1, Threshold=5.5,
            ComparisonOperator="GreaterThanThreshold",
            Dimensions=[{"Name": "Host", "Value": "a"}], ActionsEnabled=False,
            Tags=[{"Key": "k", "Value": "v"}])
        client.set_alarm_state(AlarmName=alarm, StateValue="ALARM", StateReason="scenario")
        described = client.describe_alarms(AlarmNames=[alarm])
        stored = described["MetricAlarms"][0]
        history = client.describe_alarm_history(AlarmName=alarm, HistoryItemType="StateUpdate")
        if len(history["AlarmHistoryItems"]) == 1 or attempt == 4:
            break
        client.delete_alarms(AlarmNames=[alarm])
    now = datetime.datetime.now(datetime.timezone.utc)
    seen["alarm"] = {
        "state": [stored["StateValue"], stored["StateReason"]],
        "definition": [stored["Threshold"], stored["Period"], stored["EvaluationPeriods"],
                       stored["DatapointsToAlarm"], stored["Dimensions"], stored["ActionsEnabled"]],
        "age": (now - stored["StateUpdatedTimestamp"]).total_seconds(),
        "composite": described["CompositeAlarms"]}
    seen["history"] = [[item["HistorySummary"], (now - item["Timestamp"]).total_seconds() < 600]
                       for item in history["AlarmHistoryItems"]]
    seen["alarm_tags"] = client.list_tags_for_resource(ResourceARN=stored["AlarmArn"])["Tags"]
    board = namespace + "-board"
    body = json.dumps({"widgets": [{"type": "text", "properties": {"markdown": namespace}}]})
    put = client.put_dashboard(DashboardName=board, DashboardBody=body)
    listed = client.list_dashboards(DashboardNamePrefix=board)["DashboardEntries"]
    seen["dashboard"] = {
        "messages": put["DashboardValidationMessages"],
        "body": client.get_dashboard(DashboardName=board)["DashboardBody"] == body,
        "listed": [[entry["DashboardName"] == board, entry["Size"] == len(body),
                    isinstance(entry["LastModified"], datetime.datetime)] for entry in listed]}
    client.delete_dashboards(DashboardNames=[board])
    client.delete_alarms(AlarmNames=[alarm])
    seen["left"] = [client.describe_alarms(AlarmNames=[alarm])["MetricAlarms"],
                    client.list_dashboards(DashboardNamePrefix=board)["DashboardEntries"]]
    return seen


def main(namespace):
    import boto3
    import botocore.config
    client = boto3.session.Session().client(
        "cloudwatch", region_name="us-east-1", endpoint_url=os.environ["QUORAVIN_ENDPOINT"],
        aws_access_key_id=os.environ["QUORAVIN_KEY"],
        aws_secret_access_key=os.environ["QUORAVIN_SECRET"],
        config=botocore.config.Config(retries={"max_attempts": 1, "mode": "standard"}))
    json.dump(run(client, namespace), sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
