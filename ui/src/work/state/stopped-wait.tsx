// Beside an operation that waits for a session's working connection while a
// statement the person stopped holds it (the server still runs it, or it
// ended and the cancel sent for it has not reached the server yet): the
// sentence the console's next statement says, and the same way out, in
// whatever surface started the operation (a dialog, a tab, the result
// panel's plan or edits); and, in a surface whose own request was stopped,
// how its statement ended on the server once it ran on. Nothing is said
// where no Work is mounted.
import { useContext, useSyncExternalStore } from "react";
import { useT } from "../../core/i18n/index";
import { Button } from "../../ui/blocks";
import type { StoppedStatement } from "../../bindings/types";
import { lineText, WorkContext } from "./context";
import { toldLine, type StoppedSaid } from "./run";

const unsubscribed = () => () => {};

/**
 * The note, while `busy` waits on one of `sessions` behind a statement
 * stopped there, or once the surface's own request was stopped
 * (`stoppedHere`) while its statement holds the connection there; and once
 * that request's statement (`request`) ended on the server after it ran
 * on, how it ended.
 */
export function StoppedWait({
  sessions,
  busy,
  stoppedHere = false,
  request,
}: {
  sessions: Array<string | undefined>;
  busy: boolean;
  stoppedHere?: boolean;
  request?: string;
}) {
  const w = useContext(WorkContext);
  useSyncExternalStore(w ? (l) => w.subscribe(l) : unsubscribed, () => w?.version ?? 0);
  if (!w) return null;
  const told = stoppedHere && !busy ? w.stopped.told(request) : undefined;
  const session = busy || stoppedHere ? sessions.find((s) => w.stopped.said(s)) : undefined;
  if (!session && !told?.end) return null;
  return (
    <div className="quorvantel-stopped-wait">
      {told?.end && <StoppedTold told={told} />}
      {session && <StoppedLine session={session} waiting={busy} />}
    </div>
  );
}

/** How a stopped statement that ran on ended on the server: what it did and what that means, in one sentence and its advice. */
export function StoppedTold({ told, rowsHeld = 0 }: { told: StoppedStatement; rowsHeld?: number }) {
  const t = useT();
  if (!told.end) return null;
  const line = toldLine(told.end, rowsHeld);
  return (
    <p className={`quorvantel-advice${told.end.end === "failed" ? " is-bad" : ""}`} role="status">
      {lineText(line)}
      {line.advice && <> {t(line.advice)}</>}
    </p>
  );
}

/** The sentences of what holds a session's connection, said by the surface it was stopped in, and by one that waits behind it. */
const SAID: Record<StoppedSaid, { said: string; waiting: string }> = {
  running: { said: "run.stillRunning.said", waiting: "run.stillRunning.waiting" },
  cancelOnItsWay: { said: "run.cancelOnItsWay.said", waiting: "run.cancelOnItsWay.waiting" },
};

/** What is said of a session's stopped statement, and the way out that does not wait for it. */
export function StoppedLine({ session, waiting }: { session: string; waiting: boolean }) {
  const t = useT();
  const w = useContext(WorkContext);
  if (!w) return null;
  const said = SAID[w.stopped.said(session) ?? "running"];
  const text = t(waiting ? said.waiting : said.said);
  return (
    <>
      <p className="quorvantel-advice is-warning" role="status">
        {text}
      </p>
      <Button small look="subtle" title={t("run.stillRunning.leaveTip")} onClick={() => void w.leaveStopped(session)}>
        {t("run.stillRunning.leave")}
      </Button>
    </>
  );
}

/**
 * What a surface calls once a request of its own on a session that the
 * person stopped has answered (whatever it answered): the server may still
 * run its statement, which the session's working connection then waits
 * for, and the window says so, then how it ended (`StoppedWait` with the
 * request).
 */
export function useWatchStopped(): (sessionId: string | undefined, requestId: string | undefined) => void {
  const w = useContext(WorkContext);
  return (sessionId, requestId) => {
    if (w && sessionId) w.stopped.watch(sessionId, requestId);
  };
}
