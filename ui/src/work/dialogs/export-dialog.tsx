// The Export dialog of a result: the format and its options, then the whole
// result (the statement under the grid's condition and order, every row)
// written by the program to a file chosen in the program's own save dialog,
// with a progress line and a cancel. Edited options are remembered in the
// settings when the dialog closes, and only when they changed.
import { useEffect, useRef, useState } from "react";
import { atom, useAtom, useAtomValue } from "jotai";
import type { ExportFormat, ExportOptions, ExportProgress, ExportReport, LineEnding } from "../../bindings/types";
import { channel, saveFilters, commands } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n/index";
import { sessionsAtom, settingsAtom } from "../../core/state/store";
import { BusyLine, Button, Dialog, LiveMessages, ProgressBar, Segmented, Switch, TextField } from "../../ui/blocks";
import { StoppedWait, type Work, useWatchStopped, useWork } from "../state";
import "../../styles/export.css";
import {
  batchRowsOf,
  exportRefusal,
  FORMATS,
  optionsSent,
  progressLine,
  reportLine,
  sameOptions,
  startingOptions,
  suggestedName,
} from "./export";

/** The result surface whose rows the dialog writes; undefined while closed. */
export const exportDialogAtom = atom<{ surface: string } | undefined>(undefined);

const FORMAT_TITLE: Record<ExportFormat, string> = {
  csv: "export.format.csv",
  json: "export.format.json",
  insertScript: "export.format.insertScript",
  markdown: "export.format.markdown",
  html: "export.format.html",
  xml: "export.format.xml",
  xlsx: "export.format.xlsx",
};
const PRESETS: Array<{ value: string; key: string }> = [
  { value: ",", key: "export.preset.comma" },
  { value: ";", key: "export.preset.semicolon" },
  { value: "\t", key: "export.preset.tab" },
];

type Outcome = { report: ExportReport } | { failure: string } | undefined;

export function ExportDialog({ work }: { work: Work }) {
  const [target, setTarget] = useAtom(exportDialogAtom);
  if (!target)
    return (
      <Dialog open={false} title="" onClose={() => {}}>
        {null}
      </Dialog>
    );
  return (
    <OpenExportDialog key={target.surface} surface={target.surface} work={work} onClosed={() => setTarget(undefined)} />
  );
}

function OpenExportDialog({ surface, work, onClosed }: { surface: string; work: Work; onClosed: () => void }) {
  const t = useT();
  useWork();
  const settings = useAtomValue(settingsAtom);
  const sessions = useAtomValue(sessionsAtom);
  const stored = useRef(startingOptions(settings?.exportOptions));
  const [options, setOptions] = useState<ExportOptions>(stored.current);
  const [batchText, setBatchText] = useState(String(stored.current.batchRows));
  const [request, setRequest] = useState<string | undefined>(undefined);
  const [writing, setWriting] = useState(false);
  const [progress, setProgress] = useState<{ last: ExportProgress; estimate: string | null } | undefined>(undefined);
  const [outcome, setOutcome] = useState<Outcome>(undefined);
  // The request the person stopped (or that answered cancelled), seen out and told here once it ended.
  const [stopped, setStopped] = useState<string | undefined>(undefined);
  const stopAsked = useRef<string | undefined>(undefined);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const watchStopped = useWatchStopped();

  const st = work.surfaces.state(surface);
  const session = sessions.find((s) => s.id === st.session);
  const duties = (session?.capabilities.duties as string[] | undefined) ?? [];
  const refusal = exportRefusal(options, { sessionOpen: !!session, duties, columns: st.columns });
  const set = (p: Partial<ExportOptions>) => setOptions({ ...options, ...p });

  const close = () => {
    if (writing) return;
    (setProgress(undefined), setOutcome(undefined));
    if (!sameOptions(options, stored.current)) void work.writeSettings({ exportOptions: options });
    onClosed();
  };

  const write = async () => {
    if (!session || !st.sql || refusal || writing) return;
    (setProgress(undefined), setOutcome(undefined), setStopped(undefined));
    const failed = (reason: string) => live.current && setOutcome({ failure: reason });
    const suggested = suggestedName(st.columns, st.editability, options.format);
    const picked = await commands.pickSavePath({ suggested, filters: saveFilters(suggested) });
    if (!picked.ok) return failed(picked.error.message);
    if (picked.value === null) return;
    setWriting(true);
    const begun = await commands.beginQuery({ sessionId: session.id });
    if (!begun.ok) return (setWriting(false), failed(begun.error.message));
    setRequest(begun.value);
    let estimate: string | null = null;
    let first = true;
    const onProgress = channel<ExportProgress>((p) => {
      if (first) ((estimate = p.estimatedRows), (first = false));
      if (live.current) setProgress({ last: p, estimate });
    });
    const asked = { sql: st.sql, filter: st.whereClause.trim() || null, sort: st.orderClause.trim() || null };
    const r = await commands.exportResult({
      sessionId: session.id,
      requestId: begun.value,
      asked,
      target: { path: picked.value, options: optionsSent(options) },
      onProgress,
    });
    const seen = (r.ok && r.value.cancelled) || stopAsked.current === begun.value;
    if (seen) watchStopped(session.id, begun.value);
    if (!live.current) return;
    (setWriting(false), setRequest(undefined), setProgress(undefined), setStopped(seen ? begun.value : undefined));
    setOutcome(r.ok ? { report: r.value } : { failure: r.error.message });
  };

  const format = FORMATS.find((f) => f.format === options.format) ?? FORMATS[0];
  const shows = (key: keyof ExportOptions) => format.own.includes(key);
  const estimateDuty = duties.includes("estimate");
  const report = outcome && "report" in outcome ? reportLine(outcome.report) : undefined;
  const answered = !!outcome;
  const line = progress ? progressLine(progress.last, progress.estimate) : undefined;
  return (
    <Dialog
      open
      title={t("export.title")}
      onClose={close}
      foot={
        <>
          <Button
            onClick={() =>
              writing
                ? request && ((stopAsked.current = request), void commands.cancelQuery({ requestId: request }))
                : close()
            }
          >
            {t(answered && !writing ? "export.close" : "export.cancel")}
          </Button>
          <Button look="primary" disabled={writing || !session || !!refusal} onClick={() => void write()}>
            {t("export.write")}
          </Button>
        </>
      }
    >
      <div className="quorvantel-export">
        <Segmented
          look="cards"
          label={t("export.formatChoice")}
          value={options.format}
          options={FORMATS.map((f) => ({ value: f.format, label: t(FORMAT_TITLE[f.format]) }))}
          onChange={(v) => set({ format: v })}
        />
        <section className="quorvantel-export-options" aria-label={t(FORMAT_TITLE[options.format])}>
          <h3>{t(FORMAT_TITLE[options.format])}</h3>
          {format.own.length === 0 && <p className="quorvantel-advice">{t("export.noSettings")}</p>}
          {shows("delimiter") && (
            <div className="quorvantel-export-delimiter">
              <TextField
                label={t("export.delimiter")}
                value={options.delimiter}
                onChange={(v) => set({ delimiter: v })}
                mono
              />
              {PRESETS.map((p) => (
                <Button
                  key={p.key}
                  small
                  aria-pressed={options.delimiter === p.value}
                  onClick={() => set({ delimiter: p.value })}
                >
                  {t(p.key)}
                </Button>
              ))}
            </div>
          )}
          {shows("lineEnding") && (
            <Segmented<LineEnding>
              label={t("export.lineEnding")}
              value={options.lineEnding}
              onChange={(v) => set({ lineEnding: v })}
              options={[
                { value: "lf", label: t("export.ending.lf") },
                { value: "crlf", label: t("export.ending.crlf") },
              ]}
            />
          )}
          {shows("header") && (
            <Switch checked={options.header} onChange={(v) => set({ header: v })} label={t("export.header")} />
          )}
          {shows("batchRows") && (
            <TextField
              label={t("export.batchRows")}
              type="number"
              value={batchText}
              mono
              onChange={(v) => {
                setBatchText(v);
                const n = batchRowsOf(v);
                if (n !== undefined) set({ batchRows: n });
              }}
            />
          )}
          {shows("bom") && (
            <div className="quorvantel-export-choice">
              <Switch checked={options.bom} onChange={(v) => set({ bom: v })} label={t("export.bom")} />
              <p className="quorvantel-advice">{t("export.bomNote")}</p>
            </div>
          )}
          {shows("escapeFormulas") && (
            <div className="quorvantel-export-choice">
              <Switch
                checked={options.escapeFormulas}
                onChange={(v) => set({ escapeFormulas: v })}
                label={t("export.escapeFormulas")}
              />
              <p className="quorvantel-advice is-warning">{t("export.escapeFormulasNote")}</p>
            </div>
          )}
        </section>
        {refusal && (
          <p role="alert" className="quorvantel-advice is-bad">
            {t(refusal)}
          </p>
        )}
        {session && !estimateDuty && <p className="quorvantel-advice">{t("export.noEstimate")}</p>}
        {writing && (
          <>
            <BusyLine>{line ? t(line.key, line.params) : t("export.starting")}</BusyLine>
            <ProgressBar share={null} />
            <StoppedWait sessions={[session?.id]} busy={writing} />
          </>
        )}
        <StoppedWait sessions={[session?.id]} busy={false} stoppedHere={!writing && !!stopped} request={stopped} />
        <LiveMessages
          alarm={!!outcome && !(report && !report.alarm)}
          message={
            outcome && "failure" in outcome
              ? t("export.failed", { reason: outcome.failure })
              : report
                ? report.count !== undefined
                  ? tCount(report.key, report.count, report.params)
                  : t(report.key, report.params)
                : undefined
          }
        />
      </div>
    </Dialog>
  );
}
