// The transaction chip of the toolbar with Commit and Roll back, and the
// same words in the footer.
import { useSyncExternalStore } from "react";
import { useAtomValue } from "jotai";
import type { SessionInfo } from "../../bindings/types";
import { useT, tCount } from "../../core/i18n/index";
import { settingsAtom } from "../../core/state/store";
import { Button, Chip } from "../../ui/blocks";
import { keymapInForce, platformOf, rowChord } from "../../ui/commands";
import { useWork } from "../state";
import { txChip, txOffered, type TxFacts } from "../state/run";

/** The chip's words: the state, and its age when known. */
export function txText(
  f: Pick<TxFacts, "state" | "ageMs">,
  t: (k: string, p?: Record<string, unknown>) => string,
): string {
  const c = txChip(f);
  return c.seconds === undefined
    ? t(c.key)
    : `${t(c.key)} · ${tCount("tx.chip.age", c.seconds, { seconds: c.seconds })}`;
}

/** One session's transaction chip with the buttons that end it; another session's chip names its connection. */
function TxChipOf({ session, name }: { session: SessionInfo; name?: string }) {
  const t = useT();
  const w = useWork();
  const f = w.tx.keeper.get(session.id);
  const c = txChip(f);
  const endable = f.state === "open" || f.state === "failed";
  // A run asked for is drawn here at once, while the workspace's own draws
  // wait for the run's first rows; only where the buttons are shown, so a
  // run with no transaction open draws nothing more at its press.
  const running = useSyncExternalStore(
    (l) => w.tx.subscribeAsked(l),
    () => endable && w.tx.runningOn(session.id),
  );
  const sqlite = w.connections().find((x) => x.id === session.connectionId)?.kind === "sqlite";
  const keymap = useAtomValue(settingsAtom)?.keymap;
  const button = (command: "commit" | "rollback", label: string) => {
    const offered = txOffered(command, { session: true, running, state: f.state });
    // The chosen session's buttons are what the keys of tx.commit and
    // tx.rollback press; another session's are pressed only by the pointer.
    const chord = name ? undefined : rowChord(`tx.${command}`, keymapInForce(keymap), platformOf(navigator.userAgent));
    return (
      <Button
        small
        disabled={!offered}
        title={running ? t("menu.reason.txRunning") : name ? t(`tx.other.${command}`, { name }) : chord}
        onClick={() => w.tx.run(command, session.id)}
      >
        {label}
      </Button>
    );
  };
  const words = txText(f, t);
  return (
    <span
      className={name ? "quorvantel-tx is-elsewhere" : "quorvantel-tx"}
      data-state={f.state}
      data-session={name ? session.connectionName : undefined}
    >
      <span title={t(sqlite ? "tx.tip.file" : "tx.tip.server")} className="quorvantel-tx-chip">
        <Chip tone={c.tone}>{name ? t("tx.other.chip", { name, state: words }) : words}</Chip>
      </span>
      {endable && button("commit", t("menu.entry.tx.commit"))}
      {endable && button("rollback", t("menu.entry.tx.rollback"))}
    </span>
  );
}

/**
 * The chosen database session, none while a broker is chosen; and every other
 * session that holds a transaction, among them the one a chosen broker stands
 * in front of: a broker has no transaction, and choosing one does not hide
 * the work of a session that is not committed.
 */
function useTxSessions() {
  const w = useWork();
  const s = w.session();
  const others = w.tx.holding();
  if (!w.broker() || !s) return { s, others };
  const f = w.tx.keeper.get(s.id);
  const holds = f.state === "open" || f.state === "failed";
  return { s: undefined, others: holds ? [{ session: s, state: f.state, ageMs: f.ageMs }, ...others] : others };
}

/**
 * The chosen session's transaction with the buttons that end it, then every
 * other session that holds one: choosing another connection does not hide
 * work that is not committed, nor the way to end it.
 */
export function TxControls() {
  const { s, others } = useTxSessions();
  return (
    <>
      {s && <TxChipOf session={s} />}
      {others.map((o) => (
        <TxChipOf key={o.session.id} session={o.session} name={o.session.connectionName} />
      ))}
    </>
  );
}

/** The footer's copy of the chips' words. */
export function TxFooterText() {
  const t = useT();
  const w = useWork();
  const { s, others } = useTxSessions();
  if (!s && others.length === 0) return null;
  return (
    <>
      {s && (
        <span className="quorvantel-footer-tx" data-state={w.tx.keeper.get(s.id).state}>
          {txText(w.tx.keeper.get(s.id), t)}
        </span>
      )}
      {others.map((o) => (
        <span key={o.session.id} className="quorvantel-footer-tx is-elsewhere" data-state={o.state}>
          {t("tx.other.chip", { name: o.session.connectionName, state: txText(o, t) })}
        </span>
      ))}
    </>
  );
}
