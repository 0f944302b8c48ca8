// Texts that came from elsewhere (a statement, a device's name, another
// machine's refusal) as a line of the page draws them.

// Characters that are not drawn, or that turn the order of the text after
// them around (the bidirectional marks, embeddings, overrides and isolates).
// Tab and the line ends are left to the caller's layout.
const undrawn = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/**
 * The text with each such character written out as \uXXXX, so that what a
 * person reads is every character that is there, in the order it is there:
 * a right-to-left override inside a statement would otherwise show its end
 * reversed, as a statement that never ran.
 */
export function drawnPlainly(text: string): string {
  return text.replace(undrawn, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}
