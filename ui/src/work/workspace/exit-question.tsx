// The question asked before the window closes over work not saved or
// transactions still open.
import { useEffect, useState } from "react";
import { useAtomValue } from "jotai";
import { on, commands } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n/index";
import { Button, Dialog } from "../../ui/blocks";
import { consoleScriptAtom, consoleUnfiledAtom, unappliedEditsAtom } from "../state/console";

/** The question the "exit-blocked" event asks: stay, or leave and let the servers roll back. */
export function ExitQuestion() {
  const t = useT();
  const script = useAtomValue(consoleScriptAtom);
  const unfiled = useAtomValue(consoleUnfiledAtom);
  const unapplied = useAtomValue(unappliedEditsAtom);
  const [atRisk, setAtRisk] = useState<Array<{ connectionName: string }> | undefined>();
  const [error, setError] = useState<string | undefined>();
  // What the other pages on this program reported: a page that holds nothing
  // itself still names the work the exit would drop.
  const [elsewhere, setElsewhere] = useState(0);
  useEffect(() => {
    let off: (() => void) | undefined;
    let gone = false;
    void Promise.resolve(
      on<Array<{ connectionName: string }>>("exit-blocked", (list) => {
        setError(undefined);
        setElsewhere(0);
        setAtRisk(Array.isArray(list) ? list : []);
        void commands.unsavedElsewhere().then((r) => r.ok && !gone && setElsewhere(Number(r.value) || 0));
      }),
    ).then((f) => {
      off = typeof f === "function" ? f : undefined;
      if (gone) off?.();
    });
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  const forget = () => (setAtRisk(undefined), setError(undefined));
  const leave = async () => {
    const r = await commands.confirmExit();
    if (!r.ok) setError(r.error.message);
  };
  return (
    <Dialog
      open={!!atRisk}
      title={t("exit.title")}
      onClose={forget}
      role="alertdialog"
      foot={
        <>
          <Button look="primary" autoFocus data-autofocus onClick={forget}>
            {t("exit.stay")}
          </Button>
          <Button onClick={() => void leave()}>{t("exit.leave")}</Button>
        </>
      }
    >
      {atRisk && atRisk.length > 0 && (
        <>
          <p>{t("exit.sessions", { total: atRisk.length })}</p>
          <p>{t("exit.affected", { names: atRisk.map((s) => s.connectionName).join(", ") })}</p>
        </>
      )}
      {script?.dirty && <p>{t("exit.unsavedNamed", { name: script.name })}</p>}
      {unfiled && <p>{t("exit.unfiled")}</p>}
      {unapplied > 0 && <p>{tCount("exit.unapplied", unapplied)}</p>}
      {elsewhere > 0 && <p>{tCount("exit.elsewhere", elsewhere)}</p>}
      {error && (
        <p className="is-bad" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
