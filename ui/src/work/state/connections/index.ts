// The way from a connection request to a session, with the questions asked
// on the way.
export { type Connector, type ConnectState, makeConnector } from "./connect";
