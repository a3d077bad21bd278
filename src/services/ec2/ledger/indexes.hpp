// How one record enters and leaves the indexes of its region's state. Called by the editor
// only, under the ledger's exclusive lock; removing a record takes out exactly what adding the
// same record put in, and `reindex` from one version of a record to another leaves the indexes as
// removing the first and adding the second would (in time proportional to what changed, for the
// association lists of ACLs and route tables).
#pragma once

#include <string>

#include "services/ec2/ledger/state.hpp"

namespace quoravin::services::ec2::ledger {

void add_to_indexes(Indexes& indexes, const std::string& key, const Vpc& record);
void add_to_indexes(Indexes& indexes, const std::string& key, const Subnet& record);
void add_to_indexes(Indexes& indexes, const std::string& key, const SecurityGroup& record);
void add_to_indexes(Indexes& indexes, const std::string& key, const NetworkAcl& record);
void add_to_indexes(Indexes& indexes, const std::string& key, const InternetGateway& record);
void add_to_indexes(Indexes& indexes, const std::string& key, const RouteTable& record);
void add_to_indexes(Indexes& indexes, const std::string& key, const Instance& record);
void add_to_indexes(Indexes& indexes, const std::string& key, const KeyPair& record);

void remove_from_indexes(Indexes& indexes, const std::string& key, const Vpc& record);
void remove_from_indexes(Indexes& indexes, const std::string& key, const Subnet& record);
void remove_from_indexes(Indexes& indexes, const std::string& key, const SecurityGroup& record);
void remove_from_indexes(Indexes& indexes, const std::string& key, const NetworkAcl& record);
void remove_from_indexes(Indexes& indexes, const std::string& key, const InternetGateway& record);
void remove_from_indexes(Indexes& indexes, const std::string& key, const RouteTable& record);
void remove_from_indexes(Indexes& indexes, const std::string& key, const Instance& record);
void remove_from_indexes(Indexes& indexes, const std::string& key, const KeyPair& record);

void reindex(Indexes& indexes, const std::string& key, const Vpc* before, const Vpc* after);
void reindex(Indexes& indexes, const std::string& key, const Subnet* before, const Subnet* after);
void reindex(Indexes& indexes, const std::string& key, const SecurityGroup* before,
             const SecurityGroup* after);
void reindex(Indexes& indexes, const std::string& key, const NetworkAcl* before,
             const NetworkAcl* after);
void reindex(Indexes& indexes, const std::string& key, const InternetGateway* before,
             const InternetGateway* after);
void reindex(Indexes& indexes, const std::string& key, const RouteTable* before,
             const RouteTable* after);
void reindex(Indexes& indexes, const std::string& key, const Instance* before,
             const Instance* after);
void reindex(Indexes& indexes, const std::string& key, const KeyPair* before, const KeyPair* after);

}  // namespace quoravin::services::ec2::ledger
