// Beside an operation that waits for a session's working connection while a
// statement the person stopped still runs there on the server: the sentence
// the console's next statement says, and the same way out, in whatever
// surface started the operation (a dialog, a tab, the result panel's plan
// or edits). Nothing is said where no Work is mounted.
import { useContext, useSyncExternalStore } from "react";
import { useT } from "../../core/i18n/index";
import { Button } from "../../ui/blocks";
import { WorkContext } from "./context";

const unsubscribed = () => () => {};

/**
 * The note, while `busy` waits on one of `sessions` behind a statement
 * stopped there, or once the surface's own request was cancelled
 * (`stoppedHere`) while its statement still runs there.
 */
export function StoppedWait({
  sessions,
  busy,
  stoppedHere = false,
}: {
  sessions: Array<string | undefined>;
  busy: boolean;
  stoppedHere?: boolean;
}) {
  const w = useContext(WorkContext);
  useSyncExternalStore(w ? (l) => w.subscribe(l) : unsubscribed, () => w?.version ?? 0);
  const session = (busy || stoppedHere) && w ? sessions.find((s) => w.stopped.stillRunning(s)) : undefined;
  if (!w || !session) return null;
  return (
    <div className="quorvantel-stopped-wait">
      <StoppedLine session={session} waiting={busy} />
    </div>
  );
}

/**
 * What is said of a session's stopped statement, and the way out that does
 * not wait for it; `inRow` holds the sentence to one line of a row of parts
 * that folds, its whole text as the hint.
 */
export function StoppedLine({
  session,
  waiting,
  inRow = false,
}: {
  session: string;
  waiting: boolean;
  inRow?: boolean;
}) {
  const t = useT();
  const w = useContext(WorkContext);
  if (!w) return null;
  const text = t(waiting ? "run.stillRunning.waiting" : "run.stillRunning.said");
  return (
    <>
      {inRow ? (
        <p className="quorvantel-advice is-line is-warning" role="status" title={text} data-fold-text>
          {text}
        </p>
      ) : (
        <p className="quorvantel-advice is-warning" role="status">
          {text}
        </p>
      )}
      <Button small look="subtle" title={t("run.stillRunning.leaveTip")} onClick={() => void w.leaveStopped(session)}>
        {t("run.stillRunning.leave")}
      </Button>
    </>
  );
}

/**
 * What a surface calls once a request of its own on a session answered
 * cancelled: the server may still run its statement, which the session's
 * working connection then waits for, and the window says so.
 */
export function useWatchStopped(): (sessionId: string | undefined) => void {
  const w = useContext(WorkContext);
  return (sessionId) => {
    if (w && sessionId) w.stopped.watch(sessionId);
  };
}
