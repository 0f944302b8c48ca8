// What concerns the installation rather than any database: the About page
// of the settings window (version, platform, update checks on demand), the
// main window's offer of a newer release found by the quiet check, and the
// one question whether crash reports and usage counts may be sent. What the
// build can do at all comes from app_info, so nothing is offered that
// cannot work.
import { useEffect, useRef, useState } from "react";
import { Database } from "lucide-react";
import type { AppInfo, Settings, UpdateOffer } from "../../bindings/types";
import { useT } from "../../core/i18n/index";
import { page, commands } from "../../core/ipc";
import { localise } from "../../core/ipc";
import { BusyLine, Button, Dialog, Glyph, Switch } from "../../ui/blocks";
import "../../styles/diag.css";

type Translate = ReturnType<typeof useT>;

/** The release notes as shown: a heading's leading marks (only at the very start of a line), bold marks and backticks gone, lines trimmed, empty lines dropped. */
export function noteLines(notes: string | null | undefined): string[] {
  if (!notes) return [];
  return notes
    .split(/\r?\n|\r/)
    .map((l) =>
      l
        .replace(/^#+[ \t]*/, "")
        .split("**")
        .join("")
        .split("`")
        .join("")
        .trim(),
    )
    .filter((l) => l !== "");
}

/** Reads app_info once per page. */
let infoAsked: Promise<AppInfo | undefined> | undefined;
export function readAppInfo(): Promise<AppInfo | undefined> {
  infoAsked ??= commands.appInfo().then((r) => (r.ok ? r.value : undefined));
  return infoAsked;
}

export function useAppInfo(): AppInfo | undefined {
  const [info, setInfo] = useState<AppInfo>();
  useEffect(() => void readAppInfo().then(setInfo), []);
  return info;
}

/** The offer's text, its notes and the install controls: shared by the About page's card and the main window's dialog. */
function OfferBody({ offer, t }: { offer: UpdateOffer; t: Translate }) {
  const lines = noteLines(offer.notes);
  return (
    <>
      <p>{t("updates.installExplains")}</p>
      {lines.length > 0 && (
        <div className="quorvantel-update-notes" aria-label={t("updates.notes")}>
          {lines.map((l, i) => (
            <p key={i}>{l}</p>
          ))}
        </div>
      )}
    </>
  );
}

/** "Install": installing while the command runs; its failure in the person's words. */
function useInstall(onDone: () => void) {
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string>();
  const install = async () => {
    setInstalling(true);
    setError(undefined);
    const r = await commands.installUpdate();
    setInstalling(false);
    if (r.ok) onDone();
    else setError(localise(r.error.message));
  };
  return { installing, error, install, clear: () => setError(undefined) };
}

function InstallControls({
  installing,
  onLater,
  onInstall,
  t,
  laterRef,
}: {
  installing: boolean;
  onLater: () => void;
  onInstall: () => void;
  t: Translate;
  laterRef?: React.Ref<HTMLButtonElement>;
}) {
  return (
    <>
      <Button ref={laterRef} disabled={installing} onClick={onLater}>
        {t("updates.later")}
      </Button>
      <Button look="primary" disabled={installing} onClick={onInstall}>
        {t("updates.install")}
      </Button>
    </>
  );
}

type CheckResult =
  | { kind: "checking" }
  | { kind: "latest" }
  | { kind: "found"; offer: UpdateOffer }
  | { kind: "failed"; reason: string };

/** The settings window's About page. */
export function AboutPage({
  settings,
  write,
}: {
  settings: Settings;
  write: (next: Settings, fields: Array<keyof Settings>) => Promise<void>;
}) {
  const t = useT();
  const info = useAppInfo();
  const [result, setResult] = useState<CheckResult>();
  const { installing, error, install } = useInstall(() => setResult(undefined));
  const check = async () => {
    setResult({ kind: "checking" });
    const r = await commands.checkForUpdates();
    if (!r.ok) setResult({ kind: "failed", reason: localise(r.error.message) });
    else setResult(r.value ? { kind: "found", offer: r.value } : { kind: "latest" });
  };
  const unknown = t("about.notKnown");
  return (
    <div className="quorvantel-about">
      <header className="quorvantel-about-head">
        <Glyph icon={Database} />
        {/* The page's own heading, where every other page has its caption. */}
        <h2>{t("about.heading")}</h2>
      </header>
      <dl className="quorvantel-about-facts">
        <dt>{t("about.version")}</dt>
        <dd>{info?.version ?? unknown}</dd>
        <dt>{t("about.platform")}</dt>
        <dd>{info ? `${info.os} ${info.arch}` : unknown}</dd>
      </dl>
      {info && (
        <section aria-label={t("about.updates")}>
          <h3>{t("about.updates")}</h3>
          {!info.updates ? (
            <p>{t("about.noUpdates")}</p>
          ) : (
            <>
              <Switch
                checked={settings.checkUpdates}
                label={t("about.checkAutomatically")}
                onChange={(v) => void write({ ...settings, checkUpdates: v }, ["checkUpdates"])}
              />
              <div className="quorvantel-about-check">
                <Button disabled={result?.kind === "checking"} onClick={() => void check()}>
                  {t("about.checkNow")}
                </Button>
                <span role="status">
                  {result?.kind === "checking" && t("about.checking")}
                  {result?.kind === "latest" && t("about.latest")}
                  {result?.kind === "failed" && t("about.failed", { reason: result.reason })}
                </span>
              </div>
              {result?.kind === "found" && (
                <div
                  className="quorvantel-update-card"
                  role="region"
                  aria-label={t("updates.available", { version: result.offer.version })}
                >
                  <h4>{t("updates.available", { version: result.offer.version })}</h4>
                  <OfferBody offer={result.offer} t={t} />
                  {installing && <BusyLine>{t("updates.installing")}</BusyLine>}
                  {error && (
                    <p className="quorvantel-field-error" role="alert">
                      {t("updates.notInstalled", { reason: error })}
                    </p>
                  )}
                  <div className="quorvantel-update-controls">
                    <InstallControls
                      installing={installing}
                      t={t}
                      onLater={() => setResult(undefined)}
                      onInstall={() => void install()}
                    />
                  </div>
                </div>
              )}
            </>
          )}
        </section>
      )}
    </div>
  );
}

const QUIET_FIRST_MS = 10_000;
const QUIET_EVERY_MS = 3_600_000;

/**
 * The main window's two questions about the installation: consent first
 * (once, while a setting is unanswered), then the offer of a newer release
 * the quiet check found. Neither runs in a window reading another machine.
 */
export function InstallationQuestions({
  settings,
  write,
}: {
  settings: Settings | undefined;
  write: (patch: Partial<Settings>) => Promise<void>;
}) {
  const t = useT();
  const remote = page.remote();
  const info = useAppInfo();
  const [offer, setOffer] = useState<UpdateOffer>();
  const [answered, setAnswered] = useState(false);
  const { installing, error, install, clear } = useInstall(() => setOffer(undefined));

  useEffect(() => {
    if (remote) return;
    const ask = () => void commands.quietUpdateCheck().then((r) => r.ok && r.value && setOffer(r.value));
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      ask();
      every = setInterval(ask, QUIET_EVERY_MS);
    }, QUIET_FIRST_MS);
    return () => (clearTimeout(first), every && clearInterval(every));
  }, [remote]);

  const consentOpen =
    !remote &&
    !answered &&
    !!info &&
    !!settings &&
    (info.reports || info.counts) &&
    (settings.crashReports === null || settings.usageCounts === null);
  const later = () => (setOffer(undefined), clear());
  // The dialog gives the caret to its first control; "Later" takes it instead.
  const laterRef = useRef<HTMLButtonElement>(null);
  const offerShown = !!offer && !consentOpen;
  useEffect(() => {
    if (offerShown) laterRef.current?.focus();
  }, [offerShown]);
  return (
    <>
      {consentOpen && (
        <ConsentDialog
          info={info!}
          t={t}
          onAnswer={(reports, counts) => {
            setAnswered(true);
            if (settings && (settings.crashReports === null || settings.usageCounts === null))
              void write({ crashReports: reports, usageCounts: counts });
          }}
        />
      )}
      <Dialog
        open={offerShown}
        title={offer ? t("updates.available", { version: offer.version }) : ""}
        onClose={() => !installing && later()}
        foot={
          offer && (
            <InstallControls
              installing={installing}
              t={t}
              onLater={later}
              onInstall={() => void install()}
              laterRef={laterRef}
            />
          )
        }
      >
        {offer && (
          <>
            <OfferBody offer={offer} t={t} />
            {installing && <BusyLine>{t("updates.installing")}</BusyLine>}
            {error && (
              <p className="quorvantel-field-error" role="alert">
                {t("updates.notInstalled", { reason: error })}
              </p>
            )}
          </>
        )}
      </Dialog>
    </>
  );
}

function ConsentDialog({
  info,
  t,
  onAnswer,
}: {
  info: AppInfo;
  t: Translate;
  onAnswer: (reports: boolean, counts: boolean) => void;
}) {
  const [reports, setReports] = useState(false);
  const [counts, setCounts] = useState(false);
  const nothing = useRef<HTMLButtonElement>(null);
  // The dialog gives the caret to its first box; the question's safe answer takes it instead.
  useEffect(() => nothing.current?.focus(), []);
  return (
    <Dialog
      open
      title={t("consent.title")}
      onClose={() => onAnswer(false, false)}
      foot={
        <>
          <Button ref={nothing} onClick={() => onAnswer(false, false)}>
            {t("consent.nothing")}
          </Button>
          <Button look="primary" onClick={() => onAnswer(info.reports && reports, info.counts && counts)}>
            {t("consent.save")}
          </Button>
        </>
      }
    >
      <p>{t("consent.text")}</p>
      {info.reports && (
        <label className="quorvantel-consent-choice">
          <input type="checkbox" checked={reports} onChange={(e) => setReports(e.target.checked)} />
          <span>
            <strong>{t("consent.reports")}</strong>
            <br />
            {t("consent.reportsAbout")}
          </span>
        </label>
      )}
      {info.counts && (
        <label className="quorvantel-consent-choice">
          <input type="checkbox" checked={counts} onChange={(e) => setCounts(e.target.checked)} />
          <span>
            <strong>{t("consent.counts")}</strong>
            <br />
            {t("consent.countsAbout")}
          </span>
        </label>
      )}
    </Dialog>
  );
}
