// The console strip's file part: the open file's name with its unsaved mark,
// its git mark, the commit dialog that shows the diff drawn by lines, and the
// question asked before the console drops work nobody has saved.
import { useMemo, type ReactNode } from "react";
import { useT } from "../../core/i18n/index";
import { Button, Dialog } from "../../ui/blocks";
import { diffLines } from "./diff-lines";
import { fileName, type ScriptFile } from "../state/console";
import { useWork } from "../state";
import "../../styles/script.css";

const STATE_LABEL = {
  changed: "script.git.changed",
  untracked: "script.git.untracked",
  deleted: "script.git.deleted",
} as const;
const ABSENT_LABEL = { noGit: "script.git.noGit", notARepository: "script.git.notARepository" } as const;

function GitMark({ doc }: { doc: ScriptFile }) {
  const t = useT();
  const vcs = doc.vcs;
  if (!vcs) return null;
  if (vcs.absent === "untrusted") {
    if (doc.trustFailure)
      return (
        <>
          <span aria-hidden>·</span>
          <span className="quorvantel-script-problem" data-line title={doc.trustFailure}>
            {doc.trustFailure}
          </span>
        </>
      );
    return (
      <>
        <span aria-hidden>·</span>
        <Button small title={t("script.git.trustWhy")} onClick={() => void doc.trust()}>
          {t("script.git.trust")}
        </Button>
      </>
    );
  }
  if (vcs.absent)
    return (
      <>
        <span aria-hidden>·</span>
        <span className="quorvantel-script-quiet">{t(ABSENT_LABEL[vcs.absent])}</span>
      </>
    );
  if (!vcs.state) return null;
  return (
    <>
      <span aria-hidden>·</span>
      <Button small data-state={vcs.state} title={t("script.git.open")} onClick={() => void doc.openCommit()}>
        {t(STATE_LABEL[vcs.state])}
      </Button>
    </>
  );
}

/**
 * The file part of the console's strip: " › " after the connection's name
 * when `lead`, the file's name with its unsaved mark, then `mark` (what the
 * strip says of the connection: its production mark, the offer to run on the
 * one the tree shows), the git state and the script message.
 */
export function ScriptStrip({ doc, lead, mark }: { doc: ScriptFile; lead: boolean; mark?: ReactNode }) {
  const t = useT();
  const f = doc.file;
  return (
    <span className="quorvantel-script-strip">
      {f && lead && (
        <span className="quorvantel-script-lead" aria-hidden>
          ›
        </span>
      )}
      {f && (
        <>
          <span className="quorvantel-script-name" title={fileName(f.path)}>
            {fileName(f.path)}
          </span>
          {doc.unsaved() && (
            <span
              className="quorvantel-script-unsaved"
              role="img"
              aria-label={t("script.unsaved")}
              title={t("script.unsaved")}
            >
              ●
            </span>
          )}
          {mark}
          <GitMark doc={doc} />
        </>
      )}
      {!f && mark}
      {doc.message && (
        <span
          className="quorvantel-script-message"
          role="status"
          data-line
          title={t(doc.message.key, doc.message.params)}
        >
          {t(doc.message.key, doc.message.params)}
        </span>
      )}
      <CommitDialog doc={doc} />
    </span>
  );
}

function CommitDialog({ doc }: { doc: ScriptFile }) {
  const t = useT();
  const c = doc.commit;
  const lines = useMemo(() => (c.diff ? diffLines(c.diff) : []), [c.diff]);
  const name = doc.file ? fileName(doc.file.path) : "";
  const commit = () => void doc.commitNow();
  return (
    <Dialog
      open={c.open}
      title={t("script.commit.title", { file: name })}
      onClose={() => doc.closeCommit()}
      foot={
        <>
          <Button onClick={() => doc.closeCommit()}>{t("script.commit.close")}</Button>
          <Button look="primary" disabled={!doc.canCommit()} onClick={commit}>
            {c.committing ? t("script.commit.committing") : t("script.commit.go")}
          </Button>
        </>
      }
    >
      <div className="quorvantel-script-commit">
        {c.diff && <span className="quorvantel-chip">{t("script.git.changed")}</span>}
        {c.reading && <p className="quorvantel-advice">{t("script.commit.reading")}</p>}
        {c.diffFailure && (
          <p className="quorvantel-script-problem" role="alert">
            {t("script.commit.diffFailed", { reason: c.diffFailure })}
          </p>
        )}
        {!c.reading && !c.diffFailure && c.diff === "" && (
          <p className="quorvantel-advice">{t("script.commit.nothing")}</p>
        )}
        {lines.length > 0 && (
          <div className="quorvantel-script-diff" role="table" aria-label={t("script.commit.diff")}>
            {lines.map((l, i) => (
              <div key={i} role="row" className={`quorvantel-diff-line is-${l.kind}`}>
                <span role="cell" className="quorvantel-diff-number">
                  {l.number ?? ""}
                </span>
                <span role="cell" className="quorvantel-diff-sign">
                  {l.sign}
                </span>
                <span role="cell" className="quorvantel-diff-text">
                  {l.text}
                </span>
              </div>
            ))}
          </div>
        )}
        <label className="quorvantel-field">
          {t("script.commit.message")}
          <textarea
            rows={3}
            value={c.message}
            onChange={(e) => doc.typeCommitMessage(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && (e.ctrlKey || e.metaKey) && (e.preventDefault(), commit())}
          />
        </label>
        {c.failure && (
          <p className="quorvantel-script-problem" role="alert">
            {t("script.commit.failed", { reason: c.failure })}
          </p>
        )}
      </div>
    </Dialog>
  );
}

/** The question before the console takes another document over work nobody has saved: keep editing (first), save first, or drop it. */
export function DropQuestion() {
  const t = useT();
  const w = useWork();
  const q = w.question.drop;
  return (
    <Dialog
      open={!!q}
      role="alertdialog"
      title={t("script.drop.title")}
      onClose={() => q?.answer("keep")}
      foot={
        q && (
          <>
            <Button look="primary" autoFocus data-autofocus onClick={() => q.answer("keep")}>
              {t("script.drop.keep")}
            </Button>
            <Button onClick={() => q.answer("save")}>{t("script.drop.save")}</Button>
            <Button onClick={() => q.answer("drop")}>{t("script.drop.discard")}</Button>
          </>
        )
      }
    >
      {q && (
        <p role="alert">
          {q.road === "statement"
            ? q.name === undefined
              ? t("script.drop.statementUnfiled")
              : t("script.drop.statementFile", { name: q.name })
            : q.name === undefined
              ? t("script.drop.unfiled")
              : t("script.drop.file", { name: q.name })}
        </p>
      )}
    </Dialog>
  );
}

/** The question before a save writes over a script that changed on disk: keep editing (first), save elsewhere, or write over it. */
export function OverwriteQuestion() {
  const t = useT();
  const w = useWork();
  const q = w.question.overwrite;
  return (
    <Dialog
      open={!!q}
      role="alertdialog"
      title={q ? t("script.disk.title", { name: q.name }) : ""}
      onClose={() => q?.answer("keep")}
      foot={
        q && (
          <>
            <Button look="primary" autoFocus data-autofocus onClick={() => q.answer("keep")}>
              {t("script.disk.keep")}
            </Button>
            <Button onClick={() => q.answer("saveAs")}>{t("script.disk.saveAs")}</Button>
            <Button onClick={() => q.answer("overwrite")}>{t("script.disk.overwrite")}</Button>
          </>
        )
      }
    >
      {q && <p role="alert">{t("script.disk.body", { name: q.name })}</p>}
    </Dialog>
  );
}
