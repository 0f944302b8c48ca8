// Opening and closing broker clients from the main window: the chosen broker,
// the open list and the last broker error, with a count of closes per broker
// so that an open overtaken by a close does not bring the client back.
import { type Commands } from "../ipc";
import { brokerErrorAtom, chosenBrokerAtom, openBrokersAtom, storedBrokersAtom, type PageStore } from "./store";

export function makeBrokerKeeper(store: PageStore, commands: Commands) {
  const closes = new Map<string, number>();
  return {
    async open(connectionId: string): Promise<void> {
      store.set(chosenBrokerAtom, connectionId);
      store.set(brokerErrorAtom, undefined);
      const seen = closes.get(connectionId) ?? 0;
      const r = await commands.openBroker({ connectionId });
      if (!r.ok) {
        if (store.get(chosenBrokerAtom) === connectionId) store.set(brokerErrorAtom, r.error.message);
        return;
      }
      if ((closes.get(connectionId) ?? 0) !== seen) return;
      store.set(openBrokersAtom, [
        ...store.get(openBrokersAtom).filter((b) => b.connectionId !== connectionId),
        r.value,
      ]);
    },
    async close(connectionId: string): Promise<void> {
      const r = await commands.closeBroker({ connectionId });
      if (!r.ok) return void store.set(brokerErrorAtom, r.error.message);
      closes.set(connectionId, (closes.get(connectionId) ?? 0) + 1);
      store.set(
        openBrokersAtom,
        store.get(openBrokersAtom).filter((b) => b.connectionId !== connectionId),
      );
      if (store.get(chosenBrokerAtom) === connectionId) store.set(chosenBrokerAtom, undefined);
    },
    /** Reads the stored brokers; the shared list is replaced only when the answer differs. */
    async readList(): Promise<void> {
      const r = await commands.listBrokers();
      if (!r.ok || !Array.isArray(r.value)) return;
      if (JSON.stringify(r.value) !== JSON.stringify(store.get(storedBrokersAtom)))
        store.set(storedBrokersAtom, r.value);
    },
  };
}
export type BrokerKeeper = ReturnType<typeof makeBrokerKeeper>;

const keepers = new WeakMap<PageStore, BrokerKeeper>();
/** The one keeper of a page's store, so that every view counts the same closes. */
export function brokerKeeperOf(store: PageStore, commands: Commands): BrokerKeeper {
  let k = keepers.get(store);
  if (!k) keepers.set(store, (k = makeBrokerKeeper(store, commands)));
  return k;
}
