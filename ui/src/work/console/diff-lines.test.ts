import { describe, expect, it } from "vitest";
import { diffLines } from "./diff-lines";

describe("diffLines", () => {
  it("numbers each line on its own side and drops the header", () => {
    const diff = [
      "diff --git a/q.sql b/q.sql",
      "index 1..2 100644",
      "--- a/q.sql",
      "+++ b/q.sql",
      "@@ -3,3 +3,4 @@ select",
      " keep",
      "-old",
      "+new",
      "+more",
      " tail",
      "\\ No newline at end of file",
      "",
    ].join("\n");
    expect(diffLines(diff).map((l) => [l.kind, l.number, l.sign, l.text])).toEqual([
      ["hunk", undefined, "", "@@ -3,3 +3,4 @@ select"],
      ["same", 3, " ", "keep"],
      ["removed", 4, "−", "old"],
      ["added", 4, "+", "new"],
      ["added", 5, "+", "more"],
      ["same", 6, " ", "tail"],
      ["note", undefined, "", " No newline at end of file"],
    ]);
  });

  it("restarts the numbers at each hunk and reads counts that are left out", () => {
    const lines = diffLines("@@ -1 +1 @@\n-a\n+b\n@@ -10,2 +20 @@\n x\n");
    expect(lines.map((l) => l.number)).toEqual([undefined, 1, 1, undefined, 20]);
  });

  it("draws nothing for an empty diff or one without hunks", () => {
    expect(diffLines("")).toEqual([]);
    expect(diffLines("Binary files a/x and b/x differ\n")).toEqual([]);
  });
});
