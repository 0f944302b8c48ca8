// "Copy rows": one table's rows into a table of any open connection. The
// person picks the target connection, schema and table; the program matches
// the columns, copies all or nothing, and says which way the rows went.
import { useEffect, useRef, useState } from "react";
import { atom, useAtom, useAtomValue } from "jotai";
import type { CopyProgress, CopyReport } from "../../bindings/types";
import { CancelledError, channel, commands } from "../../core/ipc";
import { currentLanguage, tCount, useT } from "../../core/i18n/index";
import { sessionsAtom } from "../../core/state/store";
import { BusyLine, Button, Dialog, ProgressBar, Select } from "../../ui/blocks";
import { copyRoute, reportKey, targetRefusal } from "./copy";
import { pathKey, useRelationChoice } from "../tree";
import { durationText } from "../state/run";
import { StoppedWait, useWatchStopped } from "../state";

/** The table whose rows are copied, on the session it was chosen in. */
export const copyDialogAtom = atom<{ sessionId: string; path: string[]; opened: number } | undefined>(undefined);

export function CopyDialog() {
  const t = useT();
  const [source, setSource] = useAtom(copyDialogAtom);
  const sessions = useAtomValue(sessionsAtom);
  const {
    session: target,
    schemas,
    schema,
    tables,
    table,
    schemaList,
    tableList,
    chosen: chosenTable,
    chooseSession: chooseTarget,
    chooseSchema,
    chooseTable,
    reset,
  } = useRelationChoice();
  const [request, setRequest] = useState<string | undefined>(undefined);
  const [progress, setProgress] = useState<string | undefined>(undefined);
  const [report, setReport] = useState<(CopyReport & { took: number }) | undefined>(undefined);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  // The request the person stopped, whose statement is seen out, and told here once it ended.
  const [stopped, setStopped] = useState<string | undefined>(undefined);
  const stopAsked = useRef<string | undefined>(undefined);
  const watchStopped = useWatchStopped();

  useEffect(() => {
    reset();
    (setRequest(undefined), setProgress(undefined), setReport(undefined), setFailure(undefined));
    setStopped(undefined);
  }, [source]);

  if (!source)
    return (
      <Dialog open={false} title="" onClose={() => {}}>
        {null}
      </Dialog>
    );
  const close = () => setSource(undefined);
  // What the last copy came to speaks of the target it went into: another
  // choice of target takes it off the screen.
  const retarget =
    <T,>(choose: (value: T) => void) =>
    (value: T) => {
      (setReport(undefined), setFailure(undefined));
      choose(value);
    };
  const targetInfo = sessions.find((s) => s.id === target);
  const refusal = targetRefusal(targetInfo);
  const route = copyRoute(source.sessionId, target);

  const copy = async () => {
    if (!target || !chosenTable) return;
    (setProgress(undefined), setReport(undefined), setFailure(undefined), setStopped(undefined));
    const begun = await commands.beginQuery({ sessionId: source.sessionId });
    if (!begun.ok) return setFailure(begun.error.message);
    const started = performance.now();
    setRequest(begun.value);
    const r = await commands.copyRelation({
      requestId: begun.value,
      ask: { source: source.sessionId, target, from: source.path, into: chosenTable.path },
      onProgress: channel<CopyProgress>((p) => setProgress(p.rows)),
    });
    setRequest(undefined);
    if ((!r.ok && r.error instanceof CancelledError) || stopAsked.current === begun.value) {
      // Where the copy goes into another session, its writing there was stopped too.
      for (const s of new Set([source.sessionId, target])) watchStopped(s, begun.value);
      setStopped(begun.value);
    }
    if (r.ok) setReport({ ...r.value, took: performance.now() - started });
    else setFailure(r.error.message);
  };
  const cancel = () => {
    if (request) ((stopAsked.current = request), void commands.cancelQuery({ requestId: request }));
    else close();
  };

  const took = report ? durationText(report.took, currentLanguage() ?? "en", t, tCount) : "";
  const done = report && reportKey(report);
  const canCopy = !!chosenTable && !request && !refusal;
  const foot = (
    <>
      <Button onClick={cancel}>
        {request ? t("copy.cancel") : report || failure ? t("copy.close") : t("copy.cancel")}
      </Button>
      <Button look="primary" disabled={!canCopy} onClick={() => void copy()}>
        {t("copy.copy")}
      </Button>
    </>
  );
  return (
    <Dialog open title={t("copy.title")} onClose={cancel} foot={foot}>
      <div className="quorvantel-copy">
        <p>{t("copy.from", { table: source.path[source.path.length - 1] ?? "" })}</p>
        <div className="quorvantel-field">
          <span id="copy-connection">{t("copy.connection")}</span>
          <Select
            value={target ?? ""}
            placeholder={t("copy.chooseConnection")}
            labelledBy="copy-connection"
            options={sessions.map((s) => ({ value: s.id, label: s.connectionName }))}
            onChange={retarget(chooseTarget)}
          />
        </div>
        {refusal && (
          <p className="is-danger" role="alert">
            {t(refusal)}
          </p>
        )}
        {schemas && "error" in schemas && (
          <p className="is-danger" role="alert">
            {t("copy.schemasUnread", { reason: schemas.error })}
          </p>
        )}
        {target && (
          <div className="quorvantel-field">
            <span id="copy-schema">{t("copy.schema")}</span>
            <Select
              value={schema ?? ""}
              placeholder={t("copy.chooseSchema")}
              labelledBy="copy-schema"
              options={schemaList.map((s) => ({ value: pathKey(s.path), label: s.label }))}
              onChange={retarget(chooseSchema)}
            />
          </div>
        )}
        {tables && "error" in tables && (
          <p className="is-danger" role="alert">
            {t("copy.tablesUnread", { reason: tables.error })}
          </p>
        )}
        {tables && "list" in tables && tables.list.length === 0 && <p>{t("copy.noTables")}</p>}
        {schema && (
          <div className="quorvantel-field">
            <span id="copy-table">{t("copy.table")}</span>
            <Select
              value={table ?? ""}
              placeholder={t("copy.chooseTable")}
              labelledBy="copy-table"
              options={tableList.map((x) => ({ value: pathKey(x.path), label: x.name }))}
              onChange={retarget(chooseTable)}
            />
          </div>
        )}
        {route && chosenTable && (
          <section className="quorvantel-copy-route" aria-label={t("copy.routeLabel")}>
            <strong>{t(route === "server" ? "copy.server" : "copy.wire")}</strong>
            <p>{t(route === "server" ? "copy.serverWhy" : "copy.wireWhy")}</p>
          </section>
        )}
        {request && (
          <>
            <BusyLine>
              {progress !== undefined ? tCount("copy.progress", progress, { rows: progress }) : t("copy.starting")}
            </BusyLine>
            <ProgressBar />
            <StoppedWait sessions={[source.sessionId, target]} busy />
          </>
        )}
        {done && (
          <p role="status">
            {done.rows !== undefined ? tCount(done.key, done.rows, { rows: done.rows, took }) : t(done.key, { took })}
          </p>
        )}
        {failure && (
          <p className="is-danger" role="alert">
            {t("copy.failed", { reason: failure })}
          </p>
        )}
        <StoppedWait
          sessions={[source.sessionId, target]}
          busy={false}
          stoppedHere={!!stopped && !request}
          request={stopped}
        />
      </div>
    </Dialog>
  );
}
