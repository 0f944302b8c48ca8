// A feed's own JetStream consumer: made for one reader, deleted when the
// feed stops.
#include "feed_loops.h"

namespace qv::brokers::nats {

Result<void, std::string> create_consumer(jsCtx* js, const std::string& stream, const std::string& name,
                                          const std::string& subject, const StartPoint& start) {
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.Name = name.c_str();
  cc.FilterSubject = subject.c_str();
  switch (start.policy) {
    case StartPoint::Policy::New: cc.DeliverPolicy = js_DeliverNew; break;
    case StartPoint::Policy::All: cc.DeliverPolicy = js_DeliverAll; break;
    case StartPoint::Policy::ByStartSequence:
      cc.DeliverPolicy = js_DeliverByStartSequence;
      cc.OptStartSeq = start.sequence;
      break;
  }
  // What an ordered reader needs and nothing more: it never acknowledges,
  // nothing is delivered twice, and the server forgets it 30 s after the
  // last pull.
  cc.AckPolicy = js_AckNone;
  cc.MaxDeliver = 1;
  cc.MemoryStorage = true;
  cc.Replicas = 1;
  cc.InactiveThreshold = std::int64_t{30} * 1000 * 1000 * 1000;
  jsOptions o = api_options(kApiWaitMs);
  jsConsumerInfo* ci = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  natsStatus s = js_AddConsumer(&ci, js, stream.c_str(), &cc, &o, &jerr);
  if (s != NATS_OK) return err(describe_failure(s));
  if (ci) jsConsumerInfo_Destroy(ci);
  return {};
}

Result<std::uint64_t, std::string> pending_from(jsCtx* js, const std::string& stream, const std::string& subject,
                                                std::uint64_t from) {
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.FilterSubject = subject.c_str();
  cc.DeliverPolicy = js_DeliverByStartSequence;
  cc.OptStartSeq = from;
  cc.AckPolicy = js_AckNone;
  cc.MemoryStorage = true;
  cc.Replicas = 1;
  // Should its deletion be lost, the server forgets it on its own.
  cc.InactiveThreshold = std::int64_t{5} * 1000 * 1000 * 1000;
  jsOptions o = api_options(kApiWaitMs);
  jsConsumerInfo* ci = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  natsStatus s = js_AddConsumer(&ci, js, stream.c_str(), &cc, &o, &jerr);
  if (s != NATS_OK) return err(describe_failure(s));
  std::uint64_t pending = ci ? ci->NumPending : 0;
  if (ci && ci->Name) (void)delete_consumer(js, stream, ci->Name);
  if (ci) jsConsumerInfo_Destroy(ci);
  return pending;
}

bool delete_consumer(jsCtx* js, const std::string& stream, const std::string& name) {
  jsOptions o = api_options(kShortWaitMs);
  jsErrCode jerr = static_cast<jsErrCode>(0);
  return js_DeleteConsumer(js, stream.c_str(), name.c_str(), &o, &jerr) == NATS_OK;
}

}  // namespace qv::brokers::nats
