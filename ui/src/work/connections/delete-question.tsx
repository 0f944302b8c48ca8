// The questions asked before a connection is deleted: what goes with it, what
// becomes of a transaction one of its sessions holds, and what the program
// refused.
import { useRef, useState } from "react";
import { atom, useAtom, useAtomValue } from "jotai";
import type { ConnectionConfig, SessionInfo } from "../../bindings/types";
import { commands, type AppError } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { connectionsAtom } from "../../core/state/store";
import { Button, Dialog } from "../../ui/blocks";
import { deleteNote } from "./draft";

export type Verdict =
  | { state: "idle" }
  | { state: "trying" }
  | { state: "reached" }
  /** The server asked for a password; `said` is its own words, `typed` whether the test sent one. */
  | { state: "password"; said: string; typed: boolean }
  | { state: "noFile"; folder: boolean }
  | { state: "refused"; message: string };

/** The connection a delete question names, shared by the connections window and the main window. */
export const deleteQuestionAtom = atom<string | undefined>(undefined);

/** "Delete a connection": asks, then deletes and lets the caller refresh. */
export function DeleteQuestion({
  onDeleted,
  onFailed,
  beforeDelete,
}: {
  onDeleted: () => Promise<void> | void;
  /** The delete failed: the error itself, so that a locked vault's refusal is told by its mark. */
  onFailed: (error: AppError) => void;
  /**
   * Deleting closes the connection's sessions, and the server rolls back a
   * transaction one of them holds: answers whether the deletion may go on,
   * once the person chose what becomes of that work.
   */
  beforeDelete: (connectionId: string) => Promise<boolean>;
}) {
  const t = useT();
  const [asked, setAsked] = useAtom(deleteQuestionAtom);
  const connections = useAtomValue(connectionsAtom);
  const named = connections.find((c) => c.id === asked);
  // The dialog keeps showing the connection it opened for while it closes.
  const shown = useRef<ConnectionConfig | undefined>(undefined);
  if (named) shown.current = named;
  const c = shown.current;
  const note = c && deleteNote(c);
  return (
    <Dialog
      open={!!named}
      role="alertdialog"
      title={t("conns.delete.title")}
      onClose={() => setAsked(undefined)}
      foot={
        c && (
          <>
            <Button autoFocus data-autofocus onClick={() => setAsked(undefined)}>
              {t("conns.delete.keep")}
            </Button>
            <Button
              onClick={async () => {
                setAsked(undefined);
                if (!(await beforeDelete(c.id))) return;
                const r = await commands.deleteConnection({ connectionId: c.id });
                if (!r.ok) onFailed(r.error);
                else await onDeleted();
              }}
            >
              {t("conns.delete.go")}
            </Button>
          </>
        )
      }
    >
      {c && (
        <p>
          {t("conns.delete.ask", { name: c.name })}
          {note ? " " + t(note) : ""}
        </p>
      )}
    </Dialog>
  );
}

/** The sessions of a connection that hold a transaction not yet ended, with whether it failed. */
async function heldTransactions(connectionId: string): Promise<Array<{ session: SessionInfo; failed: boolean }>> {
  const list = await commands.listSessions();
  if (!list.ok) return [];
  const held: Array<{ session: SessionInfo; failed: boolean }> = [];
  for (const s of list.value.filter((x) => x.connectionId === connectionId)) {
    const st = await commands.txStatus({ sessionId: s.id });
    if (st.ok && (st.value.state === "open" || st.value.state === "failed"))
      held.push({ session: s, failed: st.value.state === "failed" });
  }
  return held;
}

type CloseChoice = "commit" | "rollback" | "keep";
type CloseAsk = { name: string; failed: boolean; answer: (c: CloseChoice) => void };

/**
 * Before this window deletes a connection: a transaction one of its
 * sessions holds would be rolled back by the server with nothing said, so
 * the person commits it, rolls it back, or keeps the connection, as the main
 * window asks. The main window is told how the transaction ended and settles
 * its statements in the history. Answers whether the deletion may go on.
 */
export function useCloseQuestion(onFailed: (message: string) => void) {
  const [asked, setAsked] = useState<CloseAsk | undefined>();
  const mayDelete = async (connectionId: string): Promise<boolean> => {
    for (const { session, failed } of await heldTransactions(connectionId)) {
      const choice = await new Promise<CloseChoice>((answer) =>
        setAsked({ name: session.connectionName, failed, answer: (c) => (setAsked(undefined), answer(c)) }),
      );
      if (choice === "keep") return false;
      const r = await commands.runTransaction({
        sessionId: session.id,
        command: choice,
      });
      if (!r.ok) return (onFailed(r.error.message), false);
      if (r.value.after.state !== "idle") return false;
    }
    return true;
  };
  return { asked, mayDelete };
}

/** The question of useCloseQuestion, in the words the main window uses for the same road. */
export function CloseQuestion({ asked }: { asked: CloseAsk | undefined }) {
  const t = useT();
  return (
    <Dialog
      open={!!asked}
      role="alertdialog"
      title={asked ? t("tx.close.title", { name: asked.name }) : ""}
      onClose={() => asked?.answer("keep")}
      foot={
        asked && (
          <>
            <Button look="subtle" autoFocus data-autofocus onClick={() => asked.answer("keep")}>
              {t("tx.close.delete.keep")}
            </Button>
            <Button onClick={() => asked.answer("rollback")}>{t("tx.close.delete.rollback")}</Button>
            {!asked.failed && (
              <Button look="primary" onClick={() => asked.answer("commit")}>
                {t("tx.close.delete.commit")}
              </Button>
            )}
          </>
        )
      }
    >
      {asked && <p role="alert">{t(asked.failed ? "tx.close.delete.failed" : "tx.close.delete.open")}</p>}
    </Dialog>
  );
}
