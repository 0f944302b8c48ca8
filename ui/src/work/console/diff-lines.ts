// A unified diff of one file as lines to draw: each hunk's header as it is,
// then every line with its number on the side it belongs to and its sign.
export interface DrawnLine {
  kind: "hunk" | "added" | "removed" | "same" | "note";
  /** The line's number: the new file's for added and unchanged lines, the old file's for removed ones. */
  number?: number;
  sign: "+" | "−" | " " | "";
  text: string;
}

const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

/** The lines of a unified diff as drawn; what comes before the first hunk (the file names) is left out. */
export function diffLines(diff: string): DrawnLine[] {
  const out: DrawnLine[] = [];
  let inHunk = false;
  let oldLine = 0;
  let newLine = 0;
  const lines = diff.split("\n");
  if (lines.length && lines[lines.length - 1] === "") lines.pop();
  for (const line of lines) {
    const hunk = HUNK.exec(line);
    if (hunk) {
      inHunk = true;
      oldLine = Number(hunk[1]);
      newLine = Number(hunk[2]);
      out.push({ kind: "hunk", sign: "", text: line });
      continue;
    }
    if (!inHunk) continue;
    const rest = line.slice(1);
    switch (line[0]) {
      case "+":
        out.push({ kind: "added", number: newLine++, sign: "+", text: rest });
        break;
      case "-":
        out.push({ kind: "removed", number: oldLine++, sign: "−", text: rest });
        break;
      case " ":
        out.push({ kind: "same", number: newLine, sign: " ", text: rest });
        newLine++;
        oldLine++;
        break;
      case "\\":
        out.push({ kind: "note", sign: "", text: rest });
        break;
      default:
        // A line of another file's header (a second diff) ends the hunk.
        inHunk = false;
    }
  }
  return out;
}
