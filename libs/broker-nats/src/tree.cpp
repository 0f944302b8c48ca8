// The tree of a NATS connection: JetStream's streams and the subjects their
// configurations capture. Core NATS keeps nothing to draw.
#include <algorithm>

#include "connection.h"
#include "messages.h"
#include "qv/brokers/messages.h"
#include "qv/runtime/task.h"

namespace qv::brokers::nats {

namespace {

std::string retention_word(jsRetentionPolicy p) {
  switch (p) {
    case js_InterestPolicy: return "interest";
    case js_WorkQueuePolicy: return "workqueue";
    default: return "limits";
  }
}

Result<std::vector<TreeNode>, AppError> list_streams(jsCtx* js) {
  jsOptions o = api_options(kApiWaitMs);
  jsStreamInfoList* list = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  natsStatus s = js_Streams(&list, js, &o, &jerr);
  std::vector<TreeNode> nodes;
  // No stream at all is an answer, not a failure.
  if (s == NATS_NOT_FOUND) return nodes;
  if (s != NATS_OK) return err(AppError::connection(describe_failure(s), true));
  for (int i = 0; list && i < list->Count; ++i) {
    const jsStreamConfig* c = list->List[i]->Config;
    if (!c || !c->Name) continue;
    TreeNode n;
    n.path.value = {c->Name};
    n.kind = NodeKind::Stream;
    n.name = c->Name;
    n.has_children = c->SubjectsLen > 0;
    n.detail = retention_word(c->Retention);
    nodes.push_back(std::move(n));
  }
  if (list) jsStreamInfoList_Destroy(list);
  std::stable_sort(nodes.begin(), nodes.end(), [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
  return nodes;
}

Result<std::vector<TreeNode>, AppError> list_subjects(jsCtx* js, const std::string& stream) {
  jsOptions o = api_options(kApiWaitMs);
  jsStreamInfo* si = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  natsStatus s = js_GetStreamInfo(&si, js, stream.c_str(), &o, &jerr);
  if (s != NATS_OK) return err(AppError::connection(describe_failure(s), true));
  std::vector<TreeNode> nodes;
  for (int i = 0; si->Config && i < si->Config->SubjectsLen; ++i) {
    TreeNode n;
    n.path.value = {stream, si->Config->Subjects[i]};
    n.kind = NodeKind::Subject;
    n.name = si->Config->Subjects[i];
    nodes.push_back(std::move(n));
  }
  jsStreamInfo_Destroy(si);
  return nodes;
}

}  // namespace

Answer<std::vector<TreeNode>> NatsConnection::children(ObjectPath path) {
  if (closed_.load()) co_return err(AppError::internal(std::string(kClosedText)));
  if (path.value.size() >= 2 || (path.value.size() == 1 && path.value[0].empty()))
    co_return err(AppError::internal(std::string(text::kTreeIsTwoLevels)));
  if (!client_->js) co_return err(AppError::internal(std::string(text::kNoJetStreamTree)));
  auto job = [client = client_, path = std::move(path)]() -> Result<std::vector<TreeNode>, AppError> {
    if (path.value.empty()) return list_streams(client->js);
    return list_subjects(client->js, path.value[0]);
  };
  auto done = co_await rt::run_blocking(rt_, std::move(job));
  if (!done.ok()) co_return err(lost_blocking_job(done.error()));
  co_return std::move(done.value());
}

}  // namespace qv::brokers::nats
