// Message brokers: the brokers window and the topic tabs.
export { BrokersPage } from "./brokers-window";
export { TopicPanel } from "./topic-view";
