import { beforeAll, describe, expect, it } from "vitest";
import { setupI18n, t } from "../../core/i18n/index";
import { localTime, offerSentence, portOf } from "./machine-pages";

beforeAll(() => setupI18n("en"));

describe("machine pages", () => {
  it.each([
    ["192.168.1.14:7373", "7373"],
    ["[::1]:4433", "4433"],
  ])("the port of %s", (at, port) => expect(portOf(at)).toBe(port));

  it("a missing time reads as the word given", () => {
    expect(localTime(null, "never")).toBe("never");
    expect(localTime("soon", "not known")).toBe("not known");
    expect(localTime("1767225600250", "never")).not.toBe("never");
  });
});

describe("what the owner is told of the latest code", () => {
  const wrong = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ address: `10.252.0.${i + 1}`, tries: i === 0 ? 2 : 1 }));
  const ended = (why: "paired" | "expired" | "tries_spent" | "withdrawn") => ({ why, at: "1767225600250" });

  it.each([
    ["nothing before a code was shown", { code: null, offer_ended: null, wrong_codes: [] }, undefined],
    [
      "nothing while a code is shown and nobody erred",
      { code: "424242", offer_ended: null, wrong_codes: [] },
      undefined,
    ],
    [
      "who sent wrong codes while it is shown",
      { code: "424242", offer_ended: null, wrong_codes: wrong(1) },
      "Wrong codes have come from 10.252.0.1 (2); the third ends the code.",
    ],
    [
      "that it paired, and who erred before",
      { code: null, offer_ended: ended("paired"), wrong_codes: wrong(1) },
      "The last code paired a device. Wrong codes came from 10.252.0.1 (2).",
    ],
    [
      "that it ran out",
      { code: null, offer_ended: ended("expired"), wrong_codes: [] },
      "The last code ran out before anybody paired with it.",
    ],
    [
      "that guessers spent it, naming the addresses",
      { code: null, offer_ended: ended("tries_spent"), wrong_codes: wrong(2) },
      "The last code ended after three wrong codes: somebody may have been guessing it. " +
        "Wrong codes came from 10.252.0.1 (2), 10.252.0.2 (1).",
    ],
  ])("%s", async (_, state, said) => {
    await setupI18n("en");
    expect(offerSentence(state as never, t)).toBe(said);
  });

  it("in Russian as well", async () => {
    await setupI18n("ru");
    expect(offerSentence({ code: null, offer_ended: ended("tries_spent"), wrong_codes: wrong(3) }, t)).toBe(
      "Последний код аннулирован после трёх неверных попыток: возможно, кто-то его подбирал. " +
        "Неверные коды приходили с 10.252.0.1 (2), 10.252.0.2 (1), 10.252.0.3 (1).",
    );
    expect(offerSentence({ code: null, offer_ended: ended("paired"), wrong_codes: [] }, t)).toBe(
      "По последнему коду сопряжено устройство.",
    );
    await setupI18n("en");
  });
});
