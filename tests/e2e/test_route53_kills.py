"""Record-set batches across a SIGKILL: eight writers UPSERT two sets per batch into two hosted
zones; the server is killed mid-way and started again. Every acknowledged batch is listed
afterwards, and no batch is there by half."""

import unittest

from harness import ServerTestCase, kill_during_writes

WRITERS = 8


def batch(name, zone_name):
    return {"Changes": [
        {"Action": "UPSERT", "ResourceRecordSet": {
            "Name": f"{name}-{part}.{zone_name}", "Type": "A", "TTL": 60,
            "ResourceRecords": [{"Value": "127.0.0.2"}]}}
        for part in ("a", "b")]}


class RecordSetKillTest(ServerTestCase):

    def listed(self, zone_id):
        route53 = self.server.client("route53")
        names = set()
        for page in route53.get_paginator("list_resource_record_sets").paginate(
                HostedZoneId=zone_id):
            names.update(record["Name"] for record in page["ResourceRecordSets"]
                         if record["Type"] == "A")
        return names

    def test_acknowledged_batches_survive_whole(self):
        route53 = self.server.client("route53")
        zones = []
        for number in range(2):
            name = f"kill{number}.test."
            created = route53.create_hosted_zone(Name=name, CallerReference=f"kill-{number}")
            zones.append((created["HostedZone"]["Id"], name))

        def write(client, name):
            writer = int(name[1:].split("-")[0])
            zone_id, zone_name = zones[writer % 2]
            client.change_resource_record_sets(HostedZoneId=zone_id,
                                               ChangeBatch=batch(name, zone_name))
            return writer % 2

        acknowledged = kill_during_writes(self.server, "route53", write, writers=WRITERS,
                                          per_writer=40, kill_after=120)
        for number, (zone_id, zone_name) in enumerate(zones):
            listed = self.listed(zone_id)
            expected = {f"{name}-{part}.{zone_name}" for name, zone in acknowledged.items()
                        if zone == number for part in ("a", "b")}
            self.assertEqual(expected - listed, set())
            for record in listed:
                stem = record.split(".")[0].rsplit("-", 1)[0]
                self.assertEqual({f"{stem}-a.{zone_name}", f"{stem}-b.{zone_name}"} - listed,
                                 set(), record)


if __name__ == "__main__":
    unittest.main()
