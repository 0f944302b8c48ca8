// A diagram tab: its key naming the session and the schema, the size of a
// table's box, the layered layout of boxes and lines, the view box as it is
// fitted, panned and zoomed, and the picture written out for an export.
import dagre from "@dagrejs/dagre";
import type { Diagram, DiagramLink, DiagramTable } from "../../../bindings/types";

const PREFIX = "diagram:";
const NUL = "\u0000";

export interface DiagramTarget {
  sessionId: string;
  /** The schema's path in the tree, at least one segment. */
  path: string[];
}

/** The tab's key: the prefix, then the session and the schema's segments, NUL between each. */
export function diagramKey(t: DiagramTarget): string {
  return PREFIX + [t.sessionId, ...t.path].join(NUL);
}

/** What a tab's key names, or none when it does not read back to a session and a path. */
export function parseDiagramKey(key: string): DiagramTarget | undefined {
  if (!key.startsWith(PREFIX)) return undefined;
  const parts = key.slice(PREFIX.length).split(NUL);
  if (parts.length < 2 || parts[0] === "" || parts.slice(1).some((p) => p === "")) return undefined;
  return { sessionId: parts[0], path: parts.slice(1) };
}

/** The schema's name in the head: its path joined by full stops. */
export const diagramTitle = (t: DiagramTarget) => t.path.join(".");
/** The tab's name: the schema's own. */
export const diagramName = (t: DiagramTarget) => t.path[t.path.length - 1];
/** The file name the save dialog suggests. */
export const diagramFileName = (path: string[]) => (path[path.length - 1] || "diagram") + ".svg";

// ---- boxes ----------------------------------------------------------------

export const BAND = 24;
export const ROW = 20;
export const MIN_WIDTH = 120;
export const MAX_WIDTH = 420;
/** The font size a drawing is measured with until the page's own is known. */
export const DEFAULT_FONT = 12;

/** A column's row text: "name type". */
export const columnText = (c: { name: string; typeName: string }) => `${c.name} ${c.typeName}`;

/**
 * A box's size: wide enough for the band (mark and name) and the widest
 * row (mark, name and type), with one character as 0.6 of the font size;
 * kept between 120 and 420 units, so one long name cannot stretch the whole
 * drawing. A row is 20 units under a band of 24.
 */
export function boxSize(
  t: Pick<DiagramTable, "name" | "columns">,
  fontSize = DEFAULT_FONT,
): { width: number; height: number } {
  const c = fontSize * 0.6;
  const longest = t.columns.reduce((m, col) => Math.max(m, col.name.length + 3 + col.typeName.length), 0);
  const wanted = Math.max(Math.ceil(t.name.length * c) + 18, Math.ceil(longest * c) + 16) + 24;
  return { width: Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, wanted)), height: BAND + ROW * t.columns.length };
}

// ---- layout -----------------------------------------------------------------

export interface Point {
  x: number;
  y: number;
}
export interface Box {
  table: DiagramTable;
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface Line {
  link: DiagramLink;
  points: Point[];
}
export interface Laid {
  boxes: Box[];
  lines: Line[];
  width: number;
  height: number;
}

/** How far a table's loop to itself reaches right of its box. */
const LOOP = 40;
const round = (p: Point): Point => ({ x: Math.round(p.x), y: Math.round(p.y) });

/**
 * Lays the diagram out in layers running bottom to top, so a referenced table
 * sits above the tables that point at it: 60 units between layers, 40
 * between boxes of one layer. Every link between two different boxes is one
 * edge of a multigraph; a table's link to itself is a loop beside the box's
 * right edge; a link to a table the answer lacks is not drawn.
 */
export function layOut(d: Diagram, fontSize = DEFAULT_FONT): Laid {
  const g = new dagre.graphlib.Graph({ multigraph: true });
  g.setGraph({ rankdir: "BT", ranksep: 60, nodesep: 40, marginx: 0, marginy: 0 });
  g.setDefaultEdgeLabel(() => ({}));
  const byName = new Map<string, DiagramTable>();
  for (const t of d.tables) {
    // A name given twice is drawn once: two boxes of one name could not tell which a line meets.
    if (!byName.has(t.name)) byName.set(t.name, t);
  }
  const loops: DiagramLink[] = [];
  const looped = new Set<string>();
  d.links.forEach((l) => {
    if (l.from === l.to && byName.has(l.from)) (loops.push(l), looped.add(l.from));
  });
  // A box with a loop asks the layout for the loop's room beside it too, so
  // the loop never runs into the next box of its layer.
  const sizes = new Map([...byName.values()].map((t) => [t.name, boxSize(t, fontSize)]));
  for (const [name, size] of sizes)
    g.setNode(name, { width: size.width + (looped.has(name) ? LOOP : 0), height: size.height });
  d.links.forEach((l, i) => {
    if (!byName.has(l.from) || !byName.has(l.to) || l.from === l.to) return;
    g.setEdge(l.from, l.to, {}, `${i}\u0000${l.name}`);
  });
  dagre.layout(g);
  const boxes: Box[] = [...byName.values()].map((table) => {
    const n = g.node(table.name);
    const size = sizes.get(table.name)!;
    return { table, x: Math.round(n.x - n.width / 2), y: Math.round(n.y - n.height / 2), ...size };
  });
  const at = new Map(boxes.map((b) => [b.table.name, b]));
  const lines: Line[] = [];
  for (const e of g.edges()) {
    const link = d.links[Number((e.name ?? "").split("\u0000")[0])];
    lines.push({ link, points: (g.edge(e).points ?? []).map(round) });
  }
  for (const link of loops) {
    const b = at.get(link.from)!;
    const right = b.x + b.width;
    const middle = b.y + Math.round(b.height / 2);
    lines.push({
      link,
      points: [
        { x: right, y: middle - 20 },
        { x: right + LOOP, y: middle },
        { x: right, y: middle + 20 },
      ],
    });
  }
  let width = 0;
  let height = 0;
  for (const b of boxes) ((width = Math.max(width, b.x + b.width)), (height = Math.max(height, b.y + b.height)));
  for (const l of lines) for (const p of l.points) ((width = Math.max(width, p.x)), (height = Math.max(height, p.y)));
  return { boxes, lines, width: Math.ceil(width), height: Math.ceil(height) };
}

/** A line as a path: straight runs through its points. */
export function linePath(points: Point[]): string {
  return points.map((p, i) => `${i === 0 ? "M" : "L"}${p.x} ${p.y}`).join(" ");
}

// ---- the view ---------------------------------------------------------------

export interface ViewBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The whole drawing with a margin of 16, at least as large as the panel. */
export function fittedView(laid: Pick<Laid, "width" | "height">, panel: { width: number; height: number }): ViewBox {
  return {
    x: -16,
    y: -16,
    width: Math.max(laid.width + 32, panel.width),
    height: Math.max(laid.height + 32, panel.height),
  };
}

/** The view moved by a pointer's travel on screen, `scale` drawing units to a screen pixel. */
export function panned(v: ViewBox, dx: number, dy: number, scale: number): ViewBox {
  return { ...v, x: v.x - dx * scale, y: v.y - dy * scale };
}

/**
 * The view zoomed by 1.1 per wheel step (out for a positive step, in
 * otherwise) around a point of the drawing, which stays where it is on
 * screen; the view's width stays between 0.05 and 4 times the fitted width.
 */
export function zoomed(v: ViewBox, step: number, at: Point, fitted: ViewBox): ViewBox {
  const wanted = v.width * (step > 0 ? 1.1 : 1 / 1.1);
  const width = Math.min(fitted.width * 4, Math.max(fitted.width * 0.05, wanted));
  const k = width / v.width;
  return { x: at.x - (at.x - v.x) * k, y: at.y - (at.y - v.y) * k, width, height: v.height * k };
}

/** How many drawing units one screen pixel is, for a view drawn into a rectangle keeping its aspect ratio. */
export function unitsPerPixel(v: ViewBox, rect: { width: number; height: number }): number {
  if (rect.width <= 0 || rect.height <= 0) return 1;
  return Math.max(v.width / rect.width, v.height / rect.height);
}

export const viewBoxText = (v: ViewBox) => `${v.x} ${v.y} ${v.width} ${v.height}`;

// ---- the exported picture ---------------------------------------------------

/** The drawing's own class, not the panel's classes that share its start. */
const DRAWING_CLASS = /\.quorvantel-diagram(?![\w-])/;

/**
 * The style rules of the page that draw a diagram (their selector names the
 * class "quorvantel-diagram"), with each style variable replaced by its value in
 * force, so the file looks as the screen does without the page's sheets.
 * A variable without a value is left as it is.
 */
export function diagramStyles(
  rules: Iterable<{ selectorText?: string; cssText: string }>,
  valueOf: (name: string) => string,
): string {
  const out: string[] = [];
  for (const r of rules) {
    if (!r.selectorText || !DRAWING_CLASS.test(r.selectorText)) continue;
    out.push(
      r.cssText.replace(
        /var\(\s*(--[\w-]+)\s*(?:,[^()]*(?:\([^()]*\)[^()]*)*)?\)/g,
        (whole, name: string) => valueOf(name).trim() || whole,
      ),
    );
  }
  return out.join("\n");
}

/** Every style rule of a document's sheets, a sheet that cannot be read (another origin) passed over. */
export function* pageRules(doc: Document): Generator<CSSStyleRule> {
  for (const sheet of Array.from(doc.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (const r of Array.from(rules)) if ("selectorText" in r) yield r as CSSStyleRule;
  }
}

const SVG_NS = "http://www.w3.org/2000/svg";

/**
 * The picture on screen as the text of an SVG file: a detached copy of the
 * drawing, the whole of it in view, without the choice ring, with the page's
 * diagram styles inlined. The serialiser writes names as escaped text, so no
 * name becomes markup in the file.
 */
export function serialiseDiagram(svg: SVGSVGElement, whole: ViewBox, styles: string): string {
  const copy = svg.cloneNode(true) as SVGSVGElement;
  copy.setAttribute("xmlns", SVG_NS);
  copy.setAttribute("viewBox", viewBoxText(whole));
  copy.setAttribute("width", String(whole.width));
  copy.setAttribute("height", String(whole.height));
  copy.removeAttribute("style");
  for (const ring of Array.from(copy.querySelectorAll(".quorvantel-diagram-ring"))) ring.remove();
  const style = copy.ownerDocument.createElementNS(SVG_NS, "style");
  style.textContent = styles;
  copy.insertBefore(style, copy.firstChild);
  return new XMLSerializer().serializeToString(copy);
}
