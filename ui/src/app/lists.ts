// The page's readings of the connections and the sessions, asked again when
// the program says either changed and when the socket opens again.
import { commands } from "../core/ipc";
import { connectionsAtom, sessionsAtom, type PageStore } from "../core/state/store";
import { latestAsk } from "../ui/latest";

type Lists = { connections: () => void; sessions: () => void };
const listReaders = new WeakMap<PageStore, Lists>();

/**
 * Reads the connections and the sessions again into the page's store. Two
 * changes close together ask twice, and the answers may come the other way
 * round: only the latest reading of each list is kept.
 */
export function listReader(store: PageStore): Lists {
  let reader = listReaders.get(store);
  if (!reader) {
    const connections = latestAsk();
    const sessions = latestAsk();
    reader = {
      connections() {
        const latest = connections.begin();
        void commands.listConnections().then((r) => latest() && r.ok && store.set(connectionsAtom, r.value));
      },
      sessions() {
        const latest = sessions.begin();
        void commands.listSessions().then((r) => latest() && r.ok && store.set(sessionsAtom, r.value));
      },
    };
    listReaders.set(store, reader);
  }
  return reader;
}
