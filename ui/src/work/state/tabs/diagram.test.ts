// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { Diagram, DiagramTable } from "../../../bindings/types";
import {
  boxSize,
  diagramFileName,
  diagramKey,
  diagramStyles,
  fittedView,
  layOut,
  panned,
  parseDiagramKey,
  serialiseDiagram,
  unitsPerPixel,
  zoomed,
} from "./diagram";
import { Work } from "..";
import { makePageStore } from "../../../core/state/store";

const table = (
  name: string,
  columns: Array<[string, string, boolean?]> = [["id", "integer", true]],
  outside = false,
): DiagramTable => ({
  name,
  path: outside ? [] : ["db", name.split(".")[0], "tables", name.split(".")[1]],
  outside,
  columns: outside ? [] : columns.map(([n, ty, pk]) => ({ name: n, typeName: ty, nullable: !pk, primaryKey: !!pk })),
});
const link = (name: string, from: string, to: string) => ({ name, from, to, fromColumns: ["ref"], toColumns: ["id"] });

describe("tab key", () => {
  it("reads back the session and the schema's path", () => {
    const t = { sessionId: "s-1", path: ["shop db", "public"] };
    expect(diagramKey(t)).toBe("diagram:s-1\u0000shop db\u0000public");
    expect(parseDiagramKey(diagramKey(t))).toEqual(t);
  });
  it.each([
    ["another kind of tab", "usages:s\u0000\u0000db"],
    ["no path", "diagram:s"],
    ["no session", "diagram:\u0000db"],
    ["an empty segment", "diagram:s\u0000db\u0000"],
  ])("refuses %s", (_, key) => expect(parseDiagramKey(key)).toBeUndefined());
  it("suggests the schema's name for the file, else diagram", () => {
    expect(diagramFileName(["db", "shop"])).toBe("shop.svg");
    expect(diagramFileName([])).toBe("diagram.svg");
  });
});

describe("box size", () => {
  it.each([
    ["a short table is as wide as the least box", table("s.t", [["id", "int", true]]), 120, 44],
    [
      "a column named as long as 100 characters reaches the widest box",
      table("s.t", [
        ["c".repeat(100), "text"],
        ["id", "int", true],
      ]),
      420,
      64,
    ],
    ["a long name widens the box by its characters", table("s." + "n".repeat(30)), Math.ceil(32 * 7.2) + 18 + 24, 44],
    ["a stub is its band alone", table("o.x", [], true), 120, 24],
  ])("%s", (_, t, width, height) => expect(boxSize(t)).toEqual({ width, height }));
  it("measures with the drawing's font", () => {
    const t = table("s." + "n".repeat(30));
    expect(boxSize(t, 16).width).toBe(Math.ceil(32 * 9.6) + 18 + 24);
  });
});

describe("layout", () => {
  const d: Diagram = {
    tables: [table("s.orders"), table("s.customer"), table("s.note"), table("o.country", [], true)],
    links: [
      link("orders_customer", "s.orders", "s.customer"),
      link("orders_customer_again", "s.orders", "s.customer"),
      link("note_parent", "s.note", "s.note"),
      link("customer_country", "s.customer", "o.country"),
      link("lost", "s.orders", "s.gone"),
    ],
  };
  const laid = layOut(d);
  const at = (name: string) => laid.boxes.find((b) => b.table.name === name)!;

  it("puts a referenced table above the tables that point at it, 60 units apart", () => {
    expect(at("s.customer").y + at("s.customer").height).toBeLessThanOrEqual(at("s.orders").y - 60);
    expect(at("o.country").y + at("o.country").height).toBeLessThanOrEqual(at("s.customer").y - 60);
  });
  it("draws one line per key, and none to a table the answer lacks", () => {
    expect(laid.lines.map((l) => l.link.name).sort()).toEqual([
      "customer_country",
      "note_parent",
      "orders_customer",
      "orders_customer_again",
    ]);
  });
  it("draws a key of a table to itself as a loop beside its right edge", () => {
    const b = at("s.note");
    const loop = laid.lines.find((l) => l.link.name === "note_parent")!;
    const right = b.x + b.width;
    const middle = b.y + Math.round(b.height / 2);
    expect(loop.points).toEqual([
      { x: right, y: middle - 20 },
      { x: right + 40, y: middle },
      { x: right, y: middle + 20 },
    ]);
  });
  it("leaves the loop its room before the next box of its layer", () => {
    const b = at("s.note");
    const reach = b.x + b.width + 40;
    for (const o of laid.boxes) {
      if (o === b || o.y >= b.y + b.height || o.y + o.height <= b.y) continue;
      expect(o.x >= reach || o.x + o.width <= b.x, `${o.table.name} is in the loop's way`).toBe(true);
    }
  });
  it("keeps every position in whole units and the drawing's size around them", () => {
    for (const b of laid.boxes) expect([b.x, b.y].every(Number.isInteger)).toBe(true);
    for (const l of laid.lines)
      for (const p of l.points) expect(Number.isInteger(p.x) && Number.isInteger(p.y)).toBe(true);
    for (const b of laid.boxes)
      expect(b.x + b.width <= laid.width && b.y + b.height <= laid.height && b.x >= 0 && b.y >= 0).toBe(true);
  });
  it("lays out an empty schema as nothing", () =>
    expect(layOut({ tables: [], links: [] })).toEqual({ boxes: [], lines: [], width: 0, height: 0 }));
});

describe("view", () => {
  const fitted = fittedView({ width: 500, height: 300 }, { width: 800, height: 200 });
  it("fits the drawing with a margin, no smaller than the panel", () =>
    expect(fitted).toEqual({ x: -16, y: -16, width: 800, height: 332 }));
  it("stops zooming out at four times the fitted width", () => {
    let v = fitted;
    for (let i = 0; i < 40; i++) v = zoomed(v, 1, { x: 100, y: 100 }, fitted);
    expect(v.width).toBeCloseTo(fitted.width * 4);
  });
  it("stops zooming in at a twentieth of the fitted width", () => {
    let v = fitted;
    for (let i = 0; i < 60; i++) v = zoomed(v, -1, { x: 100, y: 100 }, fitted);
    expect(v.width).toBeCloseTo(fitted.width * 0.05);
  });
  it("keeps the point under the pointer where it is", () => {
    const at = { x: 300, y: 100 };
    const v = zoomed(fitted, -3, at, fitted);
    expect(v.width).toBeCloseTo(fitted.width / 1.1);
    expect((at.x - v.x) / v.width).toBeCloseTo((at.x - fitted.x) / fitted.width);
    expect((at.y - v.y) / v.height).toBeCloseTo((at.y - fitted.y) / fitted.height);
  });
  it("pans against the pointer's travel, scaled to drawing units", () => {
    const scale = unitsPerPixel(fitted, { width: 400, height: 400 });
    expect(scale).toBe(2);
    expect(panned(fitted, 10, -5, scale)).toEqual({ ...fitted, x: -36, y: -6 });
  });
});

describe("the exported picture", () => {
  it("inlines the diagram's rules with the values of their variables", () => {
    const rules = [
      {
        selectorText: ".quorvantel-diagram .quorvantel-diagram-box",
        cssText:
          ".quorvantel-diagram .quorvantel-diagram-box { fill: var(--colors-bg-panel); stroke: var( --colors-border-strong ); }",
      },
      { selectorText: ".quorvantel-tree", cssText: ".quorvantel-tree { color: var(--colors-text-default); }" },
      { selectorText: ".quorvantel-diagram-panel", cssText: ".quorvantel-diagram-panel { display: flex; }" },
      {
        selectorText: ".quorvantel-diagram",
        cssText: ".quorvantel-diagram { font-family: var(--fonts-mono, monospace); color: var(--nowhere); }",
      },
      { cssText: "@media print { }" },
    ];
    const values: Record<string, string> = {
      "--colors-bg-panel": " #fafafa",
      "--colors-border-strong": "#888",
      "--fonts-mono": 'Lilex, "JetBrains Mono"',
    };
    expect(diagramStyles(rules, (n) => values[n] ?? "")).toBe(
      ".quorvantel-diagram .quorvantel-diagram-box { fill: #fafafa; stroke: #888; }\n" +
        '.quorvantel-diagram { font-family: Lilex, "JetBrains Mono"; color: var(--nowhere); }',
    );
  });

  it("serialises a detached copy in which a name stays text", () => {
    const ns = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(ns, "svg") as SVGSVGElement;
    svg.setAttribute("class", "quorvantel-diagram");
    svg.setAttribute("viewBox", "100 100 50 50");
    const text = document.createElementNS(ns, "text");
    text.textContent = "s.<script>alert(1)</script>&amp;";
    svg.appendChild(text);
    const ring = document.createElementNS(ns, "rect");
    ring.setAttribute("class", "quorvantel-diagram-ring");
    svg.appendChild(ring);
    document.body.appendChild(svg);

    const out = serialiseDiagram(
      svg,
      { x: -16, y: -16, width: 232, height: 132 },
      ".quorvantel-diagram { fill: red; }",
    );
    // The page's drawing is untouched.
    expect(svg.getAttribute("viewBox")).toBe("100 100 50 50");
    expect(svg.querySelector(".quorvantel-diagram-ring")).not.toBeNull();

    const back = new DOMParser().parseFromString(out, "image/svg+xml").documentElement;
    expect(back.getAttribute("xmlns")).toBe(ns);
    expect(back.getAttribute("viewBox")).toBe("-16 -16 232 132");
    expect([back.getAttribute("width"), back.getAttribute("height")]).toEqual(["232", "132"]);
    expect(back.querySelector(".quorvantel-diagram-ring")).toBeNull();
    expect(back.querySelector("script")).toBeNull();
    expect(back.querySelector("text")?.textContent).toBe("s.<script>alert(1)</script>&amp;");
    expect(back.querySelector("style")?.textContent).toBe(".quorvantel-diagram { fill: red; }");
    expect(out).toContain("s.&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;");
  });
});

describe("the workspace's diagram commands", () => {
  it("opens a schema's tab from its node, and exports only the diagram in front", () => {
    const w = new Work(makePageStore());
    w.tree.reset("s-1");
    const h = w.handlers();
    h.diagramNode({ path: ["db", "shop"], kind: "schema", name: "shop" });
    expect(w.panels.tabRequest).toEqual({ id: "diagram:s-1\u0000db\u0000shop", title: "shop" });
    expect(w.windowFacts().diagram).toBe(false);
    const exported: string[] = [];
    w.panels.diagramExports.set("diagram:a", () => exported.push("a"));
    w.panels.diagramExports.set("diagram:b", () => exported.push("b"));
    w.panels.diagramInFront = "diagram:b";
    expect(w.windowFacts().diagram).toBe(true);
    h.exportDiagram();
    expect(exported).toEqual(["b"]);
    w.panels.diagramInFront = undefined;
    h.exportDiagram();
    expect(exported).toEqual(["b"]);
  });
  it("opens nothing without a session", () => {
    const w = new Work(makePageStore());
    w.handlers().diagramNode({ path: ["db", "shop"] });
    expect(w.panels.tabRequest).toBeUndefined();
  });
});
