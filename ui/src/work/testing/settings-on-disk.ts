// The program's side of save_settings as the windows' tests need it: one
// document, which a save replaces whole, or takes only the named members of.
export function settingsOnDisk(start: Record<string, unknown>) {
  let doc = { ...start };
  return {
    get doc(): Record<string, unknown> {
      return doc;
    },
    /** Answers save_settings's arguments as the program does. */
    save(a: Record<string, unknown>): null {
      const sent = a.settings as Record<string, unknown>;
      const fields = a.fields as string[] | null | undefined;
      doc = fields ? { ...doc, ...Object.fromEntries(fields.map((f) => [f, sent[f]])) } : { ...sent };
      return null;
    },
  };
}
