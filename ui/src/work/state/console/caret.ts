// The console's caret history: places jumped between, and where back and
// forward stand among them.
export class CaretHistory {
  places: number[] = [];
  at = -1;

  /**
   * A jump from one place to another drops what lay ahead and appends the
   * places. The place jumped from is appended unless it is where the history
   * stands already: after the caret was moved by hand, back must return to
   * where this jump started, not to where the last one ended.
   */
  jump(from: number, to: number): void {
    if (from === to) return;
    this.places = this.places.slice(0, this.at + 1);
    if (this.places[this.places.length - 1] !== from) this.places.push(from);
    this.places.push(to);
    this.at = this.places.length - 1;
  }
  canBack(): boolean {
    return this.at > 0;
  }
  canForward(): boolean {
    return this.at >= 0 && this.at < this.places.length - 1;
  }
  back(): number | undefined {
    if (!this.canBack()) return undefined;
    return this.places[--this.at];
  }
  forward(): number | undefined {
    if (!this.canForward()) return undefined;
    return this.places[++this.at];
  }
}

/** The console editor's own commands that the command table runs. */
export type EditorCommand =
  "undo" | "redo" | "selectAll" | "toggleComment" | "duplicateLine" | "moveLineUp" | "moveLineDown" | "deleteLine";
