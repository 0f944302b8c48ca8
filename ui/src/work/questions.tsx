// The strip above the dock: the refusal banner of the last connection attempt
// and the questions that let an opening go on (a jump host's key, a password,
// the master password of a locked secret file).
import { useEffect, useRef, useState } from "react";
import { useAtomValue } from "jotai";
import { page } from "../core/ipc";
import { useT } from "../core/i18n";
import { connectionsAtom, secretStoreInfoAtom, secretsLine } from "../core/state/store";
import { Button } from "../ui/blocks";
import { useWork } from "./context";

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
        <p>{t("connect.password.remote", { name })}</p>
        <div className="quorvantel-question-actions">
          <Button autoFocus onClick={onCancel}>{t("connect.password.cancel")}</Button>
        </div>
      </div>
    );
  const ask = t("connect.password.ask", { name });
  return (
    <form className="quorvantel-question" aria-label={ask} data-question="password" onSubmit={(e) => (e.preventDefault(), onAnswer(password, rememberIt))}>
      <p>{ask}</p>
      <div className="quorvantel-question-actions">
        <label>
          {t("connect.password.box")}
          <input ref={box} type="password" style={{ width: 220 }} value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        <Button look="primary" type="submit">{t("connect.password.connect")}</Button>
        <Button onClick={onCancel}>{t("connect.password.cancel")}</Button>
      </div>
      <label className="quorvantel-check">
        <input type="checkbox" checked={rememberIt} onChange={(e) => setRemember(e.target.checked)} />
        {t("connect.password.remember")}
      </label>
      <p className="is-muted">{rememberIt ? `${t("connect.password.kept")} ${storeLine}` : t("connect.password.once")}</p>
    </form>
  );
}

/** The refusal banner and the host-key, password and unlock panels above the dock. */
export function ConnectionQuestions() {
  const t = useT();
  const w = useWork();
  const c = w.conn;
  const connections = useAtomValue(connectionsAtom);
  const secrets = useAtomValue(secretStoreInfoAtom);
  const [master, setMaster] = useState("");
  const q = c.passwordQuestion;
  const name = (id: string) => connections.find((x) => x.id === id)?.name ?? id;
  const hk = c.hostKeyQuestion;
  const line = secretsLine(secrets);
  const banner = c.refusalText || c.refusalKey || c.keyedRefusal || c.noteKey;
  return (
    <div className="quorvantel-questions">
      {banner && (
        <div role="status" className="quorvantel-banner">
          {c.refusalText && <p className="is-bad">{c.refusalText}</p>}
          {c.refusalKey && <p className="is-bad">{t(c.refusalKey)}</p>}
          {c.keyedRefusal && <p className="is-bad">{t(c.keyedRefusal.key, { reason: c.keyedRefusal.reason })}</p>}
          {c.noteKey && <p className="is-muted">{t(c.noteKey)}</p>}
        </div>
      )}
      {hk && (
        <section className="quorvantel-question" aria-label={t("connect.hostKey.head")}>
          <h3>{t("connect.hostKey.head")}</h3>
          {(hk.verdict.state === "unknown" || hk.verdict.state === "noFile") && (
            <>
              <p>{t(`connect.hostKey.${hk.verdict.state}`, { algorithm: hk.verdict.algorithm })}</p>
              <code className="quorvantel-fingerprint">{hk.verdict.fingerprint}</code>
              <div className="quorvantel-question-actions">
                <Button look="primary" onClick={() => void w.connector.trustHost()}>{t("connect.hostKey.trust")}</Button>
                <Button onClick={() => w.connector.dismissHost()}>{t("connect.hostKey.notNow")}</Button>
              </div>
              <p className="is-muted">{t("connect.hostKey.note")}</p>
            </>
          )}
          {hk.verdict.state === "downgraded" && <p className="is-bad">{t("connect.hostKey.downgraded", hk.verdict)}</p>}
          {hk.verdict.state === "changed" && <p className="is-bad">{hk.verdict.line != null ? t("connect.hostKey.changedLine", { line: hk.verdict.line }) : t("connect.hostKey.changedPin")}</p>}
        </section>
      )}
      {q && (
        <PasswordPanel key={q.connectionId} name={name(q.connectionId)} remote={page.remote()} storeLine={t(line.key, line.params)}
          onAnswer={(password, remember) => void w.connector.answerPassword(password, remember)} onCancel={() => w.connector.cancelPassword()} />
      )}
      {secrets?.kind === "locked" && (
        <form className="quorvantel-question" aria-label={t("connect.unlock.go")} onSubmit={(e) => (e.preventDefault(), void w.connector.unlock(master).then(() => setMaster("")))}>
          <div className="quorvantel-question-actions">
            <label>
              {t("connect.unlock.box")}
              <input type="password" style={{ width: 220 }} value={master} onChange={(e) => setMaster(e.target.value)} />
            </label>
            <Button look="primary" type="submit">{t("connect.unlock.go")}</Button>
          </div>
          {c.unlockError && <p className="is-bad" role="alert">{t("connect.unlock.failed", { reason: c.unlockError })}</p>}
        </form>
      )}
    </div>
  );
}
