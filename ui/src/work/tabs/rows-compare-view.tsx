// The row comparison tab: the other relation chosen in the tab, both read
// whole by the program and matched by the left relation's key, and the rows
// and cells that differ. Each tab's read lives in a map by tab id, so that
// closing the tab cancels the request in flight wherever the panel is drawn.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { useAtomValue } from "jotai";
import type { RowDifference } from "../../bindings/types";
import { CancelledError, commands } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n/index";
import { sessionsAtom } from "../../core/state/store";
import { BusyLine, Button, Chip, Select } from "../../ui/blocks";
import { pathKey, useRelationChoice } from "../tree";
import { StoppedWait, useReadAgain, useWatchStopped } from "../state";
import { parseRowsKey, rowCounts, rowLine, type RowLine, type RowsSide } from "./rows-compare";
import "../../styles/compare-rows.css";

// ---- each tab's read ----------------------------------------------------------

export interface TabRead {
  right?: RowsSide;
  answer?: RowDifference[];
  reading: boolean;
  failure?: string;
  /** Names the read in flight: an answer whose token is no longer the tab's is dropped. */
  token: number;
  /** The begun request of the read in flight, for cancelling it. */
  request?: string;
}

const reads = new Map<string, TabRead>();
const listeners = new Set<() => void>();
let version = 0;
const changed = () => {
  version += 1;
  for (const l of listeners) l();
};
const put = (id: string, r: TabRead) => (reads.set(id, r), changed());
const subscribe = (l: () => void) => (listeners.add(l), () => void listeners.delete(l));

/** Forgets a closed tab's read and cancels its request in flight. */
export function closeRowsTab(id: string) {
  const r = reads.get(id);
  if (!r) return;
  reads.delete(id);
  if (r.request) void commands.cancelQuery({ requestId: r.request });
  changed();
}

/**
 * Reads both sides for a tab; the answer lands only while the tab still
 * waits for this read. A cancelled read (the tab closed, or read again) is
 * told to `stopped` with its sessions and its request, whose server may
 * still run its statement.
 */
export async function compareRows(
  id: string,
  left: RowsSide,
  right: RowsSide,
  stopped?: (sessionId: string, requestId: string) => void,
) {
  const token = (reads.get(id)?.token ?? 0) + 1;
  put(id, { right, reading: true, token });
  const current = () => reads.get(id)?.token === token;
  const begun = await commands.beginQuery({ sessionId: left.sessionId });
  if (!begun.ok) {
    if (current()) put(id, { right, reading: false, token, failure: begun.error.message });
    return;
  }
  // The tab was closed or read again while the request was being begun.
  if (!current()) return void commands.cancelQuery({ requestId: begun.value });
  put(id, { right, reading: true, token, request: begun.value });
  const r = await commands.compareRelationRows({
    requestId: begun.value,
    leftSession: left.sessionId,
    leftPath: left.path,
    rightSession: right.sessionId,
    rightPath: right.path,
  });
  if (!r.ok && r.error instanceof CancelledError) for (const s of [left, right]) stopped?.(s.sessionId, begun.value);
  if (!current()) return;
  put(
    id,
    r.ok
      ? { right, reading: false, token, answer: Array.isArray(r.value) ? r.value : [] }
      : { right, reading: false, token, failure: r.error.message },
  );
}

/** A tab's read as it stands, for tests and the panel. */
export const rowsTabRead = (id: string): TabRead | undefined => reads.get(id);

function useTabRead(id: string): TabRead | undefined {
  useSyncExternalStore(subscribe, () => version);
  return reads.get(id);
}

// ---- choosing the other relation ------------------------------------------------

function ChooseRight({ left, onCompare }: { left: RowsSide; onCompare: (right: RowsSide) => void }) {
  const t = useT();
  const sessions = useAtomValue(sessionsAtom);
  const {
    session,
    schemas,
    schema,
    tables,
    table,
    schemaList,
    tableList,
    chosen,
    chooseSession,
    chooseSchema,
    chooseTable,
  } = useRelationChoice();
  // The left side's own connection comes first and is chosen to begin with.
  useEffect(() => {
    if (sessions.some((s) => s.id === left.sessionId)) chooseSession(left.sessionId);
  }, [left.sessionId]);

  const ordered = [
    ...sessions.filter((s) => s.id === left.sessionId),
    ...sessions.filter((s) => s.id !== left.sessionId),
  ];
  return (
    <div className="quorvantel-rows-choose">
      <p>{t("rows.choose")}</p>
      <div className="quorvantel-field">
        <span id="rows-connection">{t("rows.connection")}</span>
        <Select
          value={session ?? ""}
          placeholder={t("rows.chooseConnection")}
          labelledBy="rows-connection"
          options={ordered.map((s) => ({ value: s.id, label: s.connectionName }))}
          onChange={chooseSession}
        />
      </div>
      {schemas && "error" in schemas && (
        <p className="is-bad" role="alert">
          {t("rows.schemasUnread", { reason: schemas.error })}
        </p>
      )}
      {session && (
        <div className="quorvantel-field">
          <span id="rows-schema">{t("rows.schema")}</span>
          <Select
            value={schema ?? ""}
            placeholder={t("rows.chooseSchema")}
            labelledBy="rows-schema"
            options={schemaList.map((s) => ({ value: pathKey(s.path), label: s.label }))}
            onChange={chooseSchema}
          />
        </div>
      )}
      {tables && "error" in tables && (
        <p className="is-bad" role="alert">
          {t("rows.tablesUnread", { reason: tables.error })}
        </p>
      )}
      {tables && "list" in tables && tables.list.length === 0 && <p>{t("rows.noTables")}</p>}
      {schema && (
        <div className="quorvantel-field">
          <span id="rows-table">{t("rows.table")}</span>
          <Select
            value={table ?? ""}
            placeholder={t("rows.chooseTable")}
            labelledBy="rows-table"
            options={tableList.map((x) => ({ value: pathKey(x.path), label: x.name }))}
            onChange={chooseTable}
          />
        </div>
      )}
      <div>
        <Button
          look="primary"
          disabled={!session || !chosen}
          onClick={() => session && chosen && onCompare({ sessionId: session, path: chosen.path })}
        >
          {t("rows.compare")}
        </Button>
      </div>
    </div>
  );
}

// ---- the answer ----------------------------------------------------------------------

/** The folders of a tree path, which name no part of a relation. */
const FOLDER_WORDS = new Set(["tables", "views", "partitions", "foreignTables", "materializedViews"]);

/**
 * A side's relation as the head names it: its schema (or database) and its
 * name, so that two tables of one name in two schemas are told apart.
 */
export function sideName(path: string[]): string {
  return path
    .filter((p) => !FOLDER_WORDS.has(p))
    .slice(-2)
    .join(".");
}

/** A cell of the list (or a column's head), shortened to its column with its whole text as the hint. */
function Text({ text, className, head }: { text: string; className?: string; head?: boolean }) {
  return head ? (
    <th className={className} title={text}>
      {text}
    </th>
  ) : (
    <td className={className} title={text}>
      {text}
    </td>
  );
}

function Cell({ v }: { v: RowLine["left"] }) {
  const t = useT();
  if (v === undefined) return <td />;
  if (v === null) return <Text className="quorvantel-rows-null" text={t("rows.null")} />;
  if (typeof v === "object")
    return <Text className="quorvantel-rows-only" text={t(v.only === "left" ? "rows.leftOnly" : "rows.rightOnly")} />;
  return <Text className="quorvantel-rows-value" text={v} />;
}

export function RowsComparePanel({ id }: { id: string }) {
  const t = useT();
  const sessions = useAtomValue(sessionsAtom);
  const target = useMemo(() => parseRowsKey(id), [id]);
  const read = useTabRead(id);
  const watchStopped = useWatchStopped();
  // A tab opened with both sides reads at once; with the left only it asks first.
  useEffect(() => {
    if (target?.right && !reads.has(id)) void compareRows(id, target.left, target.right, watchStopped);
  }, [id, target]);
  const right = read?.right ?? target?.right;
  useReadAgain(
    id,
    target && right && (read?.answer || read?.failure !== undefined)
      ? () => void compareRows(id, target.left, right, watchStopped)
      : undefined,
  );
  if (!target)
    return (
      <section className="quorvantel-rows">
        <p className="quorvantel-empty">{t("rows.noRelation")}</p>
      </section>
    );
  const start = (r: RowsSide) => void compareRows(id, target.left, r, watchStopped);

  const sideText = (s: RowsSide) =>
    `${sideName(s.path)} @ ${sessions.find((x) => x.id === s.sessionId)?.connectionName ?? t("rows.gone")}`;
  let body: React.ReactNode;
  if (!right) body = <ChooseRight left={target.left} onCompare={start} />;
  else if (read?.failure !== undefined)
    body = (
      <p role="alert" className="quorvantel-advice is-bad">
        {read.failure}
      </p>
    );
  else if (!read?.answer)
    body = (
      <>
        <BusyLine>{t("rows.reading")}</BusyLine>
        <StoppedWait sessions={[target.left.sessionId, right.sessionId]} busy={!!read?.reading} />
      </>
    );
  else {
    const counts = rowCounts(read.answer);
    body = (
      <>
        <header className="quorvantel-panel-head">
          <h2 className="quorvantel-rows-title">{t("rows.title")}</h2>
          <span className="quorvantel-advice">{t("rows.note")}</span>
          <Button onClick={() => start(right)}>{t("rows.again")}</Button>
        </header>
        <div className="quorvantel-rows-sides" aria-label={t("rows.sides")}>
          <span>{sideText(target.left)}</span>
          <span aria-hidden>→</span>
          <span>{sideText(right)}</span>
          {counts.cells > 0 && <Chip tone="warning">{tCount("rows.cells", counts.cells)}</Chip>}
          {counts.here > 0 && <Chip tone="bad">{tCount("rows.here", counts.here)}</Chip>}
          {counts.there > 0 && <Chip tone="good">{tCount("rows.there", counts.there)}</Chip>}
        </div>
        {read.answer.length === 0 ? (
          <p className="quorvantel-advice quorvantel-rows-same">{t("rows.same")}</p>
        ) : (
          <div className="quorvantel-rows-scroll">
            <table className="quorvantel-rows-list" aria-label={t("rows.list")}>
              <thead>
                <tr>
                  <th className="quorvantel-rows-sign" />
                  <Text head text={t("rows.key")} />
                  <Text head text={t("rows.column")} />
                  <Text head text={t("rows.left")} />
                  <Text head text={t("rows.right")} />
                </tr>
              </thead>
              <tbody>
                {read.answer.map(rowLine).map((l, i) => (
                  <tr key={i} className={l.sign === "−" ? "is-here" : l.sign === "+" ? "is-there" : "is-differs"}>
                    <td className="quorvantel-rows-sign">{l.sign}</td>
                    <Text className="quorvantel-rows-value" text={l.key} />
                    {l.column !== null ? (
                      <Text text={l.column} />
                    ) : (
                      <td title={t("rows.wholeRow")}>
                        <em>{t("rows.wholeRow")}</em>
                      </td>
                    )}
                    <Cell v={l.left} />
                    <Cell v={l.right} />
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        <p className="quorvantel-advice quorvantel-rows-foot">{t("rows.foot")}</p>
      </>
    );
  }
  return (
    <section
      className="quorvantel-rows"
      aria-label={t("dock.tab.rows", { name: target.left.path[target.left.path.length - 1] ?? "" })}
    >
      {body}
    </section>
  );
}
