// An AMQP field value written as text, the form a message header is shown in.
#pragma once

#include <string>

struct amqp_field_value_t_;

namespace qv::brokers::rabbit {

std::string field_text(const amqp_field_value_t_& value);

}  // namespace qv::brokers::rabbit
