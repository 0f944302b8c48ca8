// The diagram tab: a schema's tables as boxes and its foreign keys as lines,
// laid out once per answer, panned by dragging and zoomed by the wheel, and
// written out as an SVG file through the save dialog.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { IDockviewPanelProps } from "dockview-react";
import { Columns3, Download, KeyRound, Table2 } from "lucide-react";
import type { Diagram } from "../../bindings/types";
import { saveFilters, commands } from "../../core/ipc";
import { tCount, useT } from "../../core/i18n/index";
import { Button } from "../../ui/blocks";
import { useWork } from "../state";
import {
  BAND,
  DEFAULT_FONT,
  ROW,
  diagramFileName,
  diagramStyles,
  diagramTitle,
  fittedView,
  layOut,
  linePath,
  pageRules,
  panned,
  parseDiagramKey,
  serialiseDiagram,
  unitsPerPixel,
  viewBoxText,
  zoomed,
  type Box,
  type ViewBox,
} from "../state/tabs";
import "../../styles/diagram.css";

type Reading = { diagram?: Diagram; error?: string };

/** One table's box: the band with its mark and name, then a row per column; a stub is its name alone. */
function TableBox({ box, chosen }: { box: Box; chosen: boolean }) {
  const t = useT();
  const { table, x, y, width, height } = box;
  const rows = table.columns;
  return (
    <g
      className={`quorvantel-diagram-table${table.outside ? " is-outside" : ""}`}
      data-table={table.name}
      transform={`translate(${x} ${y})`}
      role="img"
      aria-label={
        table.outside
          ? t("diagram.stub", { name: table.name })
          : t("diagram.box", { name: table.name, count: rows.length })
      }
    >
      <rect className="quorvantel-diagram-box" width={width} height={height} rx={6} ry={6} />
      {!table.outside && (
        <path
          className="quorvantel-diagram-band"
          d={`M0 ${BAND} V6 a6 6 0 0 1 6 -6 H${width - 6} a6 6 0 0 1 6 6 V${BAND} Z`}
        />
      )}
      {!table.outside && <Table2 x={6} y={6} width={12} height={12} className="quorvantel-diagram-mark" aria-hidden />}
      <text className="quorvantel-diagram-name" x={table.outside ? 10 : 24} y={16}>
        {table.name}
      </text>
      {rows.map((c, i) => {
        const top = BAND + ROW * i;
        const Mark = c.primaryKey ? KeyRound : Columns3;
        return (
          <g key={i} className={`quorvantel-diagram-row${c.primaryKey ? " is-key" : ""}`}>
            {i > 0 && <line className="quorvantel-diagram-rule" x1={0} x2={width} y1={top} y2={top} />}
            <Mark x={6} y={top + 4} width={12} height={12} className="quorvantel-diagram-mark" aria-hidden />
            <text className="quorvantel-diagram-column" x={24} y={top + 14}>
              <tspan>{c.name}</tspan>
              <tspan className="quorvantel-diagram-type"> {c.typeName}</tspan>
            </text>
          </g>
        );
      })}
      {chosen && (
        <rect className="quorvantel-diagram-ring" x={-3} y={-3} width={width + 6} height={height + 6} rx={8} ry={8} />
      )}
    </g>
  );
}

/** A diagram tab. */
export function DiagramPanel({ api }: { api: IDockviewPanelProps["api"] }) {
  const t = useT();
  const w = useWork();
  const id = api.id;
  const target = useMemo(() => parseDiagramKey(id), [id]);
  const [reading, setReading] = useState<Reading | undefined>();
  const [exportError, setExportError] = useState<string | undefined>();
  // The file the last export wrote, said beside the facts until the next export.
  const [exported, setExported] = useState<string | undefined>();
  const [font, setFont] = useState(DEFAULT_FONT);
  const [panel, setPanel] = useState({ width: 0, height: 0 });
  const [view, setView] = useState<ViewBox | undefined>();
  const [chosen, setChosen] = useState<string | undefined>();
  const svgRef = useRef<SVGSVGElement>(null);
  const holder = useRef<HTMLDivElement>(null);

  // Read once when the tab opens; an answer for a tab closed meanwhile is dropped.
  useEffect(() => {
    if (!target) return;
    let live = true;
    void commands.readDiagram({ sessionId: target.sessionId, path: target.path }).then((r) => {
      if (live) setReading(r.ok ? { diagram: r.value } : { error: r.error.message });
    });
    return () => void (live = false);
  }, [target]);

  // The panel's size, and the font the drawing is measured with.
  useLayoutEffect(() => {
    const el = holder.current;
    if (!el) return;
    const measure = () => setPanel({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [reading]);
  useLayoutEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const size = parseFloat(getComputedStyle(svg).fontSize);
    if (size > 0 && size !== font) setFont(size);
  });

  const laid = useMemo(() => (reading?.diagram ? layOut(reading.diagram, font) : undefined), [reading, font]);
  const fitted = laid ? fittedView(laid, panel) : undefined;
  // A new layout or a new panel size starts from the fitted view.
  useEffect(() => setView(undefined), [laid, panel.width, panel.height]);
  const shown = view ?? fitted;

  const exportPicture = useCallback(async () => {
    const svg = svgRef.current;
    if (!svg || !laid || !target) return;
    setExportError(undefined);
    setExported(undefined);
    const root = getComputedStyle(document.documentElement);
    const styles = diagramStyles(pageRules(document), (name) => root.getPropertyValue(name));
    const text = serialiseDiagram(svg, { x: -16, y: -16, width: laid.width + 32, height: laid.height + 32 }, styles);
    const suggested = diagramFileName(target.path);
    const picked = await commands.pickSavePath({ suggested, filters: saveFilters(suggested) });
    if (!picked.ok) return setExportError(picked.error.message);
    if (picked.value === null) return;
    const written = await commands.exportDiagram({ file: picked.value, svg: text });
    if (!written.ok) setExportError(written.error.message);
    else setExported(picked.value);
  }, [laid, target]);

  // The command table exports the diagram in front.
  useEffect(() => {
    const run = () => void exportPicture();
    w.panels.diagramExports.set(id, run);
    const front = (active: boolean) => {
      if (active) w.panels.diagramInFront = id;
      else if (w.panels.diagramInFront === id) w.panels.diagramInFront = undefined;
      w.bump();
    };
    front(api.isActive);
    const d = api.onDidActiveChange((e) => front(e.isActive));
    return () => {
      d.dispose();
      if (w.panels.diagramExports.get(id) === run) w.panels.diagramExports.delete(id);
      if (w.panels.diagramInFront === id) ((w.panels.diagramInFront = undefined), w.bump());
    };
  }, [api, id, exportPicture, w]);

  // Panning by dragging the background or a box.
  const drag = useRef<{ x: number; y: number; moved: boolean } | undefined>(undefined);
  const onPointerDown = (e: React.PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0) return;
    const box = (e.target as Element).closest?.("[data-table]");
    const name = box?.getAttribute("data-table") ?? undefined;
    const outside = box?.classList.contains("is-outside");
    // Pressing the background clears the choice; a stub cannot be chosen.
    setChosen(name && !outside ? name : undefined);
    drag.current = { x: e.clientX, y: e.clientY, moved: false };
  };
  const onPointerMove = (e: React.PointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    const v = shown;
    if (!d || !v || !svgRef.current) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (dx === 0 && dy === 0) return;
    // Captured only once the pointer moves: a capture taken at the press
    // would make the drawing, not the box, the target of a double click.
    if (!d.moved) e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { x: e.clientX, y: e.clientY, moved: true };
    setView(panned(v, dx, dy, unitsPerPixel(v, svgRef.current.getBoundingClientRect())));
  };
  const onPointerUp = () => void (drag.current = undefined);
  // The wheel zooms around the point under the pointer; the page does not scroll.
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg || !shown || !fitted) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (e.deltaY === 0) return;
      const rect = svg.getBoundingClientRect();
      const scale = unitsPerPixel(shown, rect);
      const at = { x: shown.x + (e.clientX - rect.left) * scale, y: shown.y + (e.clientY - rect.top) * scale };
      setView(zoomed(shown, e.deltaY, at, fitted));
    };
    svg.addEventListener("wheel", onWheel, { passive: false });
    return () => svg.removeEventListener("wheel", onWheel);
  });
  const onDoubleClick = (e: React.MouseEvent<SVGSVGElement>) => {
    const box = (e.target as Element).closest?.("[data-table]");
    const table = box && laid?.boxes.find((b) => b.table.name === box.getAttribute("data-table"))?.table;
    if (!table) return setView(undefined);
    if (!table.outside && table.path.length > 0 && target) void openTable(target.sessionId, table.path);
  };
  /** Reads a box's rows by the name the catalogue quotes for it, as a double click on its tree node does. */
  const openTable = async (sessionId: string, path: string[]) => {
    const known = w.tree.sessionId === sessionId ? w.tree.find(path) : undefined;
    if (known) return w.openNode(path, undefined, sessionId);
    const level = await commands.treeChildren({ sessionId, path: path.slice(0, -1) });
    const node = level.ok
      ? level.value.find((n) => n.path.length === path.length && n.path.every((p, i) => p === path[i]))
      : undefined;
    await w.openNode(path, node?.qualified ?? null, sessionId);
  };

  // The lines and boxes change with the layout and the chosen box only: a pan
  // or a zoom redraws the view box, not every table.
  const drawing = useMemo(
    () =>
      laid && (
        <>
          <g className="quorvantel-diagram-lines">
            {laid.lines.map((l, i) => {
              const first = l.points[0];
              const last = l.points[l.points.length - 1];
              return (
                <g
                  key={i}
                  className="quorvantel-diagram-link"
                  data-link={l.link.name}
                  data-from={l.link.from}
                  data-to={l.link.to}
                >
                  <title>{`${l.link.name}: ${l.link.from} (${l.link.fromColumns.join(", ")}) → ${l.link.to} (${l.link.toColumns.join(", ")})`}</title>
                  <path className="quorvantel-diagram-line" d={linePath(l.points)} />
                  {first && <circle className="quorvantel-diagram-end" cx={first.x} cy={first.y} r={3} />}
                  {last && <circle className="quorvantel-diagram-end" cx={last.x} cy={last.y} r={3} />}
                </g>
              );
            })}
          </g>
          <g className="quorvantel-diagram-tables">
            {laid.boxes.map((b) => (
              <TableBox key={b.table.name} box={b} chosen={chosen === b.table.name} />
            ))}
          </g>
        </>
      ),
    [laid, chosen],
  );

  if (!target)
    return (
      <section className="quorvantel-diagram-panel">
        <p className="quorvantel-empty">{t("diagram.noSchema")}</p>
      </section>
    );
  const d = reading?.diagram;
  const facts = d
    ? [
        tCount("diagram.tables", d.tables.filter((x) => !x.outside).length),
        tCount("diagram.keys", d.links.length),
      ].join(" · ")
    : undefined;
  let body: React.ReactNode;
  if (!reading) body = <p className="quorvantel-advice quorvantel-diagram-note">{t("diagram.reading")}</p>;
  else if (reading.error !== undefined)
    body = (
      <p role="alert" className="quorvantel-advice is-bad quorvantel-diagram-note">
        {reading.error}
      </p>
    );
  else if (!d || d.tables.length === 0)
    body = <p className="quorvantel-advice quorvantel-diagram-note">{t("diagram.empty")}</p>;
  else if (laid && shown)
    body = (
      <svg
        ref={svgRef}
        className="quorvantel-diagram"
        viewBox={viewBoxText(shown)}
        preserveAspectRatio="xMinYMin meet"
        role="img"
        aria-label={t("diagram.title", { schema: diagramTitle(target) })}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onDoubleClick={onDoubleClick}
      >
        {drawing}
      </svg>
    );
  return (
    <section className="quorvantel-diagram-panel" aria-label={t("diagram.title", { schema: diagramTitle(target) })}>
      <header className="quorvantel-panel-head">
        <h2 className="quorvantel-diagram-title">{t("diagram.title", { schema: diagramTitle(target) })}</h2>
        {facts && <span className="quorvantel-advice">{facts}</span>}
        {exportError && (
          <span role="alert" className="quorvantel-advice is-bad">
            {exportError}
          </span>
        )}
        {exported && (
          <span role="status" className="quorvantel-advice" data-note="exported">
            {t("diagram.exported", { file: exported })}
          </span>
        )}
        <span className="quorvantel-diagram-spacer" />
        <Button small icon={Download} disabled={!laid} onClick={() => void exportPicture()}>
          {t("diagram.export")}
        </Button>
      </header>
      <div ref={holder} className="quorvantel-diagram-holder">
        {body}
      </div>
      <p className="quorvantel-panel-foot quorvantel-advice">{t("diagram.foot")}</p>
    </section>
  );
}
