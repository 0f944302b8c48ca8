// The program's own health in the main window: the diagnostics zone (the
// secret store and the log, the crash records, the client libraries this
// build does not ship), the notices button of the status footer, and the
// problem report drafted in the person's own mail program, with the strip
// that gives the address when no mail program opened it.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { atom, useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import { Bell } from "lucide-react";
import type {
  AppInfo,
  CrashCount,
  ForeignDriverStatus,
  LogStatus,
  SettingsReport,
  Someone,
} from "../../bindings/types";
import { REPORT_ADDRESS } from "../../bindings/types";
import { platformOf } from "../../ui/commands";
import { tCount, useT } from "../../core/i18n/index";
import { commands } from "../../core/ipc";
import { localise } from "../../core/ipc";
import {
  openZonesAtom,
  secretStoreInfoAtom,
  storedBrokersAtom,
  secretsLine,
  settingsNotWrittenAtom,
  type PageStore,
} from "../../core/state/store";
import { useWork } from "../state";
import { openFeedCount } from "../state/brokers";
import { Button, Chip, Glyph } from "../../ui/blocks";
import "../../styles/diag.css";

type Translate = ReturnType<typeof useT>;

/** The crash list as last read, or why it could not be read. */
export const crashesAtom = atom<{ list: CrashCount[] } | { error: string } | undefined>(undefined);
/** The log's status as last read. */
export const logStatusAtom = atom<LogStatus | undefined>(undefined);
/** Set when a problem report found no mail program; cleared when the next is tried. */
export const problemStripAtom = atom(false);
/** Asks the footer's notices popover to open. */
export const noticesAskedAtom = atom(false);

export async function readCrashes(store: PageStore): Promise<void> {
  const r = await commands.crashReports();
  store.set(crashesAtom, r.ok ? { list: r.value } : { error: localise(r.error.message) });
}

/** Forgets the crash records (the zone's "Forget these" and the Tools menu), then reads the list again; a failure takes the list's place. */
export async function forgetCrashes(store: PageStore): Promise<void> {
  const r = await commands.clearCrashReports();
  if (!r.ok) return store.set(crashesAtom, { error: localise(r.error.message) });
  await readCrashes(store);
}

async function readLog(store: PageStore): Promise<void> {
  const r = await commands.logStatus();
  if (r.ok) store.set(logStatusAtom, r.value);
}

/** How often the log's status is read. */
export const LOG_EVERY_MS = 30_000;

/**
 * Reads the log's status at once and every `LOG_EVERY_MS`, whether the
 * diagnostics zone is open or not: the footer's bell is what tells a person
 * the log stopped being written, and it is always on screen. Answers the
 * function that stops it.
 */
export function watchLog(store: PageStore): () => void {
  void readLog(store);
  const every = setInterval(() => void readLog(store), LOG_EVERY_MS);
  return () => clearInterval(every);
}

/** The log line: its key, and whether it is a warning. */
export function logLine(s: LogStatus | undefined): { key: string; params: Record<string, string>; warning: boolean } {
  if (!s) return { key: "diag.log.unknown", params: {}, warning: false };
  if (s.degraded === "directoryUnavailable") return { key: "diag.log.noFolder", params: {}, warning: true };
  if (s.degraded === "fileUnwritable") return { key: "diag.log.noFile", params: {}, warning: true };
  if (s.degraded || !s.file) return { key: "diag.log.notWritten", params: {}, warning: true };
  return { key: "diag.log.file", params: { name: s.file }, warning: false };
}

const CRASH_TITLES: Record<string, string> = {
  indexOutOfBounds: "diag.crash.indexOutOfBounds",
  arithmeticOverflow: "diag.crash.arithmeticOverflow",
  sliceRange: "diag.crash.sliceRange",
  optionUnwrap: "diag.crash.optionUnwrap",
  borrowConflict: "diag.crash.borrowConflict",
  capacityOverflow: "diag.crash.capacityOverflow",
  unclassified: "diag.crash.unclassified",
};
const crashKey = (c: CrashCount) =>
  [c.report.location ?? "", c.report.class, c.report.version, c.report.build].join("\u0001");

/** The diagnostics zone. */
export function DiagnosticsPanel() {
  const t = useT();
  const store = useStore();
  const crashes = useAtomValue(crashesAtom);
  const log = useAtomValue(logStatusAtom);
  const secrets = secretsLine(useAtomValue(secretStoreInfoAtom));
  const [libraries, setLibraries] = useState<{ list: ForeignDriverStatus[] } | { error: string }>();
  const [revealError, setRevealError] = useState<string>();
  useEffect(() => {
    // The footer keeps the log's status read; opening the zone reads it afresh.
    void readCrashes(store);
    void readLog(store);
    void commands
      .foreignDrivers()
      .then((r) => setLibraries(r.ok ? { list: r.value } : { error: localise(r.error.message) }));
  }, []);
  const line = logLine(log);
  const forget = () => forgetCrashes(store);
  const reveal = async () => {
    const r = await commands.revealLogFolder();
    setRevealError(r.ok ? undefined : localise(r.error.message));
  };
  return (
    <div className="quorvantel-diagnostics">
      <section className="quorvantel-diag-card" aria-label={t("diag.health")}>
        <p className={secrets.tone === "warning" ? "is-warning" : undefined}>{t(secrets.key, secrets.params)}</p>
        {log?.file && !line.warning ? (
          <Button
            look="ghost"
            title={t("diag.log.reveal")}
            aria-label={t("diag.log.reveal")}
            onClick={() => void reveal()}
          >
            {t(line.key, line.params)}
          </Button>
        ) : (
          <p className={line.warning ? "is-warning" : undefined}>{t(line.key, line.params)}</p>
        )}
        {revealError && (
          <p className="quorvantel-field-error" role="alert">
            <span>{t("opener.notShown")}</span> <span>{t("opener.detail", { reason: revealError })}</span>
          </p>
        )}
      </section>
      <section aria-labelledby="quorvantel-diag-crashes">
        <h3 id="quorvantel-diag-crashes">{t("diag.crashes.title")}</h3>
        {crashes && "error" in crashes ? (
          <p role="alert">{crashes.error}</p>
        ) : !crashes || crashes.list.length === 0 ? (
          <p>{t("diag.crashes.none")}</p>
        ) : (
          <>
            <ul className="quorvantel-diag-crashes">
              {crashes.list.map((c) => (
                <li key={crashKey(c)}>
                  <strong>{t(CRASH_TITLES[c.report.class] ?? "diag.crash.unclassified")}</strong>
                  <span className="is-mono">{c.report.location ?? t("diag.crash.nowhere")}</span>
                  <span>{tCount("diag.crash.seen", c.count)}</span>
                  {c.report.class === "unclassified" && (
                    <p className="quorvantel-settings-note">{t("diag.crash.notReproducible")}</p>
                  )}
                </li>
              ))}
            </ul>
            <Button onClick={() => void forget()}>{t("diag.crashes.forget")}</Button>
          </>
        )}
      </section>
      <section aria-labelledby="quorvantel-diag-libraries">
        <h3 id="quorvantel-diag-libraries">{t("diag.libraries.title")}</h3>
        {libraries && "error" in libraries ? (
          <p role="alert">{libraries.error}</p>
        ) : (
          libraries?.list.map((l) => (
            <div key={l.library} className="quorvantel-diag-library">
              <strong>{t(`diag.library.${l.library}`)}</strong>
              <p>{l.found ? t("diag.library.found", { file: l.found }) : t("diag.library.notFound")}</p>
              {!l.found && (
                <p className="quorvantel-settings-note">
                  {t(`diag.libraryHow.${l.library}`, {
                    place: t(`libraries.place.${platformOf(navigator.userAgent)}`),
                  })}
                </p>
              )}
            </div>
          ))
        )}
        <p className="quorvantel-settings-note">{t("diag.libraries.note")}</p>
      </section>
    </div>
  );
}

type Notice = { kind: "settings" | "secrets" | "log" | "crashes"; text: string };

/** The footer's notices, in their order. */
function useNotices(t: Translate): Notice[] {
  const store = useStore();
  const notWritten = useAtomValue(settingsNotWrittenAtom);
  const secrets = secretsLine(useAtomValue(secretStoreInfoAtom));
  const log = logLine(useAtomValue(logStatusAtom));
  const crashes = useAtomValue(crashesAtom);
  const [report, setReport] = useState<SettingsReport>();
  useEffect(() => watchLog(store), []);
  useEffect(() => {
    void readCrashes(store);
    void commands.settingsReport().then((r) => r.ok && setReport(r.value));
  }, [notWritten]);
  const out: Notice[] = [];
  if (report?.damage)
    out.push({
      kind: "settings",
      text: t("notice.settingsFault", {
        what: t(`sw.report.${report.damage.fault}`, { line: report.damage.line, column: report.damage.column }),
      }),
    });
  else if (notWritten) out.push({ kind: "settings", text: t("notice.settings.refused") });
  else if (report && report.rejected.length > 0)
    out.push({
      kind: "settings",
      text: t("notice.settingsFault", { what: t("sw.report.rejected", { fields: report.rejected.join(", ") }) }),
    });
  if (secrets.tone === "warning") out.push({ kind: "secrets", text: t(secrets.key, secrets.params) });
  if (log.warning) out.push({ kind: "log", text: t(log.key, log.params) });
  if (crashes && "list" in crashes && crashes.list.length > 0)
    out.push({ kind: "crashes", text: tCount("notice.crashes", crashes.list.length) });
  return out;
}

/** The footer's bell: the number of notices and a popover listing them. */
export function NoticesButton({
  openDiagnostics,
  openSettings,
}: {
  openDiagnostics: () => void;
  openSettings: () => void;
}) {
  const t = useT();
  const notices = useNotices(t);
  const [asked, setAsked] = useAtom(noticesAskedAtom);
  const [open, setOpen] = useState(false);
  const here = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (asked) (setOpen(true), setAsked(false));
  }, [asked]);
  // Escape, or a press anywhere outside the bell and its popover, closes it,
  // wherever the focus is: the popover may have opened by itself.
  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    const press = (e: PointerEvent) =>
      !(e.target instanceof Node && here.current?.contains(e.target)) && setOpen(false);
    document.addEventListener("keydown", key);
    document.addEventListener("pointerdown", press, true);
    return () => {
      document.removeEventListener("keydown", key);
      document.removeEventListener("pointerdown", press, true);
    };
  }, [open]);
  const label = t(notices.length ? "diag.notices.some" : "diag.notices.none");
  const choose = (n: Notice) => {
    setOpen(false);
    if (n.kind === "settings") openSettings();
    else openDiagnostics();
  };
  return (
    <span className="quorvantel-notices" ref={here}>
      <Button small look="ghost" aria-label={label} title={label} aria-expanded={open} onClick={() => setOpen(!open)}>
        <Glyph icon={Bell} />
        {notices.length > 0 && <Chip tone="warning">{notices.length}</Chip>}
      </Button>
      {open && (
        <div className="quorvantel-notices-popover" role="dialog" aria-label={t("diag.notices.title")}>
          <h3>{t("diag.notices.title")}</h3>
          {notices.length === 0 ? (
            <p>{t("diag.notices.none")}</p>
          ) : (
            <ul>
              {notices.map((n) => (
                <li key={n.kind}>
                  <Button look="ghost" onClick={() => choose(n)}>
                    {n.text}
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </span>
  );
}

/** The report's subject and body, from what app_info says of this installation. */
export function problemReport(
  info: Pick<AppInfo, "version" | "os" | "arch">,
  t: Translate,
): { subject: string; body: string } {
  const body = [
    t("report.happened"),
    "",
    "",
    t("report.expected"),
    "",
    "",
    t("report.steps"),
    "",
    "",
    t("report.installation"),
    `Quorvantel ${info.version} · ${info.os} · ${info.arch}`,
  ].join("\n");
  return { subject: t("report.subject", { version: info.version }), body };
}

/** Drafts a problem report; the strip says what to do when no mail program opened it. */
export async function reportProblem(store: PageStore, t: Translate): Promise<void> {
  store.set(problemStripAtom, false);
  const info = await commands.appInfo();
  if (!info.ok) return;
  const r = await commands.openProblemReport(problemReport(info.value, t));
  if (!r.ok) store.set(problemStripAtom, true);
}

/** The strip above the dock after a report found no mail program. */
export function ProblemStrip({ onCopy }: { onCopy: (text: string) => void }) {
  const t = useT();
  const shown = useAtomValue(problemStripAtom);
  const setShown = useSetAtom(problemStripAtom);
  if (!shown) return null;
  return (
    <div className="quorvantel-strip" role="status">
      {REPORT_ADDRESS ? (
        <>
          <p>{t("report.noMail", { address: REPORT_ADDRESS })}</p>
          <Button small onClick={() => onCopy(REPORT_ADDRESS)}>
            {t("report.copyAddress")}
          </Button>
        </>
      ) : (
        // A build made without a report address has nowhere to send one: no address to write to or to copy.
        <p>{t("report.notSetUp")}</p>
      )}
      <Button small look="ghost" onClick={() => setShown(false)}>
        {t("report.dismiss")}
      </Button>
    </div>
  );
}

/** "line:column" of a caret in a text: line feeds before it plus one, and the code points of its line before it (a trailing carriage return left out) plus one. */
export function caretPlace(text: string, caret: number): string {
  const before = text.slice(0, Math.max(0, Math.min(caret, text.length)));
  const lines = before.split("\n");
  let last = lines[lines.length - 1];
  if (last.endsWith("\r")) last = last.slice(0, -1);
  return `${lines.length}:${Array.from(last).length + 1}`;
}

const SIZE_UNITS = ["B", "kB", "MB", "GB", "TB", "PB"];
// A number format is costly to make, and the footer draws its size at every
// change of the workspace: one is kept for each language and number of
// decimals.
const sizeFormats = new Map<string, Intl.NumberFormat>();
function sizeFormat(language: string, digits: number): Intl.NumberFormat {
  const key = `${language}\u0001${digits}`;
  let f = sizeFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits });
    sizeFormats.set(key, f);
  }
  return f;
}
/**
 * A size in bytes as people read it: divided by 1000 while it is at least
 * 1000 and a larger unit exists; one decimal below 10 from kB up; the unit
 * named as `unitName` words it in the interface language.
 */
export function sizeText(bytes: number, language: string, unitName: (unit: string) => string = (u) => u): string {
  let v = bytes;
  let unit = 0;
  while (v >= 1000 && unit < SIZE_UNITS.length - 1) ((v /= 1000), unit++);
  const digits = unit > 0 && v < 10 ? 1 : 0;
  const n = sizeFormat(language, digits).format(v);
  return `${n} ${unitName(SIZE_UNITS[unit])}`;
}

/** How often the footer asks who reads this machine. */
export const READERS_EVERY_MS = 20_000;

/**
 * Asks who reads this machine at once and every `every` milliseconds, each
 * time only while the page is visible; a failure counts as nobody, and an
 * answer that an earlier ask outran, or that comes after stopping, is dropped.
 * Answers the function that stops it.
 */
export function watchReaders(deps: {
  ask: () => Promise<{ ok: true; value: Someone[] } | { ok: false }>;
  hidden: () => boolean;
  shown: (who: Someone[]) => void;
  every?: number;
}): () => void {
  let asked = 0;
  let stopped = false;
  const read = () => {
    if (deps.hidden()) return;
    const n = ++asked;
    void deps.ask().then((r) => {
      if (stopped || n !== asked) return;
      deps.shown(r.ok && Array.isArray(r.value) ? r.value : []);
    });
  };
  read();
  const timer = setInterval(read, deps.every ?? READERS_EVERY_MS);
  return () => ((stopped = true), clearInterval(timer));
}

/** The readers' tooltip: one line per reader, its name and what it has open. */
export function readersTip(who: Someone[], t: Translate): string {
  return who
    .map((s) => {
      const name = s.name ?? t("footer.readerUnnamed");
      return s.open.length > 0 ? `${name}: ${s.open.join(", ")}` : name;
    })
    .join("\n");
}

function Readers() {
  const t = useT();
  const [who, setWho] = useState<Someone[]>([]);
  useEffect(
    () =>
      watchReaders({
        ask: () => commands.whoIsHere(),
        hidden: () => document.visibilityState === "hidden",
        shown: setWho,
      }),
    [],
  );
  if (who.length === 0) return null;
  return (
    <span className="quorvantel-footer-readers" title={readersTip(who, t)}>
      {tCount("footer.readers", who.length)}
    </span>
  );
}

/** The chosen broker's open feeds and how its connection is encrypted. */
function BrokerFacts() {
  const t = useT();
  const w = useWork();
  const broker = w.broker();
  const stored = useAtomValue(storedBrokersAtom).find((b) => b.id === broker?.connectionId);
  if (!broker) return null;
  const open = openFeedCount(w.feeds.all(), broker.connectionId);
  return (
    <span className="quorvantel-footer-broker">
      {open > 0 && <span>{tCount("feed.footer.open", open)}</span>}
      {stored && <span>{t(`brokers.tlsNote.${stored.tls.mode}`)}</span>}
    </span>
  );
}

/**
 * The footer's facts, left to right: who reads this machine, the console's
 * caret and file encoding, the chosen session's server and release, the
 * chosen broker's feeds and encryption, the database size.
 */
export function FooterFacts() {
  const t = useT();
  const work = useWork();
  useSyncExternalStore(
    (l) => work.subscribe(l),
    () => work.version,
  );
  const zones = useAtomValue(openZonesAtom);
  // A chosen broker is what the footer speaks of: the database session chosen
  // before it has no server or size to show beside the broker's.
  const session = work.broker() ? undefined : work.session();
  const [size, setSize] = useState<string | null>(null);
  useEffect(() => {
    setSize(null);
    if (!session) return;
    let live = true;
    void commands.databaseSize({ sessionId: session.id }).then((r) => live && setSize(r.ok ? r.value : null));
    return () => void (live = false);
  }, [session?.id]);
  const file = work.script.file;
  const server = session
    ? [session.variant ? t(`driver.variant.${session.variant}`) : t(`kind.${work.kind()}`), session.release]
        .filter(Boolean)
        .join(" ")
    : undefined;
  const lang = document.documentElement.lang === "ru" ? "ru" : "en";
  return (
    <>
      <Readers />
      {zones.includes("console") && (
        <span title={t("footer.caret")}>{caretPlace(work.console.text, work.console.caret)}</span>
      )}
      {zones.includes("console") && file && (
        <>
          <span title={t("footer.encoding")}>{file.bom ? "UTF-8 BOM" : "UTF-8"}</span>
          <span title={t("footer.endings")}>
            {file.endings === "crlf" ? "CRLF" : file.endings === "mixed" ? t("footer.endingsMixed") : "LF"}
          </span>
        </>
      )}
      {server && <span>{server}</span>}
      <BrokerFacts />
      {size !== null && /^\d+$/.test(size) && (
        <span title={t("footer.size")}>{sizeText(Number(size), lang, (u) => t(`footer.unit.${u}`))}</span>
      )}
    </>
  );
}
