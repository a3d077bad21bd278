#!/usr/bin/env bash
# Start-up to the first healthy answer with an empty data directory and with 100k S3 objects,
# 100k SQS messages, 5,000 IAM users, 100k secrets, 100k SSM parameters, 10k EFS file systems,
# 1,000 hosted zones, 10k SES identities, 1,000 requested certificates, 1,000 S3 Files file
# systems, 100k S3 Tables namespaces and 100k S3 Vectors vectors stored, side by side (see
# bench/startup.py):
#
#   [QUORAVIN_COMPARE=other/quoravin] bench/startup.sh [starts per row]
exec "$(dirname "$0")/python_tool.sh" startup "$@"
