// The workspace's dock of zones and data tabs, the connection questions and
// the run questions.
import { useEffect, useMemo, useRef, useState } from "react";
import { useAtom, useAtomValue } from "jotai";
import { DockviewDefaultTab, DockviewReact, type DockviewApi, type IDockviewPanelHeaderProps, type IDockviewPanelProps } from "dockview-react";
import "dockview/dist/styles/dockview.css";
import "../styles/work.css";
import { call, on } from "../core/ipc";
import { tCount, useT } from "../core/i18n";
import { connectionsAtom, layoutTextAtom, openZonesAtom, zoneRequestAtom, secretStoreInfoAtom, secretsLine } from "../core/state/store";
import { Button, Dialog, FaultBoundary, KindMark } from "../ui/blocks";
import { acceptLayout, isDataTab } from "./layout";
import { zoneCloseRequestAtom } from "./screens";
import { useWork } from "./context";
import { TreePanel } from "./tree-view";
import { ConsolePanel } from "./console";
import { ResultPanel } from "./result";

export { WorkContext } from "./context";
export { ExitQuestion, WorkArea, WorkFooterParts, Workspace, type FirstRunActions } from "./dock";

// ---- questions --------------------------------------------------------------

/** The confirmation and the parameters dialog of a run. */
export function RunQuestions() {
  const t = useT();
  const w = useWork();
  const c = w.question.confirm;
  const p = w.question.params;
  const [values, setValues] = useState<Record<string, string>>({});
  return (
    <>
      <Dialog open={!!c} title={c ? t(c.q.titleKey) : ""} onClose={() => c?.answer(false)}
        foot={c && <><Button look="subtle" autoFocus onClick={() => c.answer(false)}>{t("run.confirm.keep")}</Button><Button look="primary" onClick={() => c.answer(true)}>{t("run.confirm.go")}</Button></>}>
        {c && <><p role="alert">{t(c.q.messageKey)}</p><pre className="quorvantel-preview">{c.q.preview}</pre></>}
      </Dialog>
      <Dialog open={!!p} title={t("run.params.title")} onClose={() => p?.answer(undefined)}
        foot={p && <><Button onClick={() => p.answer(undefined)}>{t("run.confirm.keep")}</Button><Button look="primary" onClick={() => p.answer(p.names.map((n) => [n, values[n] ?? ""]))}>{t("run.params.run")}</Button></>}>
        {p && (
          <>
            <p>{t("run.params.explain")}</p>
            <pre className="quorvantel-preview">{p.statement}</pre>
            {p.names.map((n) => (
              <label key={n} className="quorvantel-field is-mono">{n}<input value={values[n] ?? ""} onChange={(e) => setValues({ ...values, [n]: e.target.value })} /></label>
            ))}
          </>
        )}
      </Dialog>
    </>
  );
}
