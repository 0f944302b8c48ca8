// The question asked before a connection is deleted: what goes with it, and
// what the program refused.
import { useRef } from "react";
import { atom, useAtom, useAtomValue } from "jotai";
import type { ConnectionConfig } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { connectionsAtom } from "../../core/state/store";
import { Button, Dialog } from "../../ui/blocks";
import { deleteNote } from "./draft";

export type Verdict =
  | { state: "idle" }
  | { state: "trying" }
  | { state: "reached" }
  | { state: "password" }
  | { state: "noFile"; folder: boolean }
  | { state: "refused"; message: string };

/** The connection a delete question names, shared by the connections window and the main window. */
export const deleteQuestionAtom = atom<string | undefined>(undefined);

/** "Delete a connection": asks, then deletes and lets the caller refresh. */
export function DeleteQuestion({
  onDeleted,
  onFailed,
}: {
  onDeleted: () => Promise<void> | void;
  onFailed: (message: string) => void;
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
      title={t("conns.delete.title")}
      onClose={() => setAsked(undefined)}
      foot={
        c && (
          <>
            <Button autoFocus onClick={() => setAsked(undefined)}>
              {t("conns.delete.keep")}
            </Button>
            <Button
              onClick={async () => {
                const r = await commands.deleteConnection({ connectionId: c.id });
                setAsked(undefined);
                if (!r.ok) onFailed(r.error.message);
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
