// The editing parts of the result panel: the head's edit state with Preview,
// Revert and Apply, the notes under the body, the "What will run" dialog, the
// edit box of a cell and the marks of edited cells and rows.
import { useRef, type FocusEvent, type KeyboardEvent, type MouseEvent } from "react";
import { Check, Undo2 } from "lucide-react";
import { t as translate, tCount, useT } from "../../core/i18n/index";
import { Button, Chip, Dialog, Spinner, SqlPreview } from "../../ui/blocks";
import { useLines } from "../../ui/lines";
import { applyVerdict } from "../../ui/commands";
import { useWork } from "../state";
import { deleteRefusal, failureSaid, insertRefusal, resultRefusal, type Said } from "../state/results";
import type { Work } from "../state";
import { fromTextBox } from "./value";
import "../../styles/edit.css";

const say = (s: Said) => translate(s.key, s.params);

/** The parts of the head's edit state, each standing (and folding) on its own in the head's line. */
export type EditHeadPart = "state" | "count" | "preview" | "revert" | "apply";

/**
 * One part of the head's edit state: "Editable" or "Read-only" (and that an
 * apply runs), and with edits pending their count and the three buttons.
 * Nothing when the part has nothing to say.
 */
export function EditHead({ surface, part }: { surface: string; part: EditHeadPart }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const f = w.editing.facts(surface);
  const count = w.editing.pendingCount(surface);
  const blocked = w.editing.blocked(surface);
  if (part === "state") {
    const why = resultRefusal(f);
    const readOnly = f.readOnly || st.editability?.state === "readOnly" || (!!st.sql && !f.canEdit);
    if (why && !readOnly && !st.applying) return null;
    return (
      <span className="quorvantel-edit-head">
        {!why && <Chip tone="good">{t("edit.editable")}</Chip>}
        {why && readOnly && (
          <span title={say(why)}>
            <Chip>{t("edit.readOnly")}</Chip>
          </span>
        )}
        {st.applying && (
          <span role="status" className="quorvantel-advice">
            <Spinner />
            {t("edit.applying")}
          </span>
        )}
      </span>
    );
  }
  if (count === 0) return null;
  return (
    <span className="quorvantel-edit-head">
      {part === "count" && <span className="quorvantel-edit-count">{tCount("edit.unapplied", count)}</span>}
      {part === "preview" && (
        <Button small disabled={blocked} onClick={() => void w.editing.showPreview(surface)}>
          {t("edit.preview")}
        </Button>
      )}
      {part === "revert" && (
        <Button small onClick={() => w.editing.revert(surface)}>
          {t("edit.revert")}
        </Button>
      )}
      {part === "apply" && (
        <Button small look="primary" disabled={blocked} onClick={() => void w.editing.apply(surface)}>
          {t("edit.apply")}
        </Button>
      )}
    </span>
  );
}

/** Apply and Revert among the panel's tools, refused as the command table refuses them. */
export function EditTools({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const pending = w.editing.pendingCount(surface) > 0;
  const f = w.editing.facts(surface);
  const applying = applyVerdict({
    pending,
    session: !!st.session && !w.editing.sessionGone(surface),
    editable: f.canEdit,
    unfilled: w.editing.unfilled(surface),
  });
  const tool = (label: string, why: Said | undefined) => (why ? say(why) : label);
  return (
    <>
      <Button
        small
        look="glyph"
        icon={Check}
        disabled={!!applying || st.applying}
        label={t("menu.entry.edit.apply")}
        title={tool(t("menu.entry.edit.apply"), applying)}
        onClick={() => void w.editing.apply(surface)}
      />
      <Button
        small
        look="glyph"
        icon={Undo2}
        disabled={!pending}
        label={t("menu.entry.edit.revert")}
        title={tool(t("menu.entry.edit.revert"), pending ? undefined : { key: "ctx.reason.nothingPending" })}
        onClick={() => w.editing.revert(surface)}
      />
    </>
  );
}

/**
 * The sentences the notes under the body print about what may not be
 * edited: the whole result's refusal in the rows' view, or the refusals of
 * adding and deleting rows, then the refusal of the last cell asked for
 * unless it says the same. The value pane leaves out what these say.
 */
export function refusalNotes(w: Work, surface: string, rowsView: boolean): Array<{ text: string; alert?: boolean }> {
  const st = w.surfaces.state(surface);
  if (st.columns.length === 0) return [];
  const f = w.editing.facts(surface);
  const notes: Array<{ text: string; alert?: boolean }> = [];
  if (rowsView && st.sql) {
    const whole = resultRefusal(f);
    if (whole && whole.key !== "edit.cell.notKnown") notes.push({ text: say(whole) });
    else if (!whole) {
      const draftSelected = st.selectedRow !== undefined && w.surfaces.buffer(surface).isDraft(st.selectedRow);
      for (const why of [insertRefusal(f), draftSelected ? undefined : deleteRefusal(f)])
        if (why) notes.push({ text: say(why) });
    }
  }
  // A cell of a result that cannot be edited at all is refused with the
  // result's own sentence, already printed above.
  const cell = st.refusedColumn && say(st.refusedColumn);
  if (cell && !notes.some((n) => n.text === cell)) notes.push({ text: cell, alert: true });
  return notes;
}

/** The notes under the body, in their order. */
export function EditNotes({ surface, rowsView }: { surface: string; rowsView: boolean }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  // Each note keeps to one line under the rows, and says the rest when asked.
  const { box, whole, toggle } = useLines<HTMLDivElement>(":scope > p");
  if (st.columns.length === 0) return null;
  const refusals = refusalNotes(w, surface, rowsView);
  const notes: Array<{ text: string; bad?: boolean }> = refusals.filter((n) => !n.alert);
  const refused = refusals.find((n) => n.alert);
  const unfilled = w.editing.unfilled(surface);
  if (w.editing.pendingCount(surface) > 0 && w.editing.sessionGone(surface))
    notes.push({ text: t("edit.sessionGone"), bad: true });
  else if (unfilled)
    notes.push({ text: t("ctx.reason.unfilled", { row: unfilled.row + 1, column: unfilled.column }), bad: true });
  for (const x of st.editFailures) {
    const s = failureSaid(x);
    notes.push({ text: t("edit.failure.line", { row: s.row, reason: say(s.reason) }), bad: true });
  }
  const changed = st.editFailures.some((x) => x.kind === "rowChanged");
  const any = notes.length > 0 || changed || st.editApplied !== undefined || refused !== undefined || !!st.editError;
  return (
    <div ref={box} className={`quorvantel-edit-notes${whole ? " is-whole" : ""}`} aria-live="polite" data-lines>
      {any && toggle && <span className="quorvantel-edit-notes-toggle">{toggle}</span>}
      {notes.map((n, i) => (
        <p key={i} className={`quorvantel-advice${n.bad ? " is-bad" : ""}`} title={whole ? undefined : n.text}>
          {n.text}
        </p>
      ))}
      {changed && (
        <p className="quorvantel-edit-anyway">
          <Button small disabled={w.editing.blocked(surface)} onClick={() => void w.editing.writeAnyway(surface)}>
            {t("edit.writeAnyway")}
          </Button>
          <span className="quorvantel-advice">{t("edit.writeAnywayNote")}</span>
        </p>
      )}
      {st.editApplied !== undefined && (
        <p role="status" className="quorvantel-advice">
          {tCount("edit.written", st.editApplied)}
        </p>
      )}
      {refused && (
        <p role="alert" className="quorvantel-advice is-bad">
          {refused.text}
        </p>
      )}
      {st.editError && (
        <p role="alert" className="quorvantel-advice is-bad">
          {t("edit.commandFailed", { reason: st.editError })}
        </p>
      )}
    </div>
  );
}

/** "What will run": the statements of the pending edits, shown and never run. */
export function PreviewDialog({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const p = w.editing.preview;
  const open = p?.surface === surface;
  return (
    <Dialog
      open={open}
      title={t("edit.previewTitle")}
      onClose={() => w.editing.closePreview()}
      foot={
        <>
          <Button onClick={() => w.editing.closePreview()}>{t("edit.close")}</Button>
          <Button look="primary" disabled={w.editing.blocked(surface)} onClick={() => void w.editing.apply(surface)}>
            {t("edit.apply")}
          </Button>
        </>
      }
    >
      <p className="quorvantel-advice">{t("edit.previewWarning")}</p>
      <div className="quorvantel-edit-preview">
        {open && p.texts.map((text, i) => <SqlPreview key={i} sql={text} />)}
      </div>
    </Dialog>
  );
}

/**
 * A cell's edit box: Enter commits, Escape cancels, leaving it commits; Tab
 * (Shift+Tab) commits and hands the move to the next (previous) cell to
 * `onTab` when the grid gives one. A value holding a line break is edited in
 * a box of several lines (Shift+Enter breaks a line there): a one-line box
 * drops line breaks from what it is given, so leaving it would write the
 * value back without them.
 */
export function EditBox({
  surface,
  row,
  column,
  name,
  done,
  onTab,
}: {
  surface: string;
  row: number;
  column: number;
  name: string;
  done: () => void;
  onTab?: (back: boolean) => void;
}) {
  const t = useT();
  const w = useWork();
  const closed = useRef(false);
  const initial = w.editing.shown(surface, row, column) ?? "";
  const commit = (value: string) => {
    if (closed.current) return;
    closed.current = true;
    const next = fromTextBox(value, initial);
    if (next !== undefined) w.editing.edit(surface, row, column, next);
    else w.surfaces.update(surface, { editingCell: undefined });
    done();
  };
  const props = {
    autoFocus: true,
    className: "quorvantel-edit-box",
    "aria-label": t("edit.box", { column: name }),
    defaultValue: initial,
    onClick: (e: MouseEvent) => e.stopPropagation(),
    onDoubleClick: (e: MouseEvent) => e.stopPropagation(),
    onBlur: (e: FocusEvent<HTMLInputElement | HTMLTextAreaElement>) => commit(e.currentTarget.value),
    onKeyDown: (e: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      if (e.key === "Enter" && !e.shiftKey) (e.preventDefault(), commit(e.currentTarget.value));
      else if (e.key === "Tab" && onTab) {
        e.preventDefault();
        commit(e.currentTarget.value);
        onTab(e.shiftKey);
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        closed.current = true;
        w.surfaces.update(surface, { editingCell: undefined });
        done();
      }
    },
  };
  return /[\r\n]/.test(initial) ? (
    <textarea {...props} className="quorvantel-edit-box is-lines" />
  ) : (
    <input {...props} />
  );
}

// Most drawn rows and cells have no mark: one answer shared by them all, not
// a new object per cell on every scrolled frame.
const NO_MARK: { className: string; title?: string } = Object.freeze({ className: "" });

/** The mark of a row: a draft, or one the server no longer has (or will not, once applied). */
export function rowMark(w: Work, surface: string, row: number): { className: string; title?: string } {
  const buffer = w.surfaces.buffer(surface);
  if (buffer.isDraft(row)) return { className: " is-draft", title: translate("edit.mark.draft") };
  if (buffer.isGone(row)) return { className: " is-gone", title: translate("edit.mark.gone") };
  if (w.surfaces.pending(surface).isRemoved(row))
    return { className: " is-removed", title: translate("edit.mark.gone") };
  return NO_MARK;
}

/** The mark of a cell with a pending edit: edited, or failed when its row did not go in. */
export function cellMark(w: Work, surface: string, row: number, column: number): { className: string; title?: string } {
  if (!w.surfaces.pending(surface).at(row, column)) return NO_MARK;
  const failure = w.surfaces.state(surface).editFailures.find((f) => f.row === row);
  if (!failure) return { className: " is-edited", title: translate("edit.mark.edited") };
  const s = failureSaid(failure);
  return { className: " is-failed", title: translate("edit.failure.line", { row: s.row, reason: say(s.reason) }) };
}
