import { describe, expect, it } from "vitest";
import { matchSaid } from "../../core/ipc";

describe("a copy's refusals in the sentence table", () => {
  it.each([
    ["this connection has no table to put rows in", "said.noTableForRows", {}],
    ["a copy goes from one relation into one relation, and this names more than one", "said.copyOneToOne", {}],
    [
      "`NAME` answers to more than one column here, so a copy would have to guess which",
      "said.copyGuess",
      { name: "NAME" },
    ],
  ])("%s", (sentence, key, params) => {
    expect(matchSaid(sentence)).toEqual({ key, params });
  });
});

describe("a row comparison's refusals in the sentence table", () => {
  it.each([
    ["`id` identifies a row on one side and the other has no such column", "said.rowsKeyMissing", { name: "id" }],
    [
      "two rows share the key `1, a`, so neither can be matched against the other side",
      "said.rowsKeyRepeats",
      { key: "1, a" },
    ],
    [
      "these two relations differ in 5001 places and a comparison carries 5000",
      "said.rowsTooMany",
      { places: "5001", limit: "5000" },
    ],
    ["this relation holds more than a comparison can keep in memory", "said.compareTooLarge", {}],
    [
      "this relation has no primary key and no unique index, so its rows cannot be told apart",
      "said.noKeyToTellApart",
      {},
    ],
  ])("%s", (sentence, key, params) => {
    expect(matchSaid(sentence)).toEqual({ key, params });
  });
});
