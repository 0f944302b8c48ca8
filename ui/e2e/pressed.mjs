// How a toggle button that is on looks beside one that is off, in both
// colour schemes: the check of the flows whose toggles mark a choice (the
// change-structure dialog's ways, the export dialog's delimiter presets).

/**
 * The computed background and border of the first pressed and the first
 * unpressed button among `buttons`, and the theme's pressed and accent
 * colours, in the light and the dark scheme; the page's scheme is put back.
 */
export async function pressedLooks(page, buttons) {
  await page.mouse.move(0, 0);
  const all = await buttons.elementHandles();
  return page.evaluate((els) => {
    const root = document.documentElement;
    const was = root.getAttribute("data-color-scheme");
    const role = (v) => {
      const probe = document.createElement("span");
      probe.style.cssText = `position:absolute;background:var(${v})`;
      document.body.append(probe);
      const c = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return c;
    };
    const look = (el) => {
      const s = getComputedStyle(el);
      return { background: s.backgroundColor, border: s.borderTopColor, color: s.color };
    };
    const on = els.find((e) => e.getAttribute("aria-pressed") === "true");
    const off = els.find((e) => e.getAttribute("aria-pressed") !== "true");
    const out = [];
    for (const scheme of ["light", "dark"]) {
      root.setAttribute("data-color-scheme", scheme);
      out.push({
        scheme,
        on: on && look(on),
        off: off && look(off),
        pressed: role("--colors-bg-pressed"),
        accent: role("--colors-accent-solid"),
      });
    }
    root.setAttribute("data-color-scheme", was);
    return out;
  }, all);
}

/** Fails unless the pressed button wears the theme's pressed background and accent border, and the other does not. */
export function expectPressedLook(expect, looks, what) {
  for (const l of looks) {
    expect(l.on && l.off, `${what}: one button pressed and one not, ${JSON.stringify(l)}`);
    expect(
      l.on.background === l.pressed && l.on.border === l.accent,
      `${what}, ${l.scheme}: the pressed one wears ${JSON.stringify(l.on)}, not the pressed role ${l.pressed} with the accent ${l.accent} border`,
    );
    expect(
      l.off.background !== l.on.background && l.off.border !== l.on.border,
      `${what}, ${l.scheme}: the pressed one ${JSON.stringify(l.on)} looks as the other ${JSON.stringify(l.off)}`,
    );
  }
}
