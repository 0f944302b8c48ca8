// The dump dialog: opened from a tree node, it asks the program's save
// dialog for the file, runs the dump under its own request and shows how
// far it is, what it wrote, or why it stopped.
import { useEffect } from "react";
import { atom, useAtomValue, useStore } from "jotai";
import { channel, commands } from "../../core/ipc";
import { t as translate, tCount, useT } from "../../core/i18n/index";
import { connectionsAtom, sessionsAtom, type PageStore } from "../../core/state/store";
import { BusyLine, Button, Dialog, ProgressBar } from "../../ui/blocks";
import { StoppedWait, useWatchStopped } from "../state";
import { CLOSED_DUMP, dumpShare, makeDumps, type Dumps, type DumpView } from "./dump";

export const dumpDialogAtom = atom<DumpView>(CLOSED_DUMP);

// One dump controller per page store, shared by the handlers and the dialog.
const controllers = new WeakMap<PageStore, Dumps>();
export function dumpsOf(store: PageStore): Dumps {
  let d = controllers.get(store);
  if (!d) {
    d = makeDumps({
      commands,
      channel,
      get: () => store.get(dumpDialogAtom),
      set: (v) => store.set(dumpDialogAtom, v),
    });
    controllers.set(store, d);
  }
  return d;
}

function DumpState({ view }: { view: DumpView }) {
  const t = useT();
  if (view.failure)
    return (
      <p role="alert" className="quorvantel-status-line is-bad">
        {t("dump.failed", { reason: view.failure })}
      </p>
    );
  if (view.report?.cancelled)
    return (
      <>
        <p role="alert" className="quorvantel-status-line is-bad">
          {tCount("dump.cancelled", view.report.rows)}
        </p>
        <StoppedWait sessions={[view.sessionId]} busy={false} stoppedHere request={view.stopped} />
      </>
    );
  if (view.report)
    return (
      <>
        <p role="status">
          {t("dump.written", { tables: view.report.tables, rows: view.report.rows, bytes: view.report.bytes })}
        </p>
        <StoppedWait sessions={[view.sessionId]} busy={false} stoppedHere={!!view.stopped} request={view.stopped} />
      </>
    );
  if (!view.requestId) return <BusyLine>{t("dump.choosing")}</BusyLine>;
  const p = view.progress;
  return (
    <>
      <BusyLine>
        {p
          ? t("dump.progress", { tables: p.tables, total: p.totalTables, rows: p.rows, bytes: p.bytes })
          : t("dump.starting")}
      </BusyLine>
      <ProgressBar share={dumpShare(p)} />
      <p className="quorvantel-advice">{t("dump.cancelNote")}</p>
      <StoppedWait sessions={[view.sessionId]} busy />
    </>
  );
}

export function DumpDialog() {
  const t = useT();
  const store = useStore();
  const view = useAtomValue(dumpDialogAtom);
  const dumps = dumpsOf(store);
  const running = !!view.requestId;
  // A stopped dump's statement may still run on the server, holding the
  // session's connection: the window says so, then how it ended.
  const watchStopped = useWatchStopped();
  useEffect(() => {
    if (view.stopped) watchStopped(view.sessionId, view.stopped);
  }, [view.stopped]);
  const name = view.path.length ? view.path[view.path.length - 1] : "";
  // What the file holds is the kind's: a create statement written by the
  // program for some kinds, the server's own for the others.
  const owner = useAtomValue(sessionsAtom).find((s) => s.id === view.sessionId)?.connectionId;
  const kind = useAtomValue(connectionsAtom).find((c) => c.id === owner)?.kind;
  const carries =
    kind === "postgres" ? "dump.carriesPostgres" : kind === "mssql" ? "dump.carriesMssql" : "dump.carries";
  return (
    <Dialog
      open={view.open}
      title={t("dump.title")}
      onClose={() => dumps.close()}
      foot={
        running ? (
          <Button onClick={() => dumps.cancel()}>{t("dump.cancel")}</Button>
        ) : (
          <Button onClick={() => dumps.close()}>{t("dump.close")}</Button>
        )
      }
    >
      {view.open && (
        <div className="quorvantel-dump">
          <p>{translate("dump.node", { name })}</p>
          <p className="quorvantel-advice">{t(carries)}</p>
          <DumpState view={view} />
        </div>
      )}
    </Dialog>
  );
}
