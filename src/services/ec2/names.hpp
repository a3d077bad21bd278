// The model types the EC2 components name, declared once in the service's namespace so that each
// component and its tests say only what is their own. Declarations only.
#pragma once

#include "models/ec2/catalog.hpp"
#include "models/ec2/cidr.hpp"
#include "models/ec2/console.hpp"
#include "models/ec2/events.hpp"
#include "models/ec2/firewall.hpp"
#include "models/ec2/instance.hpp"
#include "models/ec2/keys.hpp"
#include "models/ec2/network.hpp"
#include "models/ec2/record.hpp"
#include "models/ec2/sequence.hpp"
#include "models/tag.hpp"

namespace quoravin::services::ec2 {

using models::ec2::Sequence;
using models::ec2::catalog::AvailabilityZone;
using models::ec2::catalog::DescribeFilter;
using models::ec2::catalog::MachineImage;
using models::ec2::catalog::Page;
using models::ec2::catalog::PageRequest;
using models::ec2::catalog::Selection;
using models::ec2::catalog::TagDescription;
using models::ec2::cidr::Cidr;
using models::ec2::console::TerminalSize;
using models::ec2::events::InstanceEvent;
using models::ec2::events::InstanceEventStatus;
using models::ec2::events::InstanceEventStep;
using models::ec2::events::InstanceHistory;
using models::ec2::firewall::AclAssociation;
using models::ec2::firewall::AclEntry;
using models::ec2::firewall::GroupRule;
using models::ec2::firewall::NetworkAcl;
using models::ec2::firewall::NewAclEntry;
using models::ec2::firewall::NewSecurityGroup;
using models::ec2::firewall::Permission;
using models::ec2::firewall::SecurityGroup;
using models::ec2::instance::IamInstanceProfile;
using models::ec2::instance::Instance;
using models::ec2::instance::InstanceState;
using models::ec2::instance::LaunchRequest;
using models::ec2::instance::Reservation;
using models::ec2::instance::StateReason;
using models::ec2::keys::KeyKind;
using models::ec2::keys::KeyPair;
using models::ec2::network::InternetGateway;
using models::ec2::network::Route;
using models::ec2::network::RouteAssociation;
using models::ec2::network::RouteTable;
using models::ec2::network::Subnet;
using models::ec2::network::Vpc;
using models::ec2::record::InstanceRecord;
using models::ec2::record::RecordError;
using models::tag::Tag;

}  // namespace quoravin::services::ec2
