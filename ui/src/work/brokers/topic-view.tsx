// A feed tab: the life of its feed, how many messages it holds and has
// dropped, how far it is behind, the notes of its stop, the message list and
// the pane that reads one message, its body always drawn as text.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useAtomValue } from "jotai";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { FeedMessage } from "../../bindings/types";
import { tCount, useT } from "../../core/i18n/index";
import { openBrokersAtom } from "../../core/state/store";
import { useWork } from "../state";
import { parseTopicId } from "../state/tabs";
import {
  bodyTokens,
  feedNotes,
  listMove,
  positionCell,
  positionHeader,
  positionWords,
  stampText,
} from "../state/brokers";
import type { FeedTab } from "../state/brokers";
import "../../styles/feed.css";

const ROW = 22;

/** Redraws whenever the feeds change. */
function useFeeds() {
  const w = useWork();
  useSyncExternalStore(
    (l) => w.feeds.subscribe(l),
    () => w.feeds.version,
  );
  return w.feeds;
}

export function TopicPanel({ id }: { id: string }) {
  const t = useT();
  const feeds = useFeeds();
  const tab = feeds.get(id);
  if (!parseTopicId(id) || !tab) return <p className="quorvantel-feed-none">{t("feed.noFeed")}</p>;
  return <FeedView tab={tab} />;
}

function FeedView({ tab }: { tab: FeedTab }) {
  const t = useT();
  const brokers = useAtomValue(openBrokersAtom);
  const drops = brokers.find((b) => b.connectionId === tab.connectionId)?.slowConsumerDrops ?? false;
  const [selected, setSelected] = useState<number | undefined>();
  const held = tab.buffer.size;
  const life = tab.life;
  // A selection follows its message while older ones are dropped; one that has gone clears.
  const picked = useRef<FeedMessage | undefined>(undefined);
  const at =
    selected === undefined
      ? undefined
      : tab.buffer.at(selected) === picked.current
        ? selected
        : tab.buffer.all().indexOf(picked.current!);
  const index = at !== undefined && at >= 0 ? at : undefined;
  const choose = (i: number | undefined) => {
    picked.current = i === undefined ? undefined : tab.buffer.at(i);
    setSelected(i);
  };
  const lifeKey = `feed.life.${life.status}`;
  return (
    <section className="quorvantel-feed" aria-label={t("feed.list")}>
      <header className="quorvantel-feed-head">
        <span className={`quorvantel-chip${life.status === "live" ? " is-good" : ""}`} data-life={life.status}>
          {t(lifeKey)}
        </span>
        <span>{tCount("feed.held", held)}</span>
        <span className="is-muted">{t("feed.kept", { kept: tab.buffer.capacity, dropped: tab.buffer.dropped })}</span>
        {tab.lag !== undefined && (
          <span className={`quorvantel-chip ${tab.lag === "0" ? "" : "is-warning"}`} data-lag={tab.lag}>
            {t("feed.behind", { behind: tab.lag })}
          </span>
        )}
      </header>
      {feedNotes(life, tab.line, held).map((n) => (
        <p
          key={n.key}
          className={n.tone === "alarm" ? "quorvantel-feed-note is-bad" : "quorvantel-feed-note"}
          role={n.tone === "alarm" ? "alert" : "note"}
        >
          {n.count !== undefined ? tCount(n.key, n.count) : t(n.key, n.params)}
        </p>
      ))}
      <div className="quorvantel-feed-body">
        <MessageList tab={tab} selected={index} onSelect={choose} />
        <MessagePane message={index === undefined ? undefined : tab.buffer.at(index)} drops={drops} />
      </div>
    </section>
  );
}

function MessageList({
  tab,
  selected,
  onSelect,
}: {
  tab: FeedTab;
  selected: number | undefined;
  onSelect: (i: number | undefined) => void;
}) {
  const t = useT();
  const lang = document.documentElement.lang || "en";
  const parent = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const count = tab.buffer.size;
  const v = useVirtualizer({ count, getScrollElement: () => parent.current, estimateSize: () => ROW, overscan: 8 });
  // Following the end: new messages scroll into view while the list sits at its end.
  useEffect(() => {
    if (follow.current && count > 0) v.scrollToIndex(count - 1, { align: "end" });
  }, [tab.buffer.version, count]);
  const listed = !(count === 0 && tab.life.status !== "ended");
  // A tab behind another one is not drawn, and the browser forgets its
  // scroll position meanwhile (it may even tell of a scroll to the top as
  // the box goes, which the virtualiser would take for the person's). So the
  // list keeps the place it was scrolled to while it was drawn, and shown
  // again goes back to the end while it follows, else to that place.
  const last = useRef(count);
  last.current = count;
  const drawn = useRef(false);
  const kept = useRef(0);
  useEffect(() => {
    const el = parent.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    drawn.current = el.clientHeight > 0;
    const seen = new ResizeObserver(() => {
      const now = el.clientHeight > 0;
      if (now && !drawn.current) {
        if (follow.current && last.current > 0) v.scrollToIndex(last.current - 1, { align: "end" });
        else el.scrollTop = kept.current;
      }
      drawn.current = now;
    });
    seen.observe(el);
    return () => seen.disconnect();
  }, [listed]);
  const first = tab.buffer.at(0);
  const page = Math.max(1, Math.floor((parent.current?.clientHeight ?? ROW) / ROW));
  if (!listed) return <p className="quorvantel-feed-empty">{t("feed.empty")}</p>;
  return (
    <div className="quorvantel-feed-list">
      <div className="quorvantel-feed-row is-head" role="row">
        <span role="columnheader">{t(positionHeader(first))}</span>
        <span role="columnheader">{t("feed.col.key")}</span>
        <span role="columnheader">{t("feed.col.stamped")}</span>
        <span role="columnheader">{t("feed.col.size")}</span>
      </div>
      <div
        ref={parent}
        className="quorvantel-feed-scroll"
        role="grid"
        aria-label={t("feed.list")}
        aria-rowcount={count}
        tabIndex={0}
        onScroll={(e) => {
          const el = e.currentTarget;
          // What the browser does to a box that is going or coming back is
          // not where the person scrolled to.
          if (!drawn.current || el.clientHeight === 0) return;
          kept.current = el.scrollTop;
          follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= ROW;
        }}
        onKeyDown={(e) => {
          const to = listMove(e.key, selected, count, page);
          if (to === undefined) return;
          e.preventDefault();
          onSelect(to);
          v.scrollToIndex(to);
        }}
      >
        <div style={{ height: v.getTotalSize(), position: "relative" }}>
          {v.getVirtualItems().map((it) => {
            const m = tab.buffer.at(it.index)!;
            const position = positionCell(m.position);
            const stamp = stampText(m.timestampMs, lang);
            return (
              <div
                key={it.key}
                role="row"
                aria-rowindex={it.index + 1}
                aria-selected={selected === it.index}
                className={`quorvantel-feed-row${selected === it.index ? " is-selected" : ""}`}
                style={{
                  position: "absolute",
                  top: 0,
                  left: 0,
                  right: 0,
                  height: ROW,
                  transform: `translateY(${it.start}px)`,
                }}
                onClick={() => onSelect(it.index)}
              >
                <span role="gridcell" className={position === undefined ? "is-muted" : undefined}>
                  {position ?? t("feed.noPosition")}
                </span>
                <span role="gridcell" className={m.key === null ? "is-muted" : undefined} title={m.key ?? undefined}>
                  {m.key ?? t("feed.noKey")}
                </span>
                <span role="gridcell" className={stamp === undefined ? "is-muted" : undefined}>
                  {stamp ?? t("feed.notStamped")}
                </span>
                <span role="gridcell">{m.body === null ? t("feed.deleted") : tCount("feed.bytes", m.bodyBytes)}</span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

export function MessagePane({ message: m, drops }: { message: FeedMessage | undefined; drops: boolean }) {
  const t = useT();
  const pos = m && positionWords(m.position);
  return (
    <aside className="quorvantel-feed-pane" aria-label={t("feed.paneLabel")}>
      {drops && <p className="quorvantel-feed-note">{t("feed.pane.drops")}</p>}
      {!m || !pos ? (
        <p className="is-muted">{t("feed.choose")}</p>
      ) : (
        <>
          <h3 className={m.key === null ? "is-muted" : undefined}>{m.key ?? t("feed.noKey")}</h3>
          <p className="quorvantel-feed-position">{t(pos.key, pos.params)}</p>
          <p className="quorvantel-feed-chips">
            {m.encoding.kind === "decoded" && (
              <span className="quorvantel-chip is-accent">
                {t("feed.pane.schema", { schemaId: m.encoding.schemaId })}
              </span>
            )}
            <span className="quorvantel-chip">{tCount("feed.pane.wire", m.bodyBytes)}</span>
            {m.bodyTruncated && <span className="quorvantel-chip is-warning">{t("feed.pane.shortened")}</span>}
          </p>
          {m.headers.length > 0 && (
            <dl className="quorvantel-feed-headers" aria-label={t("feed.pane.headers")}>
              {m.headers.map((h, i) => (
                <div key={i}>
                  <dt>{h.name}</dt>: <dd>{h.value}</dd>
                </div>
              ))}
            </dl>
          )}
          {m.encoding.kind === "undecoded" && (
            <p className="quorvantel-feed-note is-warning" role="note">
              {t(`feed.fault.${m.encoding.fault}`, { schemaId: m.encoding.schemaId })}
            </p>
          )}
          {m.body === null ? (
            <p className="quorvantel-feed-note">{t("feed.pane.tombstone")}</p>
          ) : m.body === "" ? (
            <p className="quorvantel-feed-note">{t("feed.pane.zero")}</p>
          ) : (
            <Body text={m.body} />
          )}
        </>
      )}
    </aside>
  );
}

/** A body as text: a JSON-looking one is split into coloured runs, each a text node of its own. */
function Body({ text }: { text: string }) {
  return (
    <pre className="quorvantel-feed-text">
      {bodyTokens(text).map((tok, i) =>
        tok.kind === "plain" ? (
          tok.text
        ) : (
          <span key={i} className={`is-${tok.kind}`}>
            {tok.text}
          </span>
        ),
      )}
    </pre>
  );
}
