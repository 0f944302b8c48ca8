// The result's other views beside the rows: the chart, the output log and the
// results that came before.
import { useEffect, useMemo, useRef } from "react";
import { useAtomValue } from "jotai";
import { tCount, useT } from "../../core/i18n/index";
import { settingsAtom } from "../../core/state/store";
import { runLabel, chartModel } from "../state/results";
import { statusLine } from "../state/run";
import { drawCell, drawSettings, machineZone } from "./temporal";
import { lineText, useWork } from "../state";

/**
 * One button per statement of the console's output log, pressing one puts it
 * back into the console; after them the stop notice of a script run.
 */
export function PastResults() {
  const t = useT();
  const w = useWork();
  const log = w.engine.log();
  const notice = w.surfaces.state("console-1").stopNotice;
  if (log.length === 0) return null;
  return (
    <nav className="quorvantel-past" aria-label={t("result.past")}>
      {log.map((e, i) => (
        <button
          key={e.requestId}
          type="button"
          className={`quorvantel-past-entry${e.live ? " is-live" : ""}${e.error ? " is-bad" : ""}`}
          title={e.error ?? e.text}
          onClick={() => void w.putBack(e.text)}
        >
          {e.error ? "⚠ " : ""}
          {runLabel(i, e.text)}
        </button>
      ))}
      {notice && <span className="quorvantel-advice is-bad">{t("run.stopped", notice)}</span>}
    </nav>
  );
}

export function ChartView({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const buffer = w.surfaces.buffer(surface);
  const settings = useAtomValue(settingsAtom);
  const ds = useMemo(() => drawSettings(settings, machineZone()), [settings]);
  const chart = useMemo(
    () =>
      chartModel(buffer.rows, st.columns.length, (text, c) =>
        st.columns[c]?.class === "temporal" ? (drawCell(text, "temporal", ds) ?? text) : text,
      ),
    [buffer.version, st.columns, ds],
  );
  if (chart.kind !== "bars")
    return (
      <div className="quorvantel-empty">
        <p>{t(chart.kind === "noRows" ? "result.chart.noRows" : "result.chart.noNumbers")}</p>
      </div>
    );
  const label = chart.label === undefined ? t("result.rowNumber") : st.columns[chart.label]?.name;
  return (
    <figure className="quorvantel-chart">
      <figcaption>
        <strong>{t("result.chart.caption", { measure: st.columns[chart.measure]?.name, label })}</strong>{" "}
        <span className="quorvantel-advice">{t("result.chart.how")}</span>
      </figcaption>
      {chart.bars.map((b, i) => (
        <div key={i} className="quorvantel-chart-row">
          <span className="quorvantel-chart-label" title={b.label}>
            {b.label}
          </span>
          <span className="quorvantel-chart-track">
            <span
              className={`quorvantel-chart-bar${b.value < 0 ? " is-negative" : ""}`}
              style={{ left: `${b.from * 100}%`, width: `${b.length * 100}%` }}
            />
          </span>
          <span className="quorvantel-chart-value">{b.value}</span>
        </div>
      ))}
      {chart.rest > 0 && <p className="quorvantel-advice">{tCount("result.chart.rest", chart.rest, { cap: 200 })}</p>}
    </figure>
  );
}

/** The console's output log: each run with its statement, its status line and the server's notices. */
export function OutputView() {
  const w = useWork();
  const end = useRef<HTMLDivElement>(null);
  const log = w.engine.log();
  // In braces: the browser's scrollIntoView may answer a promise, and an
  // effect that answers anything but a clean-up function breaks the unmount.
  useEffect(() => {
    end.current?.scrollIntoView({ block: "end" });
  }, [log.length]);
  return (
    <div className="quorvantel-output">
      {log.map((e) => (
        <article key={e.requestId} className={e.error ? "is-bad" : undefined}>
          <pre className="quorvantel-preview">{e.text}</pre>
          <p>
            {e.error ??
              (e.outcome ? lineText(statusLine({ status: "done", outcome: e.outcome, page: 1 }, e.outcome.rows)) : "")}
          </p>
          {e.outcome?.notices.map((n, i) => (
            <p key={i} className="quorvantel-advice">
              {n}
            </p>
          ))}
        </article>
      ))}
      <div ref={end} />
    </div>
  );
}
