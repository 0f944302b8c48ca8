// "Fill this table with generated rows": a rule per column, a sample of the
// first rows the program will write, and the press, in one transaction with
// progress and cancel. The sample is the program's, not the page's: the same
// spec gives the same first rows when written.
import { useEffect, useRef, useState } from "react";
import "../../styles/transfer.css";
import { atom, useAtom } from "jotai";
import type { LoadProgress, TreeNode } from "../../bindings/types";
import { channel, commands } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n/index";
import { BusyLine, Button, Dialog, ProgressBar, Select, TextField } from "../../ui/blocks";
import { StoppedWait } from "../state";
import {
  defaultRule,
  nullShare,
  RULE_KINDS,
  rowCount,
  ruleForColumn,
  serverFilled,
  SPEC_FORM,
  specWire,
  tableTitle,
  type RuleForm,
  type RuleKind,
  type SpecForm,
} from "./generate";
import { useLatestAsk } from "../../ui/latest";

/** The table being filled, on the tree's session. */
export const generateDialogAtom = atom<{ session: string; path: string[] } | undefined>(undefined);

type Column = { name: string; type: string | null };
type Columns =
  | { state: "reading" }
  | { state: "failed"; reason: string }
  | { state: "read"; fill: Column[]; server: string[]; any: boolean };
type Sample = { rows: Array<Array<string | null>> } | { refusal: string } | undefined;
type Writing =
  | { state: "idle" }
  | { state: "asking" }
  | { state: "writing"; request: string; rows: number }
  | { state: "done"; rows: string }
  | { state: "failed"; reason: string };

async function readColumns(session: string, path: string[]): Promise<TreeNode[] | { error: string }> {
  const folder = await commands.treeChildren({ sessionId: session, path: [...path, "columns"] });
  if (folder.ok && folder.value.length) return folder.value;
  const own = await commands.treeChildren({ sessionId: session, path });
  if (!own.ok) return { error: (folder.ok ? own : folder).error?.message ?? "" };
  const direct = own.value.filter((n) => n.kind === "column");
  if (direct.length) return direct;
  return folder.ok ? folder.value : { error: folder.error.message };
}

function RuleEditor({ rule, onChange, label }: { rule: RuleForm; onChange: (r: RuleForm) => void; label: string }) {
  const t = useT();
  const field = (key: string, value: string, label = `gen.field.${key}`) => (
    <TextField
      key={key}
      label={t(label)}
      value={value}
      mono
      onChange={(v) => onChange({ ...rule, [key]: v } as RuleForm)}
    />
  );
  return (
    <div className="quorvantel-gen-rule">
      <Select<RuleKind>
        value={rule.kind}
        label={label}
        options={RULE_KINDS.map((k) => ({ value: k, label: t(`gen.kind.${k}`) }))}
        onChange={(k) => onChange(defaultRule(k))}
      />
      {rule.kind === "sequence" && [field("start", rule.start), field("step", rule.step)]}
      {(rule.kind === "integer" || rule.kind === "decimal") && [field("min", rule.min), field("max", rule.max)]}
      {rule.kind === "decimal" && field("scale", rule.scale)}
      {rule.kind === "moment" && [field("from", rule.from), field("to", rule.to)]}
      {rule.kind === "words" && field("words", rule.words)}
      {rule.kind === "pick" && field("from", rule.from, "gen.field.choices")}
    </div>
  );
}

export function GenerateDialog() {
  const t = useT();
  const [target, setTarget] = useAtom(generateDialogAtom);
  const [columns, setColumns] = useState<Columns>({ state: "reading" });
  const [rules, setRules] = useState<RuleForm[]>([]);
  const [form, setForm] = useState<SpecForm>(SPEC_FORM);
  const [sample, setSample] = useState<Sample>(undefined);
  const [writing, setWriting] = useState<Writing>({ state: "idle" });
  const generateRef = useRef<HTMLButtonElement>(null);
  const notYetRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const lastState = useRef<Writing["state"]>("idle");
  const asked = useLatestAsk();

  const resample = (nextRules: RuleForm[], nextForm: SpecForm) => {
    const latest = asked.begin();
    void commands.sampleRows({ spec: specWire(nextForm, nextRules) }).then((r) => {
      if (latest()) setSample(r.ok ? { rows: r.value } : { refusal: r.error.message });
    });
  };

  useEffect(() => {
    (setColumns({ state: "reading" }),
      setRules([]),
      setForm(SPEC_FORM),
      setSample(undefined),
      setWriting({ state: "idle" }));
    if (!target) return;
    let current = true;
    void readColumns(target.session, target.path).then((r) => {
      if (!current) return;
      if (!Array.isArray(r)) return setColumns({ state: "failed", reason: r.error });
      const fill = r.filter((c) => !serverFilled(c));
      const nextRules = fill.map(ruleForColumn);
      setColumns({
        state: "read",
        fill: fill.map((c) => ({ name: c.name, type: c.detail })),
        server: r.filter(serverFilled).map((c) => c.name),
        any: r.length > 0,
      });
      setRules(nextRules);
      if (fill.length) resample(nextRules, SPEC_FORM);
    });
    return () => void (current = false);
  }, [target]);
  // The question takes the caret to "Not yet"; when it closes, whichever way
  // it was answered, the caret goes to the button standing where "Generate"
  // stood: Cancel while the rows are written, then Generate again.
  useEffect(() => {
    const from = lastState.current;
    lastState.current = writing.state;
    if (writing.state === "asking") return void notYetRef.current?.focus();
    if (from !== "asking" && from !== "writing") return;
    const a = document.activeElement;
    if (a && a !== document.body) return;
    (writing.state === "writing" ? cancelRef : generateRef).current?.focus();
  }, [writing.state]);

  if (!target)
    return (
      <Dialog open={false} title="" onClose={() => {}}>
        {null}
      </Dialog>
    );
  const table = tableTitle(target.path);
  const running = writing.state === "writing";
  const close = () => !running && setTarget(undefined);
  const editRule = (i: number, r: RuleForm) => {
    const next = rules.map((x, j) => (j === i ? r : x));
    (setRules(next), resample(next, form));
  };
  const editForm = (p: Partial<SpecForm>) => {
    const next = { ...form, ...p };
    setForm(next);
    if (p.rows === undefined) resample(rules, next);
  };
  const read = columns.state === "read" ? columns : undefined;
  const canGenerate = !!read && read.fill.length > 0 && rules.length === read.fill.length && !running;
  const ask = () => canGenerate && setWriting({ state: "asking" });
  const notYet = () => setWriting({ state: "idle" });
  const write = async () => {
    if (!read) return;
    const begun = await commands.beginQuery({ sessionId: target.session });
    if (!begun.ok) return setWriting({ state: "failed", reason: begun.error.message });
    const request = begun.value;
    setWriting({ state: "writing", request, rows: 0 });
    const onProgress = channel<LoadProgress>((p) =>
      setWriting((w) => (w.state === "writing" && w.request === request ? { ...w, rows: Number(p.rows) } : w)),
    );
    const r = await commands.generateRows({
      sessionId: target.session,
      requestId: request,
      path: target.path,
      columns: read.fill.map((c) => c.name),
      spec: specWire(form, rules),
      onProgress,
    });
    setWriting(r.ok ? { state: "done", rows: r.value.rows } : { state: "failed", reason: r.error.message });
  };
  const asked_rows = rowCount(form.rows);
  const onEnter = (e: React.KeyboardEvent) => e.key === "Enter" && (e.preventDefault(), ask());

  const foot =
    writing.state === "asking" ? (
      <>
        <span role="alert">{tCount("gen.ask", asked_rows, { table })}</span>
        <button ref={notYetRef} type="button" className="quorvantel-button is-subtle" onClick={notYet}>
          {t("gen.notYet")}
        </button>
        <Button look="primary" onClick={() => void write()}>
          {t("gen.writeThem")}
        </Button>
      </>
    ) : running ? (
      <Button key="cancel" ref={cancelRef} onClick={() => void commands.cancelQuery({ requestId: writing.request })}>
        {t("gen.cancel")}
      </Button>
    ) : (
      <>
        <Button onClick={close}>{t("gen.close")}</Button>
        <button
          ref={generateRef}
          type="button"
          className="quorvantel-button is-primary"
          disabled={!canGenerate}
          onClick={ask}
        >
          {t("gen.generate")}
        </button>
      </>
    );
  return (
    <Dialog open title={`${t("gen.title")} · ${table}`} onClose={close} foot={foot}>
      <div className="quorvantel-gen">
        {columns.state === "reading" && <BusyLine>{t("gen.readingColumns")}</BusyLine>}
        {columns.state === "failed" && (
          <p role="alert" className="is-danger">
            {t("gen.columnsFailed", { reason: columns.reason })}
          </p>
        )}
        {read && read.server.length > 0 && read.fill.length > 0 && (
          <p className="is-muted">{t("gen.serverFills", { columns: read.server.join(", ") })}</p>
        )}
        {read && read.fill.length === 0 && (
          <p role="status">{read.any ? t("gen.allServerFilled") : t("gen.noColumns")}</p>
        )}
        {read && read.fill.length > 0 && (
          <>
            <div className="quorvantel-gen-numbers" onKeyDown={onEnter}>
              <TextField label={t("gen.rows")} value={form.rows} onChange={(v) => editForm({ rows: v })} mono />
              <TextField label={t("gen.seed")} value={form.seed} onChange={(v) => editForm({ seed: v })} mono />
              <TextField
                label={t("gen.nulls")}
                value={form.nullPercent}
                onChange={(v) => editForm({ nullPercent: v })}
                onLeave={() => setForm((f) => ({ ...f, nullPercent: String(nullShare(f.nullPercent)) }))}
                mono
              />
            </div>
            <table className="quorvantel-gen-rules">
              <thead>
                <tr>
                  <th>{t("gen.column")}</th>
                  <th>{t("gen.holds")}</th>
                </tr>
              </thead>
              <tbody>
                {read.fill.map((c, i) => (
                  <tr key={c.name}>
                    <td>
                      <strong>{c.name}</strong> <span className="is-muted">{c.type ?? ""}</span>
                    </td>
                    <td>
                      <RuleEditor
                        rule={rules[i] ?? defaultRule("words")}
                        label={t("gen.ruleOf", { column: c.name })}
                        onChange={(r) => editRule(i, r)}
                      />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <section className="quorvantel-gen-sample" aria-label={t("gen.sample")}>
              <h3>{t("gen.sample")}</h3>
              {sample && "refusal" in sample && (
                <p role="alert" className="is-danger">
                  {t("gen.sampleRefused", { reason: sample.refusal })}
                </p>
              )}
              {sample && "rows" in sample && (
                <table>
                  <thead>
                    <tr>
                      {read.fill.map((c) => (
                        <th key={c.name}>{c.name}</th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {sample.rows.map((row, r) => (
                      <tr key={r}>
                        {row.map((cell, k) => (
                          <td key={k} className={cell === null ? "is-muted" : undefined}>
                            {cell ?? "NULL"}
                          </td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
            </section>
          </>
        )}
        {writing.state === "writing" && (
          <div role="status">
            <p>{tCount("gen.written", writing.rows)}</p>
            <ProgressBar share={asked_rows ? writing.rows / asked_rows : null} />
            <StoppedWait sessions={[target.session]} busy />
          </div>
        )}
        {writing.state === "done" && <p role="status">{tCount("gen.done", writing.rows)}</p>}
        {writing.state === "failed" && (
          <p role="alert" className="is-danger">
            {t("gen.failed", { reason: writing.reason })}
          </p>
        )}
      </div>
    </Dialog>
  );
}
