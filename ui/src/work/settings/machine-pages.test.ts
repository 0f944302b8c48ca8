import { beforeAll, describe, expect, it } from "vitest";
import { setupI18n } from "../../core/i18n";
import { localTime, portOf } from "./machine-pages";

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
