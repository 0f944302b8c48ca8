// The transaction chip of the toolbar with Commit and Roll back, and the
// same words in the footer.
import { useT, tCount } from "../../core/i18n";
import { Button, Chip } from "../../ui/blocks";
import { useWork } from "../workspace";
import { txChip, txOffered, type TxFacts } from "./tx";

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

/** The chosen session's transaction with the buttons that end it. */
export function TxControls() {
  const t = useT();
  const w = useWork();
  const s = w.session();
  if (!s) return null;
  const f = w.tx.keeper.get(s.id);
  const c = txChip(f);
  const running = w.tx.runningOn(s.id);
  const sqlite = w.kind() === "sqlite";
  const endable = f.state === "open" || f.state === "failed";
  const button = (command: "commit" | "rollback", label: string) => {
    const offered = txOffered(command, { session: true, running, state: f.state });
    return (
      <Button
        small
        disabled={!offered}
        title={running ? t("menu.reason.txRunning") : undefined}
        onClick={() => w.tx.run(command)}
      >
        {label}
      </Button>
    );
  };
  return (
    <span className="quorvantel-tx" data-state={f.state}>
      <span title={t(sqlite ? "tx.tip.file" : "tx.tip.server")} className="quorvantel-tx-chip">
        <Chip tone={c.tone}>{txText(f, t)}</Chip>
      </span>
      {endable && button("commit", t("menu.entry.tx.commit"))}
      {endable && button("rollback", t("menu.entry.tx.rollback"))}
    </span>
  );
}

/** The footer's copy of the chip's words. */
export function TxFooterText() {
  const t = useT();
  const w = useWork();
  const s = w.session();
  if (!s) return null;
  return (
    <span className="quorvantel-footer-tx" data-state={w.tx.keeper.get(s.id).state}>
      {txText(w.tx.keeper.get(s.id), t)}
    </span>
  );
}
