// The result's clause bar: a WHERE and an ORDER BY typed by hand or built row by
// row, run again on the server.
import { useEffect, useState } from "react";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { Button } from "../../ui/blocks";
import { useLatestAsk } from "../../ui/latest";
import { BUILDER_OPS, builderNote, builderRules, clauseRefusal, type BuilderRow } from "../state/results";
import { useWork } from "../state";
import { sessionsAtom } from "../../core/state/store";

/** The WHERE and ORDER BY fields: typed values are kept until Enter commits them, which reads page 1 again. */
export function ClauseBar({ surface, sessionOpen }: { surface: string; sessionOpen: boolean }) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const [where, setWhere] = useState(st.whereClause);
  const [order, setOrder] = useState(st.orderClause);
  useEffect(() => setWhere(st.whereClause), [st.whereClause]);
  useEffect(() => setOrder(st.orderClause), [st.orderClause]);
  const refusal = clauseRefusal({
    hasSession: !!st.session,
    sessionOpen,
    hasResult: st.columns.length > 0,
    running: !!st.running,
    filterable: !!st.outcome?.filterable,
    sortable: !!st.outcome?.sortable,
  });
  const commit = () => void w.engine.applyClauses(surface, where, order);
  const field = (
    label: string,
    tip: string,
    value: string,
    set: (v: string) => void,
    reason: string | undefined,
    wide: boolean,
  ) => (
    <label className={`quorvantel-clause${wide ? " is-wide" : ""}`}>
      <span>{label}</span>
      <input
        className="is-mono"
        value={value}
        readOnly={!!reason}
        title={reason ? t(reason) : tip}
        aria-label={label}
        onChange={(e) => set(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && !reason && (e.preventDefault(), commit())}
      />
    </label>
  );
  const [building, setBuilding] = useState(false);
  const [rules, setRules] = useState<BuilderRow[]>([]);
  // The filter is written for the server the rows came from, which a table tab may hold apart from the console's.
  const kind = w.kindOf(w.store.get(sessionsAtom).find((x) => x.id === st.session) ?? w.session());
  // Every keystroke in a rule composes the filter again: the latest rules' filter is the one written.
  const composing = useLatestAsk();
  const compose = async (next: BuilderRow[]) => {
    setRules(next);
    const classes = new Map(st.columns.map((c) => [c.name, c.class]));
    const latest = composing.begin();
    const r = await commands.composeFilter({ kind, rules: builderRules(next, classes) });
    if (latest() && r.ok) setWhere(r.value);
  };
  const change = (i: number, p: Partial<BuilderRow>) =>
    void compose(rules.map((r, j) => (j === i ? { ...r, ...p } : r)));
  const note = builderNote(rules);
  return (
    <div className="quorvantel-clauses">
      <div className="quorvantel-clause-bar">
        {field(t("result.whereLabel"), t("result.where.tip"), where, setWhere, refusal.where, true)}
        {field(t("result.orderLabel"), t("result.order.tip"), order, setOrder, refusal.order, false)}
        {st.columns.length > 0 && !refusal.where && (
          <Button small aria-expanded={building} onClick={() => setBuilding(!building)}>
            {t("builder.open")}
          </Button>
        )}
      </div>
      {building && !refusal.where && (
        <div className="quorvantel-builder">
          {rules.map((r, i) => (
            <div key={i} className="quorvantel-builder-row">
              {i === 0 ? (
                <span className="quorvantel-builder-join" />
              ) : (
                <select
                  aria-label={t("builder.join")}
                  value={r.join}
                  onChange={(e) => change(i, { join: e.target.value as BuilderRow["join"] })}
                >
                  <option value="and">and</option>
                  <option value="or">or</option>
                </select>
              )}
              <select
                aria-label={t("builder.column")}
                value={r.column}
                onChange={(e) => change(i, { column: e.target.value })}
              >
                {st.columns.map((c) => (
                  <option key={c.name} value={c.name}>
                    {c.name}
                  </option>
                ))}
              </select>
              <select
                aria-label={t("builder.operator")}
                value={r.op}
                onChange={(e) => change(i, { op: e.target.value as BuilderRow["op"] })}
              >
                {BUILDER_OPS.map((o) => (
                  <option key={o} value={o}>
                    {t(`builder.op.${o}`)}
                  </option>
                ))}
              </select>
              {r.op !== "isNull" && r.op !== "isNotNull" && (
                <input
                  className="is-mono"
                  aria-label={t("builder.value")}
                  value={r.value}
                  onChange={(e) => change(i, { value: e.target.value })}
                />
              )}
              <Button
                small
                look="ghost"
                label={t("builder.remove")}
                onClick={() => void compose(rules.filter((_, j) => j !== i))}
              >
                ×
              </Button>
            </div>
          ))}
          <Button
            small
            onClick={() =>
              void compose([...rules, { join: "and", column: st.columns[0].name, op: "equals", value: "" }])
            }
          >
            {t("builder.add")}
          </Button>
          {note && <p className="quorvantel-advice">{t(note)}</p>}
        </div>
      )}
    </div>
  );
}
