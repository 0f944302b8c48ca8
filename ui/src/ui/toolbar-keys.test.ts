// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { installToolbarKeys } from "./toolbar-keys";

installToolbarKeys(document);
afterEach(() => document.body.replaceChildren());

/** A page holding this markup; answers a function that presses a key where the caret is and says where it went. */
function page(html: string) {
  document.body.innerHTML = html;
  return (key: string, taken = false) => {
    const at = document.activeElement ?? document.body;
    if (taken) at.addEventListener("keydown", (e) => e.preventDefault(), { once: true });
    at.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    return document.activeElement?.id || "(none)";
  };
}
const focus = (id: string) => document.getElementById(id)!.focus();

describe("the arrow keys in a toolbar drawn by hand", () => {
  // A vertical rail whose tools y, b, d, e, f, u and z the keys step over: y, u and z are marked
  // unavailable and keep the caret when Tab or the pointer gives it, so that their hints can say why.
  const rail = `
    <div role="toolbar" aria-orientation="vertical">
      <button id="y" aria-disabled="true">y</button><button id="a">a</button><button id="b" disabled>b</button><span><button id="c">c</button></span>
      <button id="d" tabindex="-1">d</button><div hidden><button id="e">e</button></div>
      <div inert><button id="f">f</button></div><button id="u" aria-disabled="true">u</button><button id="g">g</button>
      <button id="z" aria-disabled="true">z</button>
    </div>`;

  it.each([
    ["Down skips what cannot take the caret", "a", ["ArrowDown"], "c"],
    ["Down skips a tool marked unavailable", "c", ["ArrowDown"], "g"],
    ["Down from a tool marked unavailable goes to the next one after it", "u", ["ArrowDown"], "g"],
    ["Up from a tool marked unavailable goes to the one before it", "u", ["ArrowUp"], "c"],
    ["Down from the last wraps to the first", "g", ["ArrowDown"], "a"],
    ["Up from the first wraps to the last", "a", ["ArrowUp"], "g"],
    ["Up skips back over them", "g", ["ArrowUp", "ArrowUp"], "a"],
    ["Down from a last tool marked unavailable wraps to the first", "z", ["ArrowDown"], "a"],
    ["Up from a first tool marked unavailable wraps to the last", "y", ["ArrowUp"], "g"],
    ["End and Home", "c", ["End", "Home"], "a"],
    ["Left and Right belong to a horizontal toolbar", "a", ["ArrowRight", "ArrowLeft"], "a"],
  ])("%s", (_what, from, keys, want) => {
    const press = page(rail);
    focus(from);
    let at = from;
    for (const k of keys) at = press(k);
    expect(at).toBe(want);
  });

  it("leaves a key alone that another handler took or that the caret's own control keeps, and steps over boxes and selects", () => {
    const press = page(`
      <div role="toolbar" aria-label="bar">
        <button id="a">a</button><input id="box"><select id="pick"><option>x</option></select>
        <span id="combo" role="combobox" tabindex="0"></span><button id="z">z</button>
      </div>`);
    focus("a");
    expect(press("ArrowRight", true)).toBe("a");
    expect(press("ArrowRight")).toBe("combo");
    for (const id of ["box", "pick", "combo"]) {
      focus(id);
      expect(press("ArrowRight")).toBe(id);
    }
  });

  it("moves only through the innermost toolbar the caret stands in", () => {
    const press = page(`
      <div role="toolbar"><button id="out1">1</button>
        <div role="toolbar"><button id="in1">a</button><button id="in2">b</button></div>
        <button id="out2">2</button>
      </div>`);
    focus("in2");
    expect(press("ArrowRight")).toBe("in1");
    focus("out1");
    expect(press("ArrowRight")).toBe("out2");
  });
});
