// Message brokers: the brokers window, the console's broker lines and the
// feeds of the topic tabs.
export { BrokersPage } from "./brokers-window";
export { FeedTabs } from "./feed-tabs";
export { feedCapacity, lineVerb, openFeedCount, topicTabId } from "./feeds";
export { TopicPanel } from "./topic-view";
