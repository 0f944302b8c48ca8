// @vitest-environment happy-dom
import { Provider, createStore } from "jotai";
import { describe, expect, it } from "vitest";
import { message } from "../testing";
import { MessagePane } from "./topic-view";
import { mountedComponents } from "../testing";

const { mount } = mountedComponents();
const pane = (m: Parameters<typeof MessagePane>[0]["message"], drops = false) =>
  mount(
    <Provider store={createStore()}>
      <MessagePane message={m} drops={drops} />
    </Provider>,
  );

describe("the message pane", () => {
  it("draws a body, its headers and its key as text, never as markup", async () => {
    const body = '{"note": "<img src=x onerror=alert(1)>", "n": 2}';
    const host = await pane(
      message(41, {
        key: "<b>k</b>",
        body,
        headers: [
          { name: "trace", value: "<script>x()</script>" },
          { name: "trace", value: "2" },
        ],
      }),
    );
    expect(host.querySelector("img, b, script")).toBeNull();
    expect(host.querySelector("pre")!.textContent).toBe(body);
    expect([...host.querySelectorAll("pre .is-key")].map((e) => e.textContent)).toEqual(['"note"', '"n"']);
    expect(host.querySelector("h3")!.textContent).toBe("<b>k</b>");
    expect([...host.querySelectorAll("dl > div")].map((e) => e.textContent)).toEqual([
      "trace: <script>x()</script>",
      "trace: 2",
    ]);
    expect(host.textContent).toContain("partition 0 · offset 41");
  });
  it.each([
    [
      "a decoded body",
      message(1, { encoding: { kind: "decoded", schemaId: 2 }, bodyBytes: 12 }),
      ["fields of schema 2", "12 B on the wire"],
      undefined,
    ],
    [
      "a cut body",
      message(1, { bodyTruncated: true, bodyBytes: 70000 }),
      ["70,000 B on the wire", "shortened for display"],
      undefined,
    ],
    [
      "an undecoded body",
      message(1, {
        encoding: { kind: "undecoded", schemaId: 7, fault: "noRegistry" },
        body: "\u0000\u0000\u0000\u0000\u0007abc",
      }),
      ["8 B on the wire"],
      "This message names schema 7, and this connection has no schema registry. Its bytes are below.",
    ],
    [
      "a deleted key",
      message(1, { body: null, bodyBytes: 0 }),
      ["0 B on the wire"],
      "This key was deleted. The message carries no value at all, which is not the same as an empty one.",
    ],
    [
      "an empty value",
      message(1, { body: "", bodyBytes: 0 }),
      ["0 B on the wire"],
      "The value is zero bytes long. Somebody wrote it; it is not a deletion.",
    ],
  ])("says what %s is", async (_, m, chips, note) => {
    const host = await pane(m);
    expect([...host.querySelectorAll(".quorvantel-chip")].map((c) => c.textContent)).toEqual(chips);
    const notes = [...host.querySelectorAll(".quorvantel-feed-note")].map((n) => n.textContent);
    expect(notes).toEqual(note ? [note] : []);
  });
  it("asks for a message until one is chosen, and warns of a connection that drops", async () => {
    const host = await pane(undefined, true);
    expect(host.textContent).toBe(
      "This connection can discard messages before they reach this panel, and cannot say which feed lost them.Choose a message to read it",
    );
  });
});
