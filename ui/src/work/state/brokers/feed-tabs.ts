// The feeds of the open topic tabs: each tab subscribes to the feed its line
// describes, keeps the newest messages on its channel, polls how far it is
// behind while it is live, and unsubscribes a tail when it closes, even when
// the subscription answers after the tab has gone.
import type { Commands } from "../../../core/ipc";
import type { FeedChunk } from "../../../bindings/types";
import type { Channel } from "../../../bindings/commands";
import { endedBy, FeedBuffer, lifeAfter, lineVerb, OPENING, type FeedLife, type LineVerb } from "./feeds";

export interface FeedTab {
  id: string;
  connectionId: string;
  line: string;
  verb: LineVerb;
  life: FeedLife;
  buffer: FeedBuffer;
  /** How far the feed is behind, as decimal text, once known. */
  lag: string | undefined;
  subscriptionId: string | undefined;
  /** Counts the subscriptions of this tab; messages of an earlier one are dropped. */
  run: number;
  lagTimer: ReturnType<typeof setInterval> | undefined;
  lagAsking: boolean;
}

export interface FeedDeps {
  commands: Commands;
  channel: (cb: (chunk: FeedChunk) => void) => Channel<FeedChunk>;
  /** How many messages a new tab keeps. */
  capacity: () => number;
  every?: (f: () => void, ms: number) => ReturnType<typeof setInterval>;
  stop?: (timer: ReturnType<typeof setInterval>) => void;
}

export const LAG_EVERY_MS = 1000;

export class FeedTabs {
  private tabs = new Map<string, FeedTab>();
  private listeners = new Set<() => void>();
  version = 0;
  constructor(private deps: FeedDeps) {}

  subscribe(l: () => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  private bump() {
    this.version++;
    for (const l of this.listeners) l();
  }
  get(id: string): FeedTab | undefined {
    return this.tabs.get(id);
  }
  all(): FeedTab[] {
    return [...this.tabs.values()];
  }

  /** Opens a tab's feed; a tab whose feed has ended starts again, its messages kept. Answers whether a feed was started. */
  open(id: string, connectionId: string, line: string): boolean {
    const had = this.tabs.get(id);
    if (had && had.life.status !== "ended") return false;
    const tab: FeedTab = had ?? {
      id,
      connectionId,
      line,
      verb: lineVerb(line),
      life: OPENING,
      buffer: new FeedBuffer(this.deps.capacity()),
      lag: undefined,
      subscriptionId: undefined,
      run: 0,
      lagTimer: undefined,
      lagAsking: false,
    };
    this.tabs.set(id, tab);
    void this.start(tab);
    return true;
  }

  private async start(tab: FeedTab) {
    const run = ++tab.run;
    tab.life = OPENING;
    tab.lag = undefined;
    tab.subscriptionId = undefined;
    this.bump();
    const current = () => this.tabs.get(tab.id) === tab && tab.run === run;
    const onMessage = this.deps.channel((chunk) => {
      if (!current()) return;
      if (chunk.feed === "messages") tab.buffer.push(chunk.data.messages);
      else {
        tab.life = endedBy(chunk.data);
        this.stopLag(tab);
      }
      this.bump();
    });
    const r = await this.deps.commands.subscribeFeed({
      connectionId: tab.connectionId,
      command: tab.line,
      onMessage,
    });
    if (!r.ok) {
      if (current()) ((tab.life = { status: "ended", stop: "failed", error: r.error.message }), this.bump());
      return;
    }
    if (!current()) {
      // The tab went while the subscription was being made: a tail would run on with nobody reading it.
      if (tab.verb === "tail")
        void this.deps.commands.unsubscribeFeed({ connectionId: tab.connectionId, subscriptionId: r.value });
      return;
    }
    tab.subscriptionId = r.value;
    tab.life = lifeAfter(tab.life, { status: "live", stop: null, error: null });
    this.bump();
    if (tab.life.status === "live") this.startLag(tab, run);
  }

  private startLag(tab: FeedTab, run: number) {
    const every = this.deps.every ?? ((f, ms) => setInterval(f, ms));
    const ask = async () => {
      if (tab.lagAsking || tab.run !== run || !tab.subscriptionId) return;
      if (tab.life.status !== "live") return this.stopLag(tab);
      tab.lagAsking = true;
      const r = await this.deps.commands.feedLag({
        connectionId: tab.connectionId,
        subscriptionId: tab.subscriptionId,
      });
      tab.lagAsking = false;
      if (tab.run !== run || this.tabs.get(tab.id) !== tab) return;
      // No distance to draw, or no way to learn it: the polling stops for good.
      if (!r.ok || r.value === null) return this.stopLag(tab);
      if (tab.lag !== r.value) ((tab.lag = r.value), this.bump());
    };
    tab.lagTimer = every(() => void ask(), LAG_EVERY_MS);
    void ask();
  }
  private stopLag(tab: FeedTab) {
    if (tab.lagTimer !== undefined) (this.deps.stop ?? clearInterval)(tab.lagTimer);
    tab.lagTimer = undefined;
  }

  /** A tab closed: its life, messages and lag go, and a tail is unsubscribed (at once, or when its answer comes). */
  close(id: string): void {
    const tab = this.tabs.get(id);
    if (!tab) return;
    this.tabs.delete(id);
    this.stopLag(tab);
    if (tab.verb === "tail" && tab.subscriptionId && tab.life.status !== "ended") {
      void this.deps.commands.unsubscribeFeed({ connectionId: tab.connectionId, subscriptionId: tab.subscriptionId });
    }
    this.bump();
  }

  /** The ids of the tabs whose feed is live. */
  live(): Set<string> {
    return new Set(
      this.all()
        .filter((t) => t.life.status === "live")
        .map((t) => t.id),
    );
  }
}
