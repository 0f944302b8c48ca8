// The history zone: the open project's statements with their outcome,
// duration and start, searchable, fifty at a time, each one a button away
// from the console.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { useAtomValue, useStore } from "jotai";
import { commands } from "../../core/ipc";
import { currentLanguage, drawnPlainly, tCount, useT } from "../../core/i18n/index";
import { openProjectAtom } from "../../core/state/store";
import { Button, Chip } from "../../ui/blocks";
import { useWork } from "../state";
import { consoleToFront } from "../state";
import { durationText, grouped, HistoryList, outcomeChip, startedText, statementLine } from "../state/run";
import "../../styles/panels.css";

/** The history list of this zone, kept while the zone is drawn. */
function useHistoryList() {
  const w = useWork();
  const list = useMemo(() => {
    const listeners = new Set<() => void>();
    let version = 0;
    const l = new HistoryList({
      commands,
      projectId: () => w.store.get(openProjectAtom),
      changed: () => (version++, listeners.forEach((f) => f())),
      onCleared: () => ((w.history.problem = undefined), w.bump()),
    });
    return {
      l,
      subscribe: (f: () => void) => (listeners.add(f), () => void listeners.delete(f)),
      version: () => version,
    };
  }, [w]);
  useSyncExternalStore(list.subscribe, list.version);
  useEffect(() => () => list.l.dispose(), [list]);
  return list.l;
}

export function HistoryPanel() {
  const t = useT();
  const w = useWork();
  const store = useStore();
  const project = useAtomValue(openProjectAtom);
  const list = useHistoryList();
  const s = list.state;
  // The first read, and a new one for each project.
  useEffect(() => void list.projectChanged(), [project, list]);
  // Every write counted after the first read.
  const written = w.history.version;
  const seen = useRef(written);
  useEffect(() => {
    if (written === seen.current) return;
    seen.current = written;
    void list.written();
  }, [written, list]);
  // "Clear this project" asked from the menu, taken once.
  useEffect(() => {
    if (!w.history.clearAsked) return;
    w.history.clearAsked = false;
    list.askClear();
  });
  // The question takes the caret to its safe answer; once answered, the caret
  // goes back to the button that asks it, not to the page.
  const clearButton = useRef<HTMLButtonElement>(null);
  const answer = (yes: boolean) => {
    clearButton.current?.focus({ preventScroll: true });
    void list.answerClear(yes);
  };
  const lang = currentLanguage() ?? "en";
  const now = Date.now();
  const groups = grouped(s.rows, now);
  return (
    <section className="quorvantel-history" aria-label={t("zone.history")}>
      <header className="quorvantel-panel-head">
        <input
          type="search"
          aria-label={t("history.search")}
          placeholder={t("history.search")}
          value={s.search}
          onChange={(e) => list.type(e.target.value)}
        />
        <Button small ref={clearButton} onClick={() => list.askClear()}>
          {t("history.clear")}
        </Button>
      </header>
      {s.asking !== undefined && s.asking === project && (
        <div role="alertdialog" aria-label={t("history.clear")} className="quorvantel-banner quorvantel-panel-question">
          <p>{t("history.clearAsk")}</p>
          <Button small look="primary" onClick={() => answer(true)}>
            {t("history.clearYes")}
          </Button>
          <Button small autoFocus onClick={() => answer(false)}>
            {t("history.clearNo")}
          </Button>
        </div>
      )}
      {s.cleared && (
        <p role="status" className={`quorvantel-advice${"failed" in s.cleared ? " is-bad" : ""}`}>
          {"failed" in s.cleared
            ? t(s.cleared.kept ? "history.clearRefused" : "history.clearFailed", { reason: s.cleared.failed })
            : tCount("history.cleared", s.cleared.count)}
        </p>
      )}
      {w.history.problem && (
        <p role="alert" className="quorvantel-advice is-bad">
          {t("history.unwritten", { reason: w.history.problem })}
        </p>
      )}
      {s.readFailed !== undefined && (
        <p role="alert" className="quorvantel-advice is-bad">
          {t("history.readFailed", { reason: s.readFailed })}
        </p>
      )}
      <div className="quorvantel-panel-body">
        {s.rows.length === 0
          ? s.readFailed === undefined && (
              <p className="quorvantel-empty">{t(s.search.trim() ? "history.noMatch" : "history.empty")}</p>
            )
          : groups.map((g) => (
              <section key={g.key} aria-label={t(`history.group.${g.key}`)}>
                <h4 className="quorvantel-history-group">{t(`history.group.${g.key}`)}</h4>
                <ul className="quorvantel-history-rows" aria-label={t("history.list")}>
                  {g.rows.map((r) => {
                    const chip = outcomeChip(r.outcome);
                    return (
                      <li key={r.id} className="quorvantel-history-row" data-outcome={r.outcome}>
                        <Chip tone={chip.tone}>{t(chip.key)}</Chip>
                        <code className="quorvantel-history-text" title={drawnPlainly(r.statement)}>
                          {statementLine(r.statement)}
                        </code>
                        <span className="quorvantel-advice">{durationText(r.elapsedMs, lang, t, tCount)}</span>
                        <span className="quorvantel-advice">{startedText(r.startedAt, now, lang)}</span>
                        {r.device && (
                          <span className="quorvantel-advice">
                            {t("history.ranBy", { device: drawnPlainly(r.device) })}
                          </span>
                        )}
                        {r.machine && (
                          <span className="quorvantel-advice">{t("history.ranOn", { machine: r.machine })}</span>
                        )}
                        <Button small onClick={() => (consoleToFront(store), void w.putBack(r.statement))}>
                          {t("history.toConsole")}
                        </Button>
                      </li>
                    );
                  })}
                </ul>
              </section>
            ))}
        {s.more && (
          <Button small onClick={() => void list.older()}>
            {t("history.older")}
          </Button>
        )}
      </div>
      <p className="quorvantel-panel-foot quorvantel-advice">{t("history.foot")}</p>
    </section>
  );
}
