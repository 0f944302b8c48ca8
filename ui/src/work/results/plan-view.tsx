// The plan view of the result panel: the plan as a tree with its figures per
// node and the note on whether anything ran, or the server's refusal to plan.
import { useMemo, useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronDown, ChevronRight } from "lucide-react";
import { currentLanguage, formatCount, t as translate, useT } from "../../core/i18n/index";
import { useWork } from "../state";
import {
  foldPlan,
  planColumns,
  planKey,
  planMillis,
  planRows,
  planShare,
  type PlanColumn,
  type PlanRow,
} from "../state/run";
import type { HeldPlan } from "../state/results";
import { typeAhead } from "../state/tree";
import type { PlanNode, QueryPlan } from "../../bindings/types";
import "../../styles/plan.css";

const ROW_HEIGHT = 26;
const WIDTHS: Record<PlanColumn, string> = {
  node: "minmax(220px, 2fr)",
  detail: "minmax(120px, 1fr)",
  cost: "110px",
  rows: "100px",
  time: "100px",
  share: "140px",
};
const planRowId = (key: string) => `plan-row-${key}`;

function cellOf(column: PlanColumn, node: PlanNode, root: PlanNode, executed: boolean) {
  switch (column) {
    case "cost":
      return node.cost === null ? "" : String(node.cost);
    case "rows":
      // After a run the drivers answer the rows each step produced, so only a plan not run carries the estimate's mark.
      if (node.rows === null) return "";
      return executed ? formatCount(node.rows, currentLanguage()) : translate("plan.estimated", { rows: node.rows });
    case "time":
      return node.millis === null
        ? ""
        : translate("plan.millis", { millis: planMillis(node.millis, currentLanguage()) });
    case "share": {
      const share = planShare(node, root);
      if (share === undefined) return "";
      const label = translate("plan.share", { share: planMillis(share * 100, currentLanguage()) });
      return (
        <span className="quorvantel-plan-share" title={label} aria-label={label}>
          <span style={{ width: `${share * 100}%` }} />
        </span>
      );
    }
    default:
      return "";
  }
}

export function PlanView({ surface }: { surface: string }) {
  const t = useT();
  const w = useWork();
  const held = w.surfaces.state(surface).plan;
  if (held?.failure !== undefined) {
    return (
      <div className="quorvantel-plan is-failed">
        <h3>{t("plan.refused")}</h3>
        <p role="alert" className="quorvantel-plan-failure">
          {held.failure}
        </p>
      </div>
    );
  }
  if (!held?.plan) return null;
  return <PlanTree surface={surface} held={held as ShownPlan} />;
}

type ShownPlan = HeldPlan & { plan: QueryPlan };

function PlanTree({ surface, held }: { surface: string; held: ShownPlan }) {
  const t = useT();
  const w = useWork();
  const { root, executed } = held.plan;
  const rows = useMemo(() => planRows(root, held.collapsed), [held.plan, held.collapsed]);
  const columns = planColumns(executed);
  const template = columns.map((c) => WIDTHS[c]).join(" ");
  const parent = useRef<HTMLDivElement>(null);
  const typed = useRef({ text: "", at: 0 });
  const v = useVirtualizer({
    count: rows.length,
    getScrollElement: () => parent.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
  });
  const set = (p: Partial<HeldPlan>) => w.surfaces.update(surface, { plan: { ...held, ...p } });
  const fold = (row: PlanRow, to: boolean) => set({ collapsed: foldPlan(held.collapsed, row.key, to) });
  const selected = held.selected;
  const go = (i: number) => {
    set({ selected: rows[i].key });
    v.scrollToIndex(i);
    queueMicrotask(() => document.getElementById(planRowId(rows[i].key))?.focus());
  };
  return (
    <div className="quorvantel-plan">
      <div className="quorvantel-plan-head" style={{ gridTemplateColumns: template }} aria-hidden>
        {columns.map((c) => (
          <span key={c} title={t(`plan.column.${c}`)}>
            {t(`plan.column.${c}`)}
          </span>
        ))}
      </div>
      <div ref={parent} className="quorvantel-plan-scroll" role="tree" aria-label={t("plan.tree")}>
        <div style={{ height: v.getTotalSize(), position: "relative" }}>
          {v.getVirtualItems().map((it) => {
            const row = rows[it.index];
            const n = row.node;
            return (
              <div
                key={row.key}
                id={planRowId(row.key)}
                role="treeitem"
                aria-level={row.depth + 1}
                aria-expanded={row.branch ? row.expanded : undefined}
                aria-selected={selected === row.key}
                tabIndex={selected === row.key || (!selected && it.index === 0) ? 0 : -1}
                className={`quorvantel-plan-row${selected === row.key ? " is-selected" : ""}`}
                style={{ gridTemplateColumns: template, height: ROW_HEIGHT, transform: `translateY(${it.start}px)` }}
                onClick={() => set({ selected: row.key })}
                onKeyDown={(e) => {
                  if (e.key.length === 1 && /[\p{L}\p{N}_$]/u.test(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey) {
                    const now = Date.now();
                    typed.current = {
                      text: now - typed.current.at < 350 ? typed.current.text + e.key : e.key,
                      at: now,
                    };
                    const i = typeAhead(
                      rows.map((r) => r.node.label),
                      it.index,
                      typed.current.text,
                    );
                    if (i !== undefined) (e.preventDefault(), go(i));
                    return;
                  }
                  const page = Math.max(1, Math.floor((parent.current?.clientHeight ?? ROW_HEIGHT) / ROW_HEIGHT));
                  const a = planKey(rows, it.index, e.key, page);
                  if (!a) return;
                  e.preventDefault();
                  if ("move" in a) go(a.move);
                  else if ("expand" in a) fold(row, false);
                  else if ("collapse" in a) fold(row, true);
                  else fold(row, row.expanded);
                }}
              >
                <span className="quorvantel-plan-node" style={{ paddingInlineStart: 6 + 14 * row.depth }}>
                  <span
                    className="quorvantel-chevron"
                    onClick={(e) => (e.stopPropagation(), row.branch && fold(row, row.expanded))}
                    aria-hidden
                  >
                    {row.branch ? row.expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} /> : null}
                  </span>
                  <span className="quorvantel-tree-label" title={n.label}>
                    {n.label}
                  </span>
                </span>
                <span className="quorvantel-tree-detail" title={n.object ?? undefined}>
                  {n.object ?? ""}
                </span>
                {columns.slice(2).map((c) => (
                  <span key={c} className={`quorvantel-plan-figure is-${c}`}>
                    {cellOf(c, n, root, executed)}
                  </span>
                ))}
              </div>
            );
          })}
        </div>
      </div>
      <p className="quorvantel-plan-note">{t(executed ? "plan.executed" : "plan.intended")}</p>
    </div>
  );
}
