// The refusal banner of the last connection attempt, which stands above the
// dock with the window's other notes, and the questions under the dock that
// let an opening go on (a jump host's key, a password, the master password of
// a locked secret file).
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { useAtom, useAtomValue } from "jotai";
import type { SecretStoreInfo } from "../../bindings/types";
import { page, commands, RefusedError } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n/index";
import {
  connectionsAtom,
  machineForgotAtom,
  machineNameAtom,
  printedWindowAtom,
  secretStoreInfoAtom,
  secretsLine,
} from "../../core/state/store";
import { Button } from "../../ui/blocks";
import { useWork } from "../state";
import { shortText } from "../state/results";

export interface PasswordPanelProps {
  /** The connection's name, its identifier when the list does not know it. */
  name: string;
  /** The window reads another machine: a password typed here would not reach it. */
  remote: boolean;
  /** The secret store's line under a ticked "Remember" box. */
  storeLine: string;
  onAnswer: (password: string, remember: boolean) => void;
  onCancel: () => void;
}

/** The password question; the caret goes to its box when it opens and back where it was when it closes. */
export function PasswordPanel({ name, remote, storeLine, onAnswer, onCancel }: PasswordPanelProps) {
  const t = useT();
  const [password, setPassword] = useState("");
  const [rememberIt, setRemember] = useState(false);
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const back = document.activeElement;
    if (!remote) queueMicrotask(() => box.current?.focus());
    return () => {
      if (back instanceof HTMLElement && back.isConnected) back.focus();
    };
  }, [name, remote]);
  if (remote)
    return (
      <div role="status" className="quorvantel-question" data-question="password-remote">
        <p>{t("connection.passwordElsewhere", { name })}</p>
        <div className="quorvantel-question-actions">
          <Button autoFocus onClick={onCancel}>
            {t("connect.password.cancel")}
          </Button>
        </div>
      </div>
    );
  const ask = t("connect.password.ask", { name });
  return (
    <form
      className="quorvantel-question"
      aria-label={ask}
      data-question="password"
      onSubmit={(e) => (e.preventDefault(), onAnswer(password, rememberIt))}
    >
      <p>{ask}</p>
      <div className="quorvantel-question-actions">
        <label>
          {t("connect.password.box")}
          <input
            ref={box}
            type="password"
            style={{ width: 220 }}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <Button look="primary" type="submit">
          {t("connect.password.connect")}
        </Button>
        <Button onClick={onCancel}>{t("connect.password.cancel")}</Button>
      </div>
      <label className="quorvantel-check">
        <input type="checkbox" checked={rememberIt} onChange={(e) => setRemember(e.target.checked)} />
        {t("connect.password.remember")}
      </label>
      <p className="is-muted">
        {rememberIt ? `${t("connect.password.kept")} ${storeLine}` : t("connect.password.once")}
      </p>
    </form>
  );
}

/**
 * The master-password question of a locked file vault. A vault is made from
 * the password typed twice: the store's description says whether the vault
 * exists, so the panel says up front whether it opens one or makes one; a
 * vault removed meanwhile is learnt from the program's refusal of one typing.
 */
export function UnlockPanel({
  onOpened,
  note,
  nested,
  onPutAside,
}: {
  onOpened: (info: SecretStoreInfo) => void;
  note?: string;
  nested?: boolean;
  /** Offers "Not now": the question leaves until a secret is needed. */
  onPutAside?: () => void;
}) {
  const t = useT();
  const known = useAtomValue(secretStoreInfoAtom);
  // Asked afresh when the panel appears: another window may have made the
  // vault since, and a child window's store may not have asked at all.
  const [asked, setAsked] = useState<SecretStoreInfo | undefined>();
  // A store that cannot describe itself still gets the opening question: a
  // vault that turns out not to exist is learnt from the refusal of one typing.
  const [askFailed, setAskFailed] = useState(false);
  useEffect(() => {
    let live = true;
    void commands.secretStoreInfo().then((r) => live && (r.ok ? setAsked(r.value) : setAskFailed(true)));
    return () => void (live = false);
  }, []);
  const [master, setMaster] = useState("");
  const [again, setAgain] = useState("");
  const [refusedOne, setRefusedOne] = useState(false);
  const making = refusedOne || (asked ?? known)?.vaultExists === false;
  const [failure, setFailure] = useState<string | undefined>();
  // Each refusal is brought into sight, a second one alike too: the strip
  // under the dock is short at large type and may show only the sentence
  // above the box.
  const [refusals, setRefusals] = useState(0);
  const refusal = useRef<HTMLParagraphElement>(null);
  const refusalId = useId();
  // Before the frame is drawn: the refusal is never drawn out of sight first.
  useLayoutEffect(() => {
    if (refusals > 0) refusal.current?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [refusals]);
  const [busy, setBusy] = useState(false);
  const secondBox = useRef<HTMLInputElement>(null);
  const submit = async () => {
    if (busy) return;
    setBusy(true);
    const r = await commands.unlockSecrets({ master, again: making ? again : null });
    setBusy(false);
    if (r.ok) {
      setMaster("");
      setAgain("");
      setFailure(undefined);
      return onOpened(r.value);
    }
    // The program's refusal of a first typing where no vault exists yet, told
    // by its sentence's key: its words are the page's language's.
    if (r.error instanceof RefusedError && r.error.said?.key === "said.noVaultYet") {
      setRefusedOne(true);
      setFailure(undefined);
      return queueMicrotask(() => secondBox.current?.focus());
    }
    if (making) setAgain("");
    setFailure(r.error.message);
    setRefusals((n) => n + 1);
  };
  // Until the store has described itself the panel cannot say which
  // question it is, and a box that changes meaning under the typing is worse
  // than none.
  if (!(asked ?? known) && !refusedOne && !askFailed) return null;
  const label = t(making ? "connect.unlock.make" : "connect.unlock.go");
  // Why the vault is a file of this program's: the system's store is missing, in plain words, its own on a line below.
  const why = secretsLine(asked ?? known);
  const body = (
    <>
      {note && <p>{note}</p>}
      <p>{t(making ? "connect.unlock.making" : "connect.unlock.opening")}</p>
      {why.detail !== undefined && (
        <>
          <p>{t("secrets.noStoreWhy")}</p>
          <p className="is-muted">{t("secrets.systemSaid", { reason: why.detail })}</p>
        </>
      )}
      <div className="quorvantel-question-actions">
        <label>
          {t("connect.unlock.box")}
          <input
            type="password"
            style={{ width: 220 }}
            value={master}
            aria-invalid={failure ? true : undefined}
            aria-describedby={failure ? refusalId : undefined}
            onChange={(e) => setMaster(e.target.value)}
          />
        </label>
        {making && (
          <label>
            {t("connect.unlock.again")}
            <input
              ref={secondBox}
              type="password"
              style={{ width: 220 }}
              value={again}
              onChange={(e) => setAgain(e.target.value)}
            />
          </label>
        )}
        <Button
          look="primary"
          type={nested ? "button" : "submit"}
          disabled={busy}
          onClick={nested ? () => void submit() : undefined}
        >
          {label}
        </Button>
        {onPutAside && <Button onClick={onPutAside}>{t("connect.unlock.notNow")}</Button>}
      </div>
      {failure && (
        <p ref={refusal} id={refusalId} className="is-bad" role="alert">
          {t("connect.unlock.failed", { reason: failure })}
        </p>
      )}
    </>
  );
  const common = {
    className: "quorvantel-question",
    "aria-label": label,
    "data-question": making ? "make-vault" : "unlock",
  };
  // Inside another form (the connection form) a form of its own is not allowed: Enter in its boxes answers it instead.
  if (nested)
    return (
      <div
        role="form"
        {...common}
        onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), e.stopPropagation(), void submit())}
      >
        {body}
      </div>
    );
  return (
    <form {...common} onSubmit={(e) => (e.preventDefault(), void submit())}>
      {body}
    </form>
  );
}

/** The notes above the dock: a printed window, a forgotten machine, a change of structure, a transaction, and the refusal banner. */
export function ConnectionRefusals() {
  const t = useT();
  const w = useWork();
  const c = w.conn;
  const banner = c.refusalText || c.refusalKey || c.keyedRefusal || c.noteKey;
  const [printed, setPrinted] = useAtom(printedWindowAtom);
  const forgot = useAtomValue(machineForgotAtom);
  const machineName = useAtomValue(machineNameAtom);
  return (
    <>
      {printed && (
        <div role="status" className="quorvantel-banner" data-note="window-printed">
          <p>{t("window.printed", { window: t(`window.${printed}`) })}</p>
          <Button small aria-label={t("window.printedCloseLabel")} onClick={() => setPrinted(undefined)}>
            {t("window.printedClose")}
          </Button>
        </div>
      )}
      {forgot && (
        <div role="alert" className="quorvantel-banner" data-note="machine-forgot">
          <p className="is-bad">
            {machineName ? t("machine.forgot", { name: machineName }) : t("machine.forgotUnnamed")}
          </p>
        </div>
      )}
      {w.structureNote && (
        <div role="status" className="quorvantel-banner" data-note="structure">
          <p>
            {w.structureNote.length === 0
              ? t("ddl.done.plain")
              : w.structureNote.length === 1
                ? t("ddl.done.one", { statement: shortText(w.structureNote[0], 120) })
                : tCount("ddl.done.sent", w.structureNote.length - 1, {
                    statement: shortText(w.structureNote[0], 120),
                  })}
          </p>
          <Button small aria-label={t("ddl.done.closeLabel")} onClick={() => w.clearStructureNote()}>
            {t("ddl.done.close")}
          </Button>
        </div>
      )}
      {w.tx.notice && (
        <div role="status" className="quorvantel-banner" data-note="transaction">
          <p className="is-bad">{t(w.tx.notice.key, w.tx.notice.params)}</p>
        </div>
      )}
      {banner && (
        <div role="status" className="quorvantel-banner">
          {c.refusalText && <p className="is-bad">{c.refusalText}</p>}
          {c.refusalKey && <p className="is-bad">{t(c.refusalKey)}</p>}
          {c.keyedRefusal && <p className="is-bad">{t(c.keyedRefusal.key, { reason: c.keyedRefusal.reason })}</p>}
          {c.noteKey && <p className="is-muted">{t(c.noteKey)}</p>}
        </div>
      )}
    </>
  );
}

/** The host-key, password and unlock panels under the dock, one below another. */
export function ConnectionQuestions() {
  const t = useT();
  const w = useWork();
  const c = w.conn;
  const connections = useAtomValue(connectionsAtom);
  const secrets = useAtomValue(secretStoreInfoAtom);
  const q = c.passwordQuestion;
  const name = (id: string) => connections.find((x) => x.id === id)?.name ?? id;
  const hk = c.hostKeyQuestion;
  const line = secretsLine(secrets);
  // A vault opened (here or in another window) ends a "Not now": when it locks again, the question is back.
  const open = secrets !== undefined && secrets.kind !== "locked";
  useEffect(() => {
    if (open) w.connector.vaultOpened();
  }, [open]);
  return (
    <div className="quorvantel-questions">
      {hk && (
        <section className="quorvantel-question" aria-label={t("connect.hostKey.head")}>
          <h3>{t("connect.hostKey.head")}</h3>
          {(hk.verdict.state === "unknown" || hk.verdict.state === "noFile") && (
            <>
              <p>{t(`connect.hostKey.${hk.verdict.state}`, { algorithm: hk.verdict.algorithm })}</p>
              <code className="quorvantel-fingerprint">{hk.verdict.fingerprint}</code>
              <div className="quorvantel-question-actions">
                <Button look="primary" onClick={() => void w.connector.trustHost()}>
                  {t("connect.hostKey.trust")}
                </Button>
                <Button onClick={() => w.connector.dismissHost()}>{t("connect.hostKey.notNow")}</Button>
              </div>
              <p className="is-muted">{t("connect.hostKey.note")}</p>
            </>
          )}
          {hk.verdict.state === "downgraded" && <p className="is-bad">{t("connect.hostKey.downgraded", hk.verdict)}</p>}
          {hk.verdict.state === "changed" && (
            <p className="is-bad">
              {hk.verdict.line != null
                ? t("connect.hostKey.changedLine", { line: hk.verdict.line })
                : t("connect.hostKey.changedPin")}
            </p>
          )}
        </section>
      )}
      {q && (
        <PasswordPanel
          key={q.connectionId}
          name={name(q.connectionId)}
          remote={page.remote()}
          storeLine={t(line.key, line.params)}
          onAnswer={(password, remember) => void w.connector.answerPassword(password, remember)}
          onCancel={() => w.connector.cancelPassword()}
        />
      )}
      {secrets?.kind === "locked" && !c.unlockPutAside && (
        <UnlockPanel onOpened={(info) => w.connector.unlocked(info)} onPutAside={() => w.connector.putUnlockAside()} />
      )}
    </div>
  );
}
