// How one record enters and leaves the indexes of its region's state. Called by the editor
// only, under the ledger's exclusive lock; removing a record takes out exactly what adding the
// same record put in.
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

}  // namespace quoravin::services::ec2::ledger
