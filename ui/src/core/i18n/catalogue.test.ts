// @vitest-environment happy-dom
import { beforeAll, describe, expect, it } from "vitest";
import { en } from "./en";
import { ru } from "./ru";
import { formatCount, nest, readStoredLanguage, setupI18n, switchLanguage, t, tCount } from "./index";

const placeholders = (s: string) =>
  [...s.matchAll(/\{\{[^}]*\}\}|\$t\([^)]*\)/g)].map((m) => m[0].replace(/\s/g, "")).sort();

describe("catalogue parity", () => {
  it("has the same keys in both languages", () => {
    expect(Object.keys(ru).sort()).toEqual(Object.keys(en).sort());
  });
  it("uses the same placeholders in both languages", () => {
    const odd = Object.keys(en).filter(
      (k) => JSON.stringify(placeholders(en[k])) !== JSON.stringify(placeholders(ru[k] ?? "")),
    );
    expect(odd).toEqual([]);
  });
  it("has no empty text and no key that is also a section", () => {
    expect(Object.entries({ ...en, ...ru }).filter(([, v]) => v.trim() === "")).toEqual([]);
    expect(() => nest(en)).not.toThrow();
  });
});

describe("one thing, one word in Russian", () => {
  it("a command's context entry says what its menu entry says, where the English ones agree", () => {
    const differ = Object.keys(en)
      .filter((k) => k.startsWith("ctx.") && en[`menu.entry.${k.slice(4)}`] === en[k])
      .filter((k) => ru[k] !== ru[`menu.entry.${k.slice(4)}`]);
    expect(differ).toEqual([]);
  });
  it.each([
    ["master password", /главн\S* парол/i],
    // Said of a driver or a server that keeps no record: it must not read like the empty answer
    // "Сервер не знает ничего, что бы от этого зависело", which says nothing depends on the object.
    ["records nothing about what depends", /не хранит сведений о том, что зависит/],
    // "в этом отношении" is also "in this respect".
    ["relation holds more than", /^это отношение содержит больше, чем/i],
    // "помечено как только…" reads first as "marked as soon as…".
    ["marked read-only", /(помечено|пометили) как доступное только для чтения/],
  ])("every text about the %s names it alike", (term, said) => {
    const keys = Object.keys(en).filter((k) => en[k].toLowerCase().includes(term));
    expect(keys.length).toBeGreaterThan(0);
    expect(keys.filter((k) => !said.test(ru[k]))).toEqual([]);
  });
});

describe("counts in Russian", () => {
  // One general text serves 2, 5 and 21 alike only where no word has to agree with the number:
  // after a colon ("строк: 5") or in a parenthesis. What may follow a count is a unit that does
  // not change with it, or a preposition.
  const unchanging = new Set(["мс", "с", "Б", "КиБ", "МиБ", "ГиБ", "тыс", "млн", "из", "в"]);
  it("writes no word after a count that would have to agree with it", () => {
    const agreeing = Object.entries(ru)
      .filter(([k]) => !k.endsWith("One"))
      .flatMap(([k, v]) =>
        [...v.matchAll(/\{\{\s*\w+\s*,\s*count\s*\}\}\+?\s+([а-яё]+)/gi)]
          .filter((m) => !unchanging.has(m[1]))
          .map((m) => `${k}: ${m[0]}`),
      );
    expect(agreeing).toEqual([]);
  });
});

describe("advice that names a setting", () => {
  // A person looks for the setting by the words the advice quotes: they are its label in Settings.
  it.each([
    ["run.status.limitAdvice", "sw.row.fetchByteLimit"],
    ["run.status.rowLimitAdvice", "sw.row.fetchRowLimit"],
  ])("%s quotes the label of %s in both languages", (advice, label) => {
    expect(en[advice]).toContain(`“${en[label]}”`);
    expect(ru[advice]).toContain(`«${ru[label]}»`);
  });
});

describe("number format count", () => {
  it.each([
    [1234567, "en", "1,234,567"],
    ["1234.50", "en", "1,234.50"],
    ["12a4", "en", "12a4"],
    ["-98765432109876543210", "en", "-98,765,432,109,876,543,210"],
    [1234567, "ru", "1\u00a0234\u00a0567"],
    ["1234.5", "ru", "1\u00a0234,5"],
    [true, "en", "true"],
  ])("%s in %s", (v, lng, want) => expect(formatCount(v, lng)).toBe(want));
});

describe("translating", () => {
  beforeAll(() => setupI18n("en"));
  it("fills counts, nested keys and chooses the One key", async () => {
    await switchLanguage("en");
    expect(tCount("status.feeds", 1)).toBe("One open feed");
    expect(tCount("status.feeds", 0)).toBe("Open feeds: 0");
    expect(tCount("status.feeds", 2)).toBe("Open feeds: 2");
    expect(t("status.connections", { count: "1234.56" })).toBe("Connections: 1,234.56");
    expect(t("palette.scheme", { name: "system" })).toBe("Colour scheme: Follow the system");
    expect(t("no.such.key")).toBe("no.such.key");
    expect(t("frame.closeBroker", { name: "<b>x</b>" })).toBe("Close <b>x</b>");
  });
  it("switches the document's language and the texts, those asked for without parameters too", async () => {
    const english = t("zone.result");
    expect(t("zone.result")).toBe(english);
    await switchLanguage("ru");
    expect(document.documentElement.lang).toBe("ru");
    expect(t("palette.scheme", { name: "dark" })).toBe("Цветовая схема: Тёмная");
    expect(t("zone.result")).toBe(ru["zone.result"]);
    expect(t("zone.result")).not.toBe(english);
    await switchLanguage("en");
    expect(t("zone.result")).toBe(english);
  });
  it("starts in English for an unknown stored language", () => {
    localStorage.setItem("quorvantel.language", "de");
    expect(readStoredLanguage()).toBe("en");
    localStorage.setItem("quorvantel.language", "ru");
    expect(readStoredLanguage()).toBe("ru");
  });
});
