// The questions of a run: the confirmation, the parameters dialog, and the
// question before the console drops unsaved work.
import { useEffect, useState } from "react";
import { tCount, useT } from "../../core/i18n/index";
import { Button, Dialog, SqlPreview } from "../../ui/blocks";
import { useWork, type CloseRoad } from "../state";
import { DropQuestion, OverwriteQuestion } from "../console";

// ---- questions --------------------------------------------------------------

/** The close question's words for the road that would close the session: Disconnect keeps the first words it had. */
const closeKey = (road: CloseRoad, part: string) =>
  road === "disconnect" ? `tx.close.${part}` : `tx.close.${road}.${part}`;

/** The confirmation and the parameters dialog of a run, and the question before the console drops unsaved work. */
export function RunQuestions() {
  const t = useT();
  const w = useWork();
  const c = w.question.confirm;
  const p = w.question.params;
  const x = w.question.txSwitch;
  const z = w.question.txClose;
  const l = w.question.resetLayout;
  const h = w.question.dropHeld;
  const v = w.question.leaveStopped;
  const heldTitle = (title: string | undefined) => (title ? t("result.tableData", { name: title }) : t("zone.result"));
  const [values, setValues] = useState<Record<string, string>>({});
  // Each question starts with empty boxes.
  useEffect(() => setValues({}), [p]);
  return (
    <>
      <DropQuestion />
      <OverwriteQuestion />
      <Dialog
        open={!!c}
        role="alertdialog"
        title={c ? t(c.q.titleKey) : ""}
        onClose={() => c?.answer(false)}
        foot={
          c && (
            <>
              <Button look="subtle" autoFocus data-autofocus onClick={() => c.answer(false)}>
                {t("run.confirm.keep")}
              </Button>
              <Button look="primary" onClick={() => c.answer(true)}>
                {t("run.confirm.go")}
              </Button>
            </>
          )
        }
      >
        {c && (
          <>
            <p role="alert">{t(c.q.messageKey)}</p>
            <pre className="quorvantel-preview">{c.q.preview}</pre>
          </>
        )}
      </Dialog>
      <Dialog
        open={!!v}
        role="alertdialog"
        title={v ? t("run.leave.title", { name: v.name }) : ""}
        onClose={() => v?.answer(false)}
        foot={
          v && (
            <>
              <Button look="subtle" autoFocus data-autofocus onClick={() => v.answer(false)}>
                {t("run.leave.keep")}
              </Button>
              <Button look="primary" onClick={() => v.answer(true)}>
                {t("run.leave.go")}
              </Button>
            </>
          )
        }
      >
        {v && (
          <>
            <p>{t("run.leave.body")}</p>
            {v.tx && <p role="alert">{t(v.tx === "failed" ? "run.leave.txFailed" : "run.leave.tx")}</p>}
          </>
        )}
      </Dialog>
      <Dialog
        open={!!x}
        role="alertdialog"
        title={t("tx.switch.title")}
        onClose={() => x?.answer("keep")}
        foot={
          x && (
            <>
              <Button look="subtle" autoFocus data-autofocus onClick={() => x.answer("keep")}>
                {t(x.mode === "auto" ? "tx.switch.keepManual" : "tx.switch.keepAuto")}
              </Button>
              <Button onClick={() => x.answer("rollback")}>{t("tx.switch.rollback")}</Button>
              {!x.failed && (
                <Button look="primary" onClick={() => x.answer("commit")}>
                  {t("tx.switch.commit")}
                </Button>
              )}
            </>
          )
        }
      >
        {x && (
          <p role="alert">
            {t(x.failed ? "tx.switch.failed" : "tx.switch.open", {
              mode: t(x.mode === "auto" ? "toolbar.auto" : "toolbar.manual"),
            })}
          </p>
        )}
      </Dialog>
      <Dialog
        open={!!z}
        role="alertdialog"
        title={z ? t("tx.close.title", { name: z.name }) : ""}
        onClose={() => z?.answer("keep")}
        foot={
          z && (
            <>
              <Button look="subtle" autoFocus data-autofocus onClick={() => z.answer("keep")}>
                {t(closeKey(z.road, "keep"))}
              </Button>
              <Button onClick={() => z.answer("rollback")}>{t(closeKey(z.road, "rollback"))}</Button>
              {!z.failed && (
                <Button look="primary" onClick={() => z.answer("commit")}>
                  {t(closeKey(z.road, "commit"))}
                </Button>
              )}
            </>
          )
        }
      >
        {z && <p role="alert">{t(closeKey(z.road, z.failed ? "failed" : "open"))}</p>}
      </Dialog>
      <Dialog
        open={!!l}
        role="alertdialog"
        title={t("layout.reset.title")}
        onClose={() => l?.answer(false)}
        foot={
          l && (
            <>
              <Button look="primary" autoFocus data-autofocus onClick={() => l.answer(false)}>
                {t("layout.reset.keep")}
              </Button>
              <Button onClick={() => l.answer(true)}>{t("layout.reset.go")}</Button>
            </>
          )
        }
      >
        {l && (
          <>
            <p role="alert">{t("layout.reset.said")}</p>
            <ul>
              {l.held.map((one) => (
                <li key={one.surface}>{tCount("layout.reset.held", one.count, { title: heldTitle(one.title) })}</li>
              ))}
            </ul>
          </>
        )}
      </Dialog>
      <Dialog
        open={!!h}
        role="alertdialog"
        title={
          !h
            ? ""
            : h.road === "tab"
              ? t("tab.closeHeld.title", { name: heldTitle(h.held[0]?.title) })
              : t("project.dropHeld.title")
        }
        onClose={() => h?.answer(false)}
        foot={
          h && (
            <>
              <Button look="primary" autoFocus data-autofocus onClick={() => h.answer(false)}>
                {t(h.road === "tab" ? "tab.closeHeld.keep" : "project.dropHeld.keep")}
              </Button>
              <Button onClick={() => h.answer(true)}>
                {t(h.road === "tab" ? "tab.closeHeld.go" : "project.dropHeld.go")}
              </Button>
            </>
          )
        }
      >
        {h && (
          <>
            <p role="alert">{t(h.road === "tab" ? "tab.closeHeld.said" : "project.dropHeld.said")}</p>
            <ul>
              {h.held.map((one) => (
                <li key={one.surface}>{tCount("layout.reset.held", one.count, { title: heldTitle(one.title) })}</li>
              ))}
            </ul>
          </>
        )}
      </Dialog>
      <Dialog
        open={!!p}
        title={t("run.params.title")}
        onClose={() => p?.answer(undefined)}
        foot={
          p && (
            <>
              <Button onClick={() => p.answer(undefined)}>{t("run.confirm.keep")}</Button>
              <Button look="primary" onClick={() => p.answer(p.names.map((n) => [n, values[n] ?? ""]))}>
                {t("run.params.run")}
              </Button>
            </>
          )
        }
      >
        {p && (
          <>
            <p>{t("run.params.explain")}</p>
            <SqlPreview sql={p.statement} parameters={p.names} />
            {p.names.map((n) => (
              <label key={n} className="quorvantel-field is-mono">
                {n}
                <input value={values[n] ?? ""} onChange={(e) => setValues({ ...values, [n]: e.target.value })} />
              </label>
            ))}
          </>
        )}
      </Dialog>
    </>
  );
}
