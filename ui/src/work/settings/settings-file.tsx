// The settings document itself: the report of what the file held that this build
// did not obey, the buttons that open it or its folder, and the saved passwords.
import { useEffect, useState } from "react";
import { useAtomValue } from "jotai";
import type { HeldSecret, SecretStoreInfo, SettingsReport } from "../../bindings/types";
import { commands, type Result, localise } from "../../core/ipc";
import { secretStoreInfoAtom } from "../../core/state/store";
import { Button, Chip } from "../../ui/blocks";
import { useLatestAsk } from "../../ui/latest";
import { Translate } from "./settings-base";

export function FileReport({
  report,
  notWritten,
  t,
}: {
  report: SettingsReport | undefined;
  notWritten: boolean;
  t: Translate;
}) {
  const damage = report?.damage;
  const rejected = report?.rejected ?? [];
  if (!damage && rejected.length === 0 && !notWritten) return null;
  return (
    <div className="quorvantel-settings-report" role="status">
      {damage && (
        <p>
          {t("sw.report.damage", { why: t(`sw.report.${damage.fault}`, { line: damage.line, column: damage.column }) })}
        </p>
      )}
      {rejected.length > 0 && <p>{t("sw.report.rejected", { fields: rejected.join(", ") })}</p>}
      {notWritten && <p>{t("sw.report.notWritten")}</p>}
      <OpenerButton
        mark="reveal_settings_folder"
        command={commands.revealSettingsFolder}
        label={t("sw.report.folder")}
        t={t}
      />
    </div>
  );
}

/**
 * A button that shows a folder or a file through the desktop; when nothing
 * could show it, the window says so in plain words, the system's own words
 * on a line below.
 */
export function OpenerButton({
  mark,
  command,
  label,
  t,
}: {
  /** The mark of the failure's line: the command's name, which the browser flows look for. */
  mark: string;
  command: () => Promise<Result<null>>;
  label: string;
  t: Translate;
}) {
  const [failure, setFailure] = useState<string | undefined>();
  const press = async () => {
    const r = await command();
    setFailure(r.ok ? undefined : r.error.message);
  };
  return (
    <>
      <Button title={label} onClick={() => void press()}>
        {label}
      </Button>
      {failure !== undefined && (
        <span role="alert" className="quorvantel-opener-failure" data-command={mark}>
          <span>{t("opener.notShown")}</span>
          <span className="quorvantel-field-rule">{t("opener.detail", { reason: failure })}</span>
        </span>
      )}
    </>
  );
}

export function PasswordsSection({ t }: { t: Translate }) {
  const [held, setHeld] = useState<HeldSecret[] | undefined>();
  const [error, setError] = useState<string | undefined>();
  const [locked, setLocked] = useState<SecretStoreInfo | undefined>();
  // A second Forget reads the list again before the first reading answers.
  const reads = useLatestAsk();
  const read = async () => {
    const latest = reads.begin();
    const r = await commands.heldSecrets();
    if (!latest()) return;
    if (r.ok) (setHeld(r.value), setError(undefined));
    else setError(localise(r.error.message));
  };
  // The vault opened or locked in another window: what this page said of it no longer holds.
  const info = useAtomValue(secretStoreInfoAtom);
  useEffect(() => {
    if (info && info.kind !== "locked") setLocked(undefined);
    void read();
  }, [info?.kind, info?.reason]);
  const lock = async () => {
    const r = await commands.lockSecrets();
    if (r.ok) (setLocked(r.value), setError(undefined));
    else setError(localise(r.error.message));
    await read();
  };
  const forget = async (h: HeldSecret) => {
    const r = await commands.forgetSecret({ connectionId: h.connectionId, slot: h.slot });
    if (!r.ok) return setError(localise(r.error.message));
    await read();
  };
  const slotName = (h: HeldSecret) =>
    t(h.broker && h.slot === "databasePassword" ? "sw.slot.brokerPassword" : `sw.slot.${h.slot}`);
  return (
    <div className="quorvantel-settings-secrets">
      <Button onClick={() => void lock()}>{t("sw.secrets.lock")}</Button>
      {locked && <p role="status">{t(locked.kind === "locked" ? "sw.secrets.locked" : "sw.secrets.nothingToLock")}</p>}
      <h3>{t("sw.secrets.stored")}</h3>
      {error ? (
        <p role="alert">{t("sw.secrets.unread", { reason: error })}</p>
      ) : held && held.length === 0 ? (
        <p>{t("sw.secrets.empty")}</p>
      ) : (
        <ul>
          {(held ?? []).map((h) => (
            <li key={`${h.connectionId} ${h.slot}`}>
              <span>{h.connectionName}</span>
              {h.broker && <Chip>{t("sw.secrets.broker")}</Chip>}
              <span>{slotName(h)}</span>
              <Button small onClick={() => void forget(h)}>
                {t("sw.secrets.forget")}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
