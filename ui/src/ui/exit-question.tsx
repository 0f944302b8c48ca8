// The question the "exit-blocked" event asks: stay, or leave and let the
// servers roll back. Every window of the program asks it, not the main one
// alone: a child window stands above the main window, and the main window's
// question drawn under it would leave the person looking at a dimmed window
// that does nothing. The answer given in one window is the answer of all:
// Stay there takes the question away from every window.
import { useEffect, useState, type ReactNode } from "react";
import { commands, on, tell } from "../core/ipc";
import { tCount, useT } from "../core/i18n/index";
import { Button, Dialog } from "./blocks";

/** What a window says when the person stays: every other window's question goes with its own. */
export const EXIT_STAYED = "exit-stayed";

/**
 * The question, with what this page holds itself (`held`, its own lines) and
 * the count the other pages reported, worded as `elsewhere` says: the other
 * pages of a main window's program are its tabs, a child window's are windows.
 */
export function ExitQuestion({
  held,
  elsewhere,
}: {
  held?: ReactNode;
  elsewhere: "exit.elsewhere" | "exit.otherWindow";
}) {
  const t = useT();
  const [atRisk, setAtRisk] = useState<Array<{ connectionName: string }> | undefined>();
  const [error, setError] = useState<string | undefined>();
  // What the other pages on this program reported: a page that holds nothing
  // itself still names the work the exit would drop.
  const [others, setOthers] = useState(0);
  useEffect(() => {
    const offs: Array<Promise<() => void>> = [];
    let gone = false;
    offs.push(
      on<Array<{ connectionName: string }>>("exit-blocked", (list) => {
        setError(undefined);
        setOthers(0);
        setAtRisk(Array.isArray(list) ? list : []);
        void commands.unsavedElsewhere().then((r) => r.ok && !gone && setOthers(Number(r.value) || 0));
      }),
      on(EXIT_STAYED, () => (setAtRisk(undefined), setError(undefined))),
    );
    return () => {
      gone = true;
      for (const off of offs) void Promise.resolve(off).then((f) => (typeof f === "function" ? f() : undefined));
    };
  }, []);
  const stay = () => {
    setAtRisk(undefined);
    setError(undefined);
    void tell(EXIT_STAYED);
  };
  const leave = async () => {
    const r = await commands.confirmExit();
    if (!r.ok) setError(r.error.message);
  };
  return (
    <Dialog
      open={!!atRisk}
      title={t("exit.title")}
      onClose={stay}
      role="alertdialog"
      foot={
        <>
          <Button look="primary" autoFocus data-autofocus onClick={stay}>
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
      {held}
      {others > 0 && <p>{tCount(elsewhere, others)}</p>}
      {error && (
        <p className="is-bad" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
