// The console's document as a file on disk: new, open, save and save as
// through the program's own dialogs, the file the project's console was on,
// the unsaved mark and the count the exit guard reads, and the file's git
// state with its diff and a commit of that one file.
import { atom } from "jotai";
import type { ConsoleCopyLeft, Endings, ScriptVcs } from "../../../bindings/types";
import { saveFilters, tooLargeRequest, type AppError, type Commands } from "../../../core/ipc";

/** The open script of the console: its file name and whether the console differs from the saved file. */
export const consoleScriptAtom = atom<{ name: string; dirty: boolean } | undefined>(undefined);
/** Whether the console holds text that is in no file (never the text itself). */
export const consoleUnfiledAtom = atom(false);
/** How many changes the result grids hold that are not applied yet (the exit question names them). */
export const unappliedEditsAtom = atom(0);

export interface ScriptDeps {
  commands: Commands;
  projectId: () => string;
  /** The console's text now. */
  text: () => string;
  /** Puts a text into the console as a fresh document (undo history emptied). */
  load: (text: string) => void;
  /** Brings the console to the front (a first start shows no console until something asks for it). */
  show: () => void;
  bump: () => void;
  /**
   * Asks the person before the console takes another document over work that
   * would be lost: the open file's name, or none for text that is in no file.
   */
  ask: (lost: { name: string | undefined; road: DropRoad }) => Promise<DropAnswer>;
  /**
   * Asks the person before a save writes over a file that changed on disk
   * since the console read or wrote it (another editor, a checkout).
   */
  askOverwrite: (changed: { name: string }) => Promise<OverwriteAnswer>;
  /** Hands on what the tab and the exit question show: the open file and whether it differs, and whether text in no file is held. */
  publish: (shown: ScriptShown) => void;
  /** The key this page's console's recovery copy is kept under (letters, digits and dashes). */
  pageKey?: string;
  /** Runs `fn` once after `ms`; answers the function that calls it off. The page's timers unless a test gives its own. */
  schedule?: (fn: () => void, ms: number) => () => void;
}

/** What a recovered console says, by how its text was left: the program ended, or only its window closed. */
const RECOVERED: Record<ConsoleCopyLeft, { back: string; gone: string; changed: string }> = {
  programEnded: { back: "script.recovered", gone: "script.recoveredGone", changed: "script.recoveredChanged" },
  windowClosed: {
    back: "script.recoveredWindow",
    gone: "script.recoveredWindowGone",
    changed: "script.recoveredWindowChanged",
  },
};

/** How long after an edit the console's recovery copy is written: edits meanwhile go with the same write. */
export const COPY_DELAY_MS = 1000;

const realSchedule = (fn: () => void, ms: number) => {
  const t = setTimeout(fn, ms);
  return () => clearTimeout(t);
};

/** A page key for the recovery copy: random, of letters, digits and dashes only. */
export function newPageKey(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return Array.from({ length: 4 }, () => Math.floor(Math.random() * 0x100000000).toString(16)).join("-");
}

/** The answer to the question before work is dropped: save it first, drop it, or keep editing. */
export type DropAnswer = "save" | "drop" | "keep";
/**
 * What would take the console's text: another script (New, Open), or a past
 * statement put in its place as an edit (from the history or the output
 * log), which Undo can still take back.
 */
export type DropRoad = "script" | "statement";

/** The answer before a save writes over a file changed on disk: keep editing, save elsewhere, or write over it. */
export type OverwriteAnswer = "keep" | "saveAs" | "overwrite";

/** What the console's tab and the exit question read of the document. */
export interface ScriptShown {
  file: { name: string; dirty: boolean } | undefined;
  /** The console holds text that is in no file (only whether it does, never the text). */
  unfiled: boolean;
}

export interface OpenFile {
  path: string;
  bom: boolean;
  endings: Endings;
  /** The text as last read or written. */
  saved: string;
  /**
   * The digest of what the file held when the console last read or wrote
   * it, kept with the recovery copy. It differs from `saved` only after a
   * copy came back over a file changed since (or whose digest an older
   * build did not keep: null), and a save then asks before writing over it.
   */
  digest: string | null;
}

export interface ScriptMessage {
  key: string;
  params?: Record<string, unknown>;
}

export interface CommitDialog {
  open: boolean;
  reading: boolean;
  diff: string | undefined;
  diffFailure: string | undefined;
  message: string;
  committing: boolean;
  failure: string | undefined;
}

const CLOSED: CommitDialog = {
  open: false,
  reading: false,
  diff: undefined,
  diffFailure: undefined,
  message: "",
  committing: false,
  failure: undefined,
};

/** The last segment of a path after "\" or "/". */
export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** Recent scripts by their file names, or by their whole paths where two share a name. */
export function recentEntries(paths: string[]): Array<{ name: string; path: string }> {
  const seen = new Map<string, number>();
  for (const p of paths) seen.set(fileName(p), (seen.get(fileName(p)) ?? 0) + 1);
  return paths.map((path) => ({ name: (seen.get(fileName(path)) ?? 0) > 1 ? path : fileName(path), path }));
}

const isNoFile = (e: { name: string }) => e.name === "NoFileError";

/**
 * A short digest of a text (two 32-bit multiply-xor lanes over its UTF-16
 * units): enough to tell that a file holds something else than it did,
 * with no need to keep the file's whole text in the recovery copy.
 */
export function textDigest(text: string): string {
  let h1 = 0xdeadbeef ^ text.length;
  let h2 = 0x41c6ce57 ^ text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  const hex = (n: number) => (n >>> 0).toString(16).padStart(8, "0");
  return `t1:${text.length.toString(16)}:${hex(h2)}${hex(h1)}`;
}

const openFile = (path: string, bom: boolean, endings: Endings, text: string): OpenFile => ({
  path,
  bom,
  endings,
  saved: text,
  digest: textDigest(text),
});

export class ScriptFile {
  file: OpenFile | undefined;
  message: ScriptMessage | undefined;
  /** What the git mark shows: the answer of the last state read, none while unknown. */
  vcs: ScriptVcs | undefined;
  /** Why letting git read the folder did not work. */
  trustFailure: string | undefined;
  commit: CommitDialog = CLOSED;
  recent: string[] = [];
  /** The count the program holds: it starts at nothing unsaved. */
  private sent: number | undefined = 0;
  /** Work at risk outside the console (edits in the grids not applied yet), counted with the script's. */
  private elsewhere = 0;
  private stateAsk = 0;
  private stateKey = "";
  /** The key of this console's recovery copy: the page's own, or the one of a copy it took back. */
  private pageKey: string;
  private readonly schedule: (fn: () => void, ms: number) => () => void;
  /** Calls off the recovery copy's write that is waiting, when one is. */
  private copyPending: (() => void) | undefined;
  /** Whether the program may hold a recovery copy of this console (written, and not removed since). */
  private copyKept = false;
  private recovery: Promise<boolean> | undefined;
  /** The person took a document into the console on this page (New, Open): the remembered file does not replace it. */
  private taken = false;

  constructor(private readonly deps: ScriptDeps) {
    this.pageKey = deps.pageKey ?? newPageKey();
    this.schedule = deps.schedule ?? realSchedule;
  }

  unsaved(): boolean {
    return !!this.file && this.deps.text() !== this.file.saved;
  }

  /** Text in the console with no file behind it: it is lost when the window closes or the console takes another document. */
  unfiled(): boolean {
    return !this.file && this.deps.text().trim() !== "";
  }

  /** Whether taking another document into the console, or leaving, would lose what it holds. */
  atRisk(): boolean {
    return this.unsaved() || this.unfiled();
  }

  private shown: ScriptShown = { file: undefined, unfiled: false };

  /**
   * After every change of the text or the file: the count goes to the program
   * when it differs from the one sent, and what the tab shows is handed on
   * when it changed.
   */
  changed(): void {
    const file = this.file ? { name: fileName(this.file.path), dirty: this.unsaved() } : undefined;
    const unfiled = this.unfiled();
    const was = this.shown;
    if (was.unfiled !== unfiled || was.file?.name !== file?.name || was.file?.dirty !== file?.dirty) {
      this.shown = { file, unfiled };
      this.deps.publish(this.shown);
    }
    this.report();
    this.copySoon();
  }

  /**
   * The recovery copy follows the text: written a moment after an edit while
   * there is work at risk (the edits meanwhile go with it), and removed at
   * once when the text was saved or dropped.
   */
  private copySoon(): void {
    if (this.atRisk()) {
      this.copyPending ??= this.schedule(() => {
        this.copyPending = undefined;
        void this.flushCopy();
      }, COPY_DELAY_MS);
    } else if (this.copyKept || this.copyPending) {
      void this.flushCopy();
    }
  }

  /**
   * Writes the recovery copy now (or removes it when nothing is at risk).
   * `always`: also when there is no copy to remove, since the program
   * waits for the page's answer before it ends.
   */
  async flushCopy(always = false): Promise<void> {
    this.copyPending?.();
    this.copyPending = undefined;
    const risk = this.atRisk();
    if (!risk && !this.copyKept && !always) return;
    this.copyKept = risk;
    const r = await this.deps.commands.keepConsoleCopy({
      page: this.pageKey,
      projectId: this.deps.projectId(),
      path: this.file?.path ?? null,
      text: risk ? this.deps.text() : null,
      savedDigest: risk && this.file ? this.file.digest : null,
    });
    // A copy that could not be removed may still be there.
    if (!r.ok && !risk) this.copyKept = true;
    this.notKept(r.ok || !risk ? undefined : r.error);
  }

  /**
   * Says that the text at risk was not kept for recovery, and why (a text
   * larger than the program reads in one request, a full disk), while that
   * holds: the copy kept before, if any, stays as it was, and a crash now
   * would bring back only that. The next copy that is kept takes it back.
   */
  private notKept(failure: AppError | undefined): void {
    const said = this.message?.key === "script.notKept" || this.message?.key === "script.notKeptTooLarge";
    if (!failure) {
      if (said) this.say(undefined);
      return;
    }
    // The copy is the program's own to keep, in every window: a refusal for
    // its size is the program's limit.
    const large = tooLargeRequest(failure);
    if (large && !large.machine) this.say("script.notKeptTooLarge", { size: large.size, limit: large.limit });
    else this.say("script.notKept", { reason: failure.message });
  }

  /**
   * The page's socket to the program opened again: the program forgot the
   * count and whose copy this console's is when the old one closed.
   */
  reconnected(): void {
    this.sent = undefined;
    this.report();
    if (this.atRisk() || this.copyKept) void this.flushCopy();
  }

  /**
   * The first start of this page's console: a recovery copy no other page
   * holds comes back, marked unsaved and said to be recovered, over the
   * file it was on when that file is still there. Asked once per page (the
   * page's boot and the console's start share the one ask); answers whether
   * a copy came back.
   */
  recover(): Promise<boolean> {
    return (this.recovery ??= this.takeBack());
  }

  /**
   * A window reading a paired machine takes no copy back: the copies hold
   * what this program's own main window left unsaved, and one taken here
   * would be gone from the main window's next start.
   */
  forgoRecovery(): void {
    this.recovery ??= Promise.resolve(false);
  }

  private async takeBack(): Promise<boolean> {
    if (this.file || this.unfiled()) return false;
    const r = await this.deps.commands.takeConsoleCopy({ projectId: this.deps.projectId() });
    if (!r.ok || !r.value || this.file || this.unfiled()) return false;
    const { copy, left } = r.value;
    this.pageKey = copy.page;
    this.copyKept = true;
    let gone: string | undefined;
    let changed: string | undefined;
    if (copy.path) {
      const read = await this.deps.commands.readScript({ path: copy.path });
      if (read.ok) {
        // The digest stays the one the copy was kept with: the file is known
        // as changed since until the console writes it (also across another
        // end nobody chose). A copy without one is of unknown age: asked about.
        const { text, bom, endings } = read.value;
        this.file = { path: copy.path, bom, endings, saved: text, digest: copy.savedDigest ?? null };
        if (copy.savedDigest && copy.savedDigest !== textDigest(text)) changed = fileName(copy.path);
      } else gone = fileName(copy.path);
    }
    this.deps.load(copy.text);
    this.deps.show();
    // Said as it happened: the program ended, or only the window that held
    // the text closed while the program ran on.
    const keys = RECOVERED[left];
    this.message = gone
      ? { key: keys.gone, params: { name: gone } }
      : changed
        ? { key: keys.changed, params: { name: changed } }
        : { key: keys.back };
    this.changed();
    if (this.file) {
      void this.refreshRecent();
      void this.refreshState();
    }
    this.deps.bump();
    return true;
  }

  /**
   * The work at risk outside the console changed: the exit guard counts it
   * with the script's, since leaving drops it just the same.
   */
  elsewhereChanged(count: number): void {
    if (count === this.elsewhere) return;
    this.elsewhere = count;
    this.report();
  }

  private report(): void {
    const count = (this.atRisk() ? 1 : 0) + this.elsewhere;
    if (count === this.sent) return;
    this.sent = count;
    void this.deps.commands.markUnsaved({ count }).then((r) => {
      if (!r.ok && this.sent === count) this.sent = undefined;
    });
  }

  /**
   * Whether the console may take another document, or a statement in place
   * of its text: nothing would be lost, or the person chose to drop it, or
   * saved it first and the save went through.
   */
  async mayReplace(road: DropRoad = "script"): Promise<boolean> {
    if (!this.atRisk()) return true;
    const answer = await this.deps.ask({ name: this.file ? fileName(this.file.path) : undefined, road });
    if (answer === "keep") return false;
    if (answer === "drop") return true;
    await this.save();
    return !this.atRisk();
  }

  private say(key: string | undefined, params?: Record<string, unknown>) {
    this.message = key === undefined ? undefined : { key, params };
    this.deps.bump();
  }

  async newScript(): Promise<void> {
    if (!(await this.mayReplace())) return;
    this.taken = true;
    this.file = undefined;
    this.message = undefined;
    this.vcs = undefined;
    this.trustFailure = undefined;
    this.commit = CLOSED;
    this.deps.load("");
    this.deps.show();
    this.changed();
    this.deps.bump();
  }

  async open(): Promise<void> {
    if (!(await this.mayReplace())) return;
    const picked = await this.deps.commands.pickOpenPath();
    if (!picked.ok) return this.say("script.failed", { reason: picked.error.message });
    if (!picked.value) return;
    await this.openPath(picked.value);
  }

  /** Opens a file the person named (a recent script); the console's unsaved work is asked about first. */
  async openRecent(path: string): Promise<void> {
    if (!(await this.mayReplace())) return;
    await this.openPath(path);
  }

  async openPath(path: string, atStart = false): Promise<void> {
    if (!atStart) this.taken = true;
    const read = await this.deps.commands.readScript({ path });
    if (!read.ok) {
      // A person's open that fails says why where the file would have
      // shown, also when no console was in front yet (a first start); the
      // text the console holds stays.
      if (!atStart) this.deps.show();
      if (!isNoFile(read.error)) return this.say("script.failed", { reason: read.error.message });
      if (!atStart) return this.say("script.gone", { name: fileName(path) });
      // The file the console was on has gone: forget it for the project, once.
      await this.deps.commands.setOpenScript({ projectId: this.deps.projectId(), path: "" });
      return this.say("script.startGone", { name: fileName(path) });
    }
    const { text, bom, endings } = read.value;
    this.file = openFile(path, bom, endings, text);
    this.message = undefined;
    this.trustFailure = undefined;
    this.commit = CLOSED;
    this.deps.load(text);
    this.deps.show();
    this.changed();
    void this.deps.commands.setOpenScript({ projectId: this.deps.projectId(), path });
    void this.refreshRecent();
    void this.refreshState();
    this.deps.bump();
  }

  async save(): Promise<void> {
    const f = this.file;
    if (!f) return this.saveAs();
    // The file on disk is read again first: when it no longer holds what the
    // console last read or wrote there, somebody else changed it, and a save
    // would silently write over their change. A file that has gone is written
    // again (the console's text is all that is left of it). After a recovery
    // the file may have changed before it was read: its digest says so.
    const now = await this.deps.commands.readScript({ path: f.path });
    if (this.file !== f) return;
    const differs = (text: string) => text !== f.saved || f.digest !== textDigest(text);
    if (now.ok ? differs(now.value.text) : !isNoFile(now.error)) {
      const answer = await this.deps.askOverwrite({ name: fileName(f.path) });
      if (answer === "keep") return this.say("script.disk.kept", { name: fileName(f.path) });
      if (answer === "saveAs") return this.saveAs();
    }
    await this.writeTo(f.path, f.bom, f.endings);
  }

  async saveAs(): Promise<void> {
    const suggested = this.file?.path ?? "script.sql";
    const picked = await this.deps.commands.pickSavePath({ suggested, filters: saveFilters(suggested) });
    if (!picked.ok) return this.say("script.failed", { reason: picked.error.message });
    if (!picked.value) return;
    await this.writeTo(picked.value, this.file?.bom ?? false, this.file?.endings ?? "lf");
  }

  private async writeTo(path: string, bom: boolean, endings: Endings): Promise<void> {
    const text = this.deps.text();
    const written = await this.deps.commands.writeScript({ path, text, bom, endings });
    if (!written.ok) return this.say("script.failed", { reason: written.error.message });
    const moved = this.file?.path !== path;
    this.file = openFile(path, bom, endings, text);
    this.message = undefined;
    if (moved) this.trustFailure = undefined;
    this.changed();
    void this.deps.commands.setOpenScript({ projectId: this.deps.projectId(), path });
    void this.refreshRecent();
    void this.refreshState();
    this.deps.bump();
  }

  /** The start of a project's console: the file it was on, when no file is open. */
  async start(): Promise<void> {
    void this.refreshRecent();
    // What a program that ended without asking left unsaved comes first.
    await this.recover();
    // Text typed meanwhile (before a project's console came back, or in the
    // project before) or recovered stays, and so does a New the person chose
    // before the console was first drawn: the remembered file does not take its place.
    if (this.file || this.unfiled() || this.taken) return void (this.taken = false);
    const r = await this.deps.commands.getOpenScript({ projectId: this.deps.projectId() });
    if (!r.ok) return this.say("script.failed", { reason: r.error.message });
    const taken = this.taken;
    this.taken = false;
    if (r.value && !this.file && !this.unfiled() && !taken) await this.openPath(r.value, true);
  }

  async refreshRecent(): Promise<void> {
    const r = await this.deps.commands.recentScripts();
    if (!r.ok) return;
    this.recent = r.value;
    this.deps.bump();
  }

  /** Asks the state again when the path or the saved text changed since the last ask (or when told to). */
  async refreshState(force = true): Promise<void> {
    const f = this.file;
    if (!f) return;
    const key = f.path + "\u0000" + f.saved;
    if (!force && key === this.stateKey) return;
    this.stateKey = key;
    const ask = ++this.stateAsk;
    const r = await this.deps.commands.scriptState({ path: f.path });
    if (ask !== this.stateAsk || this.file?.path !== f.path) return;
    this.vcs = r.ok ? r.value : undefined;
    this.deps.bump();
  }

  async trust(): Promise<void> {
    const f = this.file;
    if (!f) return;
    const r = await this.deps.commands.trustRepository({ path: f.path });
    this.trustFailure = r.ok ? undefined : r.error.message;
    await this.refreshState();
    this.deps.bump();
  }

  async openCommit(): Promise<void> {
    const f = this.file;
    if (!f) return;
    this.commit = { ...CLOSED, open: true, reading: true };
    this.deps.bump();
    const r = await this.deps.commands.scriptDiff({ path: f.path });
    if (!this.commit.open) return;
    this.commit = {
      ...this.commit,
      reading: false,
      diff: r.ok ? r.value : undefined,
      diffFailure: r.ok ? undefined : r.error.message,
    };
    this.deps.bump();
  }

  closeCommit(): void {
    this.commit = CLOSED;
    this.deps.bump();
  }

  typeCommitMessage(message: string): void {
    this.commit = { ...this.commit, message };
    this.deps.bump();
  }

  /** Whether Commit can be pressed: a state is known, the message is not blank and nothing is committing. */
  canCommit(): boolean {
    return !!this.vcs?.state && this.commit.message.trim() !== "" && !this.commit.committing;
  }

  async commitNow(): Promise<void> {
    const f = this.file;
    if (!f || !this.canCommit()) return;
    this.commit = { ...this.commit, committing: true, failure: undefined };
    this.deps.bump();
    const r = await this.deps.commands.commitScript({ path: f.path, message: this.commit.message });
    this.commit = r.ok ? CLOSED : { ...this.commit, committing: false, failure: r.error.message };
    await this.refreshState();
    this.deps.bump();
  }
}
