#include "qv/core/capabilities.h"

namespace qv {

std::optional<std::string_view> duty_refusal(Duty d) {
  switch (d) {
    case Duty::Load: return "this driver cannot put rows into a table";
    case Duty::Diagram: return "this driver declares no relationships between tables";
    case Duty::Snapshot: return "this driver reads no schema as a snapshot";
    case Duty::Usages: return "this driver records nothing about what depends on an object";
    case Duty::Sessions: return "this driver reports nothing about who else is connected";
    case Duty::Ddl: return "this driver cannot change the structure of a table";
    case Duty::CancelSession: return "this driver cannot stop the statement another session is running";
    case Duty::EndSession: return "this driver cannot close somebody else's connection";
    default: return std::nullopt;
  }
}

std::optional<AppError> require_duty(const Capabilities& caps, Duty d, std::string_view fallback) {
  if (caps.has(d)) return std::nullopt;
  auto words = duty_refusal(d);
  return AppError::refused(std::string(words ? *words : fallback));
}

}  // namespace qv
