#include "qv/broker-nats/subject.h"

#include "messages.h"

namespace qv::brokers::nats {

std::optional<AppError> subject_refusal(const ObjectPath& path) {
  if (path.value.size() != 1) return AppError::internal(std::string(text::kSubjectIsOneName));
  const std::string& subject = path.value.front();
  if (subject.empty()) return AppError::internal(std::string(text::kEmptySubject));
  // The protocol's SUB line is split at white space.
  if (subject.find_first_of(" \t\n\f\r") != std::string::npos)
    return AppError::internal(std::string(text::kSpaceInSubject));
  if (subject.front() == '.' || subject.back() == '.' || subject.find("..") != std::string::npos)
    return AppError::internal(std::string(text::kGapInSubject));
  return std::nullopt;
}

}  // namespace qv::brokers::nats
