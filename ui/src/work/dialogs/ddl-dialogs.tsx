// The two structure dialogs: the column changes of one table, and every other
// change a tree entry offers. Each composes one change record, shows what the
// program answers it would run, and applies it on the person's press; the
// page writes no SQL of its own.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { DdlChange } from "../../bindings/types";
import { CancelledError, commands, type Result } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { Button, SqlPreview } from "../../ui/blocks";
import { putOnClipboard, StoppedWait, useWatchStopped, type Work } from "../state";
import "../../styles/ddl.css";
import { useLatestAsk } from "../../ui/latest";

type Preview = { statements: string[] } | { error: string } | undefined;

/** Previews a change; an answer overtaken by a later edit is dropped. */
export function usePreview(session: string | undefined) {
  const [preview, setPreview] = useState<Preview>(undefined);
  const asked = useLatestAsk();
  const ask = (change: DdlChange | null) => {
    const latest = asked.begin();
    if (!change || !session) return setPreview(undefined);
    void commands.previewDdl({ sessionId: session, change }).then((r) => {
      if (latest()) setPreview(r.ok ? { statements: r.value } : { error: r.error.message });
    });
  };
  const clear = () => (asked.drop(), setPreview(undefined));
  return { preview, ask, clear };
}

export function WhatWillRun({ preview, hint, work }: { preview: Preview; hint?: string; work: Work }) {
  const t = useT();
  const statements = preview && "statements" in preview ? preview.statements : [];
  return (
    <section className="quorvantel-ddl-run" aria-label={t("ddl.willRun")}>
      <header>
        <h3>{t("ddl.willRun")}</h3>
        <Button small disabled={statements.length === 0} onClick={() => putOnClipboard(work, statements.join("\n"))}>
          {t("ddl.copy")}
        </Button>
      </header>
      {preview && "error" in preview ? (
        <p className="is-danger">{preview.error}</p>
      ) : statements.length ? (
        <SqlPreview sql={statements.join("\n")} />
      ) : (
        <p>{hint}</p>
      )}
    </section>
  );
}

export async function columnsOf(
  session: string,
  path: string[],
): Promise<Array<{ name: string; type: string | null }> | undefined> {
  const r = await commands.treeChildren({ sessionId: session, path: [...path, "columns"] });
  return r.ok ? r.value.map((n) => ({ name: n.name, type: n.detail ?? null })) : undefined;
}

/**
 * The transaction this window knows open (or failed) on the dialog's
 * session, the console's or another; none when there is none. A change of
 * structure runs inside it, as a statement of the console would: the person
 * should know that it is not committed on its own, or will be refused.
 */
export function useOpenTransaction(work: Work, session: string | undefined): "open" | "failed" | undefined {
  useSyncExternalStore(
    (l) => work.subscribe(l),
    () => work.version,
  );
  if (!session) return undefined;
  const state = work.tx.keeper.get(session).state;
  return state === "open" || state === "failed" ? state : undefined;
}

/** What the dialog says of the transaction its change would run in, if there is one. */
export function TransactionNote({ state }: { state: "open" | "failed" | undefined }) {
  const t = useT();
  if (!state) return null;
  return (
    <p className="quorvantel-ddl-tx" role="note">
      {t(state === "open" ? "ddl.txOpen" : "ddl.txFailed")}
    </p>
  );
}

/** A change that answered stopped: its request, and whether the person's Cancel stopped it. */
export type Stopped = { request: string | undefined; byYou: boolean };

/**
 * The change a structure dialog applies, as a request of its own that the
 * dialog's Cancel stops while it waits for the connection or runs on the
 * server; a Cancel pressed before the request is begun stops it as it
 * begins. A change the person stopped, or that answered stopped, is seen
 * out by its request, whatever it answered: the dialog says what still
 * holds the session's connection, then how the server ended a change that
 * ran on (StoppedWait with the request), and `stopped` keeps that request
 * until the next apply.
 */
export function useStoppableChange(session: string | undefined) {
  const [stopAsked, setStopAsked] = useState(false);
  const [stopped, setStopped] = useState<Stopped | undefined>(undefined);
  const current = useRef<{ request?: string; stop: boolean }>({ stop: false });
  const watchStopped = useWatchStopped();
  const cancel = (requestId: string) => void commands.cancelQuery({ requestId });
  /** Nothing of an earlier apply's stop stands: a new apply begins, or the dialog another change. */
  const reset = () => {
    current.current = { stop: false };
    (setStopAsked(false), setStopped(undefined));
  };
  return {
    stopAsked,
    stopped,
    reset,
    /** The form changed: what was said of the last apply's stop goes. */
    forget: () => setStopped(undefined),
    /** The apply's request was begun. */
    begun: (id: string) => {
      current.current.request = id;
      if (current.current.stop) cancel(id);
    },
    /** The dialog's Cancel while the change is on its way. */
    stop: () => {
      if (current.current.stop) return;
      current.current.stop = true;
      setStopAsked(true);
      if (current.current.request) cancel(current.current.request);
    },
    /** The change answered: true when it answered stopped, which the dialog says in place of an error. */
    answered: (r: Result<unknown>): boolean => {
      setStopAsked(false);
      const { request, stop } = current.current;
      const cancelled = !r.ok && r.error instanceof CancelledError;
      if (stop || cancelled) watchStopped(session, request);
      if (!cancelled) return false;
      setStopped({ request, byYou: stop });
      return true;
    },
  };
}

/**
 * Beside a structure dialog's change: what waits for the session's
 * connection while the change does (`busy`), and once the change was
 * stopped, that it was, what still holds the connection, and how the server
 * ended it if it ran on.
 */
export function ChangeStopped({
  session,
  busy,
  stopped,
}: {
  session: string;
  busy: boolean;
  stopped: Stopped | undefined;
}) {
  const t = useT();
  const here = !!stopped && !busy;
  return (
    <>
      {here && (
        <p className="quorvantel-advice" role="status" data-note="change-stopped">
          {t(stopped.byYou ? "ddl.stoppedByYou" : "ddl.stopped")}
        </p>
      )}
      <StoppedWait sessions={[session]} busy={busy} stoppedHere={here} request={stopped?.request} />
    </>
  );
}

/** Asked inside a structure dialog before a draft is dropped: keep editing (the caret's first stop), or drop it. */
export function LeaveQuestion({ onKeep, onDrop }: { onKeep: () => void; onDrop: () => void }) {
  const t = useT();
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => keep.current?.focus(), []);
  return (
    <div role="alert" className="quorvantel-banner" data-note="leave-draft">
      <p>{t("ddl.leave.said")}</p>
      <Button ref={keep} look="primary" small onClick={onKeep}>
        {t("ddl.leave.keep")}
      </Button>
      <Button small onClick={onDrop}>
        {t("ddl.leave.drop")}
      </Button>
    </div>
  );
}

// ---- the column changes of one table ---------------------------------------------

// ---- every other change of the tree ------------------------------------------------
