// The schema comparison tab: the right side chosen in the tab when the key
// does not name it, the sides bar with its counts, the list of differences,
// and the script pane that builds and copies the script.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useAtomValue } from "jotai";
import type { CompareScript, Difference, SessionInfo } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { currentLanguage, formatCount, useT } from "../../core/i18n/index";
import { sessionsAtom } from "../../core/state/store";
import { Button, Chip, Select, SqlPreview, type Tone } from "../../ui/blocks";
import { FoldRow } from "../../ui/fold";
import { useLines } from "../../ui/lines";
import { useReadAgain, useWork, putOnClipboard } from "../state";
import {
  compareCounts,
  differenceName,
  differenceSign,
  differenceText,
  differenceWhat,
  notInScript,
  parseCompareKey,
  scriptText,
  sidePath,
  type CompareSide,
} from "../state/tabs";
import "../../styles/compare.css";

/** What one comparison tab holds while it is open. */
interface TabState {
  right?: CompareSide;
  answer?: Difference[];
  reading: boolean;
  error?: string;
  /** Names the read in flight; an answer under another token is dropped. */
  token: number;
  script?: CompareScript;
  scriptError?: string;
  composing: boolean;
  scriptToken: number;
}

const tabs = new Map<string, TabState>();
const listeners = new Set<() => void>();
let version = 0;
const changed = () => (version++, listeners.forEach((f) => f()));
const stateOf = (id: string): TabState =>
  tabs.get(id) ?? { reading: false, token: 0, composing: false, scriptToken: 0 };
const patch = (id: string, p: Partial<TabState>) => (tabs.set(id, { ...stateOf(id), ...p }), changed());
let tokens = 0;

/** Drops what a comparison tab kept; an answer still on its way then finds no tab and is dropped. */
export function forgetCompareTab(id: string): void {
  if (tabs.delete(id)) changed();
}

function useTab(id: string): TabState {
  useSyncExternalStore(
    (f) => (listeners.add(f), () => void listeners.delete(f)),
    () => version,
  );
  return stateOf(id);
}

async function readBoth(id: string, left: CompareSide, right: CompareSide): Promise<void> {
  const token = ++tokens;
  patch(id, {
    right,
    reading: true,
    error: undefined,
    answer: undefined,
    script: undefined,
    scriptError: undefined,
    token,
  });
  const r = await commands.compareSchemas({
    leftSession: left.sessionId,
    leftPath: left.path,
    rightSession: right.sessionId,
    rightPath: right.path,
  });
  if (!tabs.has(id) || stateOf(id).token !== token) return;
  patch(
    id,
    r.ok
      ? { reading: false, answer: Array.isArray(r.value) ? r.value : [] }
      : { reading: false, error: r.error.message },
  );
}

async function buildScript(id: string, left: CompareSide, right: CompareSide): Promise<void> {
  const scriptToken = ++tokens;
  patch(id, { composing: true, scriptError: undefined, scriptToken });
  const r = await commands.compareScript({
    leftSession: left.sessionId,
    leftPath: left.path,
    rightSession: right.sessionId,
    rightPath: right.path,
  });
  if (!tabs.has(id) || stateOf(id).scriptToken !== scriptToken) return;
  patch(id, r.ok ? { composing: false, script: r.value } : { composing: false, scriptError: r.error.message });
}

// Schema paths of a session's outline, read once per session while the page
// lives; a refused read is not kept, so choosing the connection again asks again.
type Paths = { list: string[][] } | { error: string };
const outlines = new Map<string, Promise<Paths>>();
function schemaPaths(sessionId: string): Promise<Paths> {
  let p = outlines.get(sessionId);
  if (!p) {
    p = commands.schemaOutline({ sessionId, warm: null }).then((r) => {
      if (!r.ok) {
        outlines.delete(sessionId);
        return { error: r.error.message };
      }
      return { list: r.value.schemas.flatMap((s) => s.paths) };
    });
    outlines.set(sessionId, p);
  }
  return p;
}

/** Asks for the right side: a connection among the open sessions, then one of its schemas. */
function Chooser({ left, onChosen }: { left: CompareSide; onChosen: (s: CompareSide) => void }) {
  const t = useT();
  const sessions = useAtomValue(sessionsAtom);
  const ordered = [
    ...sessions.filter((s) => s.id === left.sessionId),
    ...sessions.filter((s) => s.id !== left.sessionId),
  ];
  const [session, setSession] = useState(left.sessionId);
  const [paths, setPaths] = useState<string[][]>([]);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const [schema, setSchema] = useState("");
  useEffect(() => {
    let live = true;
    (setPaths([]), setFailure(undefined));
    setSchema("");
    void schemaPaths(session).then((p) => live && ("list" in p ? setPaths(p.list) : setFailure(p.error)));
    return () => void (live = false);
  }, [session]);
  const key = (p: string[]) => p.join("\u0000");
  const chosen = paths.find((p) => key(p) === schema);
  return (
    <div className="quorvantel-compare-choose">
      <p>{t("compare.choose")}</p>
      <label>
        <span>{t("compare.connection")}</span>
        <Select
          label={t("compare.connection")}
          value={session}
          onChange={(v) => setSession(v)}
          options={ordered.map((s) => ({ value: s.id, label: s.connectionName }))}
        />
      </label>
      {failure !== undefined && (
        <p role="alert" className="quorvantel-advice is-bad">
          {t("compare.schemasUnread", { reason: failure })}
        </p>
      )}
      <label>
        <span>{t("compare.schema")}</span>
        <Select
          label={t("compare.schema")}
          value={schema}
          onChange={(v) => setSchema(v)}
          options={paths.map((p) => ({ value: key(p), label: p.join(".") }))}
        />
      </label>
      <Button
        look="primary"
        disabled={!chosen}
        onClick={() => chosen && onChosen({ sessionId: session, path: chosen })}
      >
        {t("compare.go")}
      </Button>
    </div>
  );
}

function SidesBar({
  left,
  right,
  answer,
  sessions,
}: {
  left: CompareSide;
  right: CompareSide;
  answer?: Difference[];
  sessions: SessionInfo[];
}) {
  const t = useT();
  const named = (s: CompareSide) =>
    `${sidePath(s)} @ ${sessions.find((x) => x.id === s.sessionId)?.connectionName ?? t("compare.gone")}`;
  const n = answer ? compareCounts(answer) : undefined;
  return (
    <div className="quorvantel-compare-sides" aria-label={t("compare.sides")}>
      <span className="quorvantel-compare-pair" title={`${named(left)} → ${named(right)}`}>
        <span className="quorvantel-compare-side">{named(left)}</span>
        <span aria-hidden> → </span>
        <span className="quorvantel-compare-side">{named(right)}</span>
      </span>
      {n && n.left > 0 && <Count tone="bad" sign="−" count={n.left} words={t("compare.onlyHere", { count: n.left })} />}
      {n && n.right > 0 && (
        <Count tone="good" sign="+" count={n.right} words={t("compare.onlyThere", { count: n.right })} />
      )}
      {n && n.both > 0 && (
        <Count tone="warning" sign="≠" count={n.both} words={t("compare.differ", { count: n.both })} />
      )}
    </div>
  );
}

/**
 * A count of the sides bar: its words, or in a tab too narrow for them the
 * list's sign and the number, the words then its hint and what a reader of
 * the screen hears.
 */
function Count({ tone, sign, count, words }: { tone: Tone; sign: string; count: number; words: string }) {
  return (
    <Chip tone={tone} title={words}>
      <span className="quorvantel-compare-count-words">{words}</span>
      <span className="quorvantel-compare-count-sign" aria-hidden>
        {sign} {formatCount(count, currentLanguage())}
      </span>
    </Chip>
  );
}

function ScriptPane({ id, left, right, s }: { id: string; left: CompareSide; right: CompareSide; s: TabState }) {
  const t = useT();
  const w = useWork();
  const text = s.script ? scriptText(s.script, t) : undefined;
  const others = s.script ? notInScript(s.script, t) : [];
  // Before a script is built (or refused) the pane has nothing under its head.
  const empty = !s.script && s.scriptError === undefined;
  return (
    <aside className={`quorvantel-compare-script${empty ? " is-empty" : ""}`} aria-label={t("compare.script.title")}>
      <header className="quorvantel-panel-head">
        <FoldRow
          more={t("compare.script.more")}
          items={[
            { key: "title", node: <h3>{t("compare.script.title")}</h3> },
            {
              key: "build",
              fold: 2,
              node: (
                <Button small look="primary" disabled={s.composing} onClick={() => void buildScript(id, left, right)}>
                  {s.composing ? t("compare.script.building") : t("compare.script.build")}
                </Button>
              ),
            },
            {
              key: "copy",
              fold: 1,
              node: text !== undefined && s.script!.statements.length > 0 && (
                <Button small onClick={() => putOnClipboard(w, text)}>
                  {t("compare.script.copy")}
                </Button>
              ),
            },
          ]}
        />
      </header>
      <div className="quorvantel-panel-body">
        {s.scriptError !== undefined && (
          <p role="alert" className="quorvantel-advice is-bad">
            {s.scriptError}
          </p>
        )}
        {s.script &&
          (text !== undefined ? (
            <SqlPreview sql={text} />
          ) : (
            <p className="quorvantel-advice">{t("compare.script.nothing")}</p>
          ))}
        {others.length > 0 && (
          <>
            <h4>{t("compare.script.notIn")}</h4>
            <ul className="quorvantel-compare-unwritable">
              {others.map((o, i) => (
                <li key={i}>{o}</li>
              ))}
            </ul>
          </>
        )}
      </div>
    </aside>
  );
}

/** A column's head, shortened like its cells. */
const Head = ({ text }: { text: string }) => <th title={text}>{text}</th>;

/** A cell of the list, shortened to its column with its whole text as the hint. */
const Cell = ({ text, className }: { text: string; className?: string }) => (
  <td className={className} title={text}>
    {text}
  </td>
);

/**
 * The note under the list: in a tab too narrow for the script pane at its
 * side, one line that reads whole when asked, and whole in its hint meanwhile.
 */
function CompareFoot() {
  const t = useT();
  const foot = useLines<HTMLDivElement>();
  return (
    <div
      ref={foot.box}
      className={`quorvantel-panel-foot quorvantel-compare-foot${foot.whole ? " is-whole" : ""}`}
      data-lines
    >
      <p className="quorvantel-advice" data-line title={foot.cut ? t("compare.foot") : undefined}>
        {t("compare.foot")}
      </p>
      {foot.toggle}
    </div>
  );
}

/** A schema comparison tab. */
export function ComparePanel({ id }: { id: string }) {
  const t = useT();
  const sessions = useAtomValue(sessionsAtom);
  const target = parseCompareKey(id);
  const s = useTab(id);
  const right = target?.right ?? s.right;
  const left = target?.left;
  // A tab opened with both sides reads at once; one opened with the left side
  // only reads once the right side is chosen.
  useEffect(() => {
    if (left && right && !s.answer && !s.reading && s.error === undefined) void readBoth(id, left, right);
  }, [id, right === undefined]);
  useReadAgain(id, left && right && !s.reading ? () => void readBoth(id, left, right) : undefined);
  if (!left)
    return (
      <section className="quorvantel-compare">
        <p className="quorvantel-empty">{t("compare.noSchema")}</p>
      </section>
    );
  if (!right)
    return (
      <section className="quorvantel-compare">
        <Chooser left={left} onChosen={(r) => void readBoth(id, left, r)} />
      </section>
    );
  let body: React.ReactNode;
  if (s.error !== undefined)
    body = (
      <p role="alert" className="quorvantel-advice is-bad">
        {s.error}
      </p>
    );
  else if (s.reading || !s.answer)
    body = (
      <p className="quorvantel-advice" role="status">
        {t("compare.reading")}
      </p>
    );
  else if (s.answer.length === 0) body = <p className="quorvantel-advice">{t("compare.same")}</p>;
  else
    body = (
      <table className="quorvantel-compare-table" aria-label={t("compare.list")}>
        <colgroup>
          <col style={{ width: 34 }} />
          <col />
          <col />
          <col />
        </colgroup>
        <thead>
          <tr>
            <th aria-label={t("compare.col.sign")} />
            <Head text={t("compare.col.what")} />
            <Head text={t("compare.col.name")} />
            <Head text={t("compare.col.difference")} />
          </tr>
        </thead>
        <tbody>
          {s.answer.map((d, i) => (
            <tr
              key={i}
              className={`is-${differenceSign(d) === "−" ? "left" : differenceSign(d) === "+" ? "right" : "both"}`}
            >
              <td className="quorvantel-compare-sign">{differenceSign(d)}</td>
              <Cell text={t(`compare.what.${differenceWhat(d)}`)} />
              <Cell className="quorvantel-compare-name" text={differenceName(d)} />
              <Cell text={differenceText(d, t)} />
            </tr>
          ))}
        </tbody>
      </table>
    );
  return (
    <section className="quorvantel-compare" aria-label={t("compare.head")}>
      <header className="quorvantel-panel-head">
        <FoldRow
          more={t("compare.more")}
          items={[
            { key: "title", node: <h2>{t("compare.head")}</h2> },
            {
              key: "note",
              fold: 1,
              min: "3em",
              ask: 16,
              node: (
                <span className="quorvantel-advice is-line" title={t("compare.note")} data-fold-text>
                  {t("compare.note")}
                </span>
              ),
            },
            {
              key: "again",
              fold: 2,
              node: s.error === undefined && s.answer && (
                <Button small onClick={() => void readBoth(id, left, right)}>
                  {t("compare.again")}
                </Button>
              ),
            },
          ]}
        />
      </header>
      <SidesBar left={left} right={right} answer={s.answer} sessions={sessions} />
      <div className="quorvantel-compare-main">
        <div className="quorvantel-compare-list">
          <div className="quorvantel-panel-body">{body}</div>
          <CompareFoot />
        </div>
        {s.error === undefined && s.answer && <ScriptPane id={id} left={left} right={right} s={s} />}
      </div>
    </section>
  );
}
