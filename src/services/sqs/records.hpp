// The SQS records (models/sqs/) under the names the service's code uses: the queue, message and
// task values, the State of all of them, their JSON forms and the queue addresses. Declarations
// only; nothing here holds state.
#pragma once

#include "models/sqs/address.hpp"
#include "models/sqs/backlog.hpp"
#include "models/sqs/records.hpp"

namespace quoravin::services::sqs {

using models::sqs::Backlog;
using models::sqs::BacklogPtr;
using models::sqs::ContentPtr;
using models::sqs::ContentTexts;
using models::sqs::Message;
using models::sqs::MessageContent;
using models::sqs::MessagePtr;
using models::sqs::MoveTask;
using models::sqs::Queue;
using models::sqs::QueueAddress;
using models::sqs::QueuePtr;
using models::sqs::SnapshotError;
using models::sqs::State;
using models::sqs::TaskPtr;
using models::sqs::Texts;

using models::sqs::address_of;
using models::sqs::append_dump;
using models::sqs::append_dump_text;
using models::sqs::append_json;
using models::sqs::document_bytes;
using models::sqs::json_bytes;
using models::sqs::message_from_json;
using models::sqs::meta_json;
using models::sqs::numeric_bounds;
using models::sqs::path_address;
using models::sqs::queue_from_json;
using models::sqs::queue_url;
using models::sqs::render_texts;
using models::sqs::seal;
using models::sqs::state_from_json;
using models::sqs::task_from_json;
using models::sqs::to_json;
using models::sqs::url_base;

}  // namespace quoravin::services::sqs
