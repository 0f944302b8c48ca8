// A feed's own JetStream consumer: made for one reader, deleted when the
// feed stops.
#include "feed_loops.h"

namespace qv::brokers::nats {

namespace {

// A reader's consumer: filtered to the subject from the start point, in
// memory, one replica; it never acknowledges, nothing is delivered twice,
// and the server forgets it `idle_seconds` after the last pull. Answers its
// info, for the caller to destroy, or the client's description of a failure.
Result<jsConsumerInfo*, std::string> add_reader(jsCtx* js, const std::string& stream, const char* name,
                                                const std::string& subject, const StartPoint& start,
                                                std::int64_t idle_seconds) {
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.Name = name;
  cc.FilterSubject = subject.c_str();
  switch (start.policy) {
    case StartPoint::Policy::New: cc.DeliverPolicy = js_DeliverNew; break;
    case StartPoint::Policy::All: cc.DeliverPolicy = js_DeliverAll; break;
    case StartPoint::Policy::ByStartSequence:
      cc.DeliverPolicy = js_DeliverByStartSequence;
      cc.OptStartSeq = start.sequence;
      break;
  }
  cc.AckPolicy = js_AckNone;
  cc.MaxDeliver = 1;
  cc.MemoryStorage = true;
  cc.Replicas = 1;
  cc.InactiveThreshold = idle_seconds * 1000 * 1000 * 1000;
  jsOptions o = api_options(kApiWaitMs);
  jsConsumerInfo* ci = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  natsStatus s = js_AddConsumer(&ci, js, stream.c_str(), &cc, &o, &jerr);
  if (s != NATS_OK) return err(describe_failure(s));
  return ci;
}

}  // namespace

Result<void, std::string> create_consumer(jsCtx* js, const std::string& stream, const std::string& name,
                                          const std::string& subject, const StartPoint& start) {
  auto ci = add_reader(js, stream, name.c_str(), subject, start, 30);
  if (!ci.ok()) return err(std::move(ci.error()));
  if (ci.value()) jsConsumerInfo_Destroy(ci.value());
  return {};
}

Result<std::uint64_t, std::string> pending_from(jsCtx* js, const std::string& stream, const std::string& subject,
                                                std::uint64_t from) {
  // Unnamed, and should its deletion be lost, forgotten by the server soon.
  auto ci = add_reader(js, stream, nullptr, subject, StartPoint{StartPoint::Policy::ByStartSequence, from}, 5);
  if (!ci.ok()) return err(std::move(ci.error()));
  jsConsumerInfo* info = ci.value();
  std::uint64_t pending = info ? info->NumPending : 0;
  if (info && info->Name) (void)delete_consumer(js, stream, info->Name);
  if (info) jsConsumerInfo_Destroy(info);
  return pending;
}

bool delete_consumer(jsCtx* js, const std::string& stream, const std::string& name) {
  jsOptions o = api_options(kShortWaitMs);
  jsErrCode jerr = static_cast<jsErrCode>(0);
  return js_DeleteConsumer(js, stream.c_str(), name.c_str(), &o, &jerr) == NATS_OK;
}

}  // namespace qv::brokers::nats
