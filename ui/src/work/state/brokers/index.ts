// The feeds of broker topics: the console's broker lines and the topic tabs'
// buffers.
export { type FeedTab, FeedTabs } from "./feed-tabs";
export {
  bodyTokens,
  feedCapacity,
  feedNotes,
  lineVerb,
  listMove,
  openFeedCount,
  positionCell,
  positionHeader,
  positionWords,
  stampText,
  topicTabId,
} from "./feeds";
