// Putting a text on the system clipboard from anywhere in the window, and
// what the line above the dock needs to say when the system would not take it.
import type { Work } from "./controller";

/**
 * The window's copies and whether the system took the last one answered. The
 * line it feeds stands from a refusal until a later copy is taken, and nothing
 * else takes it away: it tells the person that a paste would bring back older
 * text, which stays true until a copy goes through.
 */
export class ClipboardCopies {
  /** The last copy answered was refused. */
  refused = false;
  private asked = 0;
  private answered = 0;

  constructor(private readonly changed: () => void) {}

  /** Hands a text to the system's clipboard. */
  put(text: string): void {
    const copy = ++this.asked;
    const answer = (took: boolean) => {
      // A copy made later and answered first already says what the clipboard holds.
      if (copy < this.answered) return;
      this.answered = copy;
      if (this.refused === !took) return;
      this.refused = !took;
      this.changed();
    };
    let asked: Promise<void>;
    try {
      if (!navigator.clipboard) return answer(false);
      asked = navigator.clipboard.writeText(text);
    } catch {
      return answer(false);
    }
    asked.then(
      () => answer(true),
      () => answer(false),
    );
  }
}

/** Puts a text on the clipboard; a refusal is said on the line above the dock until a copy is taken. */
export function putOnClipboard(work: Pick<Work, "clipboard">, text: string): void {
  work.clipboard.put(text);
}
