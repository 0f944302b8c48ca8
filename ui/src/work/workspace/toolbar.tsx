// The toolbar over the dock: run and cancel, how a statement lands, the
// catalogue search and the settings button.
import { atom, useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import type { CommitMode, TreeNode } from "../../bindings/types";
import { commands } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { programGoneAtom, sessionsAtom, settingsAtom, zoneRequestAtom } from "../../core/state/store";
import { Button, Filler, LabelledSelect, Toolbar } from "../../ui/blocks";
import { FoldRow, type FoldItem } from "../../ui/fold";
import { latestAsk } from "../../ui/latest";
import { keymapInForce, platformOf, rowChord } from "../../ui/commands";
import { useWork, consoleToFront } from "../state";
import { CancelButton } from "../results";
import { isFolder, searchStep } from "../state/tree";
import { KindIcon } from "../tree";
import { TxControls } from "../run";
import { lineVerb } from "../state/brokers";

export function WorkToolbar() {
  const t = useT();
  const w = useWork();
  const settings = useAtomValue(settingsAtom);
  const broker = w.broker();
  const s = broker ? undefined : w.session();
  const chord = rowChord("query.run", keymapInForce(settings?.keymap), platformOf(navigator.userAgent));
  const running = w.surfaces.state("console-1").running;
  const none = useNoSessionReason();
  const gone = useAtomValue(programGoneAtom);
  // One line, whatever the window's width, language and type size: what does
  // not fit folds under "more" at the end, the search and Settings first, Run never.
  const items: FoldItem[] = [
    {
      key: "connect",
      fold: 7,
      node: !s && !broker && w.conn.lastRefusal && (w.conn.refusalText || w.conn.refusalKey) && (
        <Button
          small
          onClick={() => (focusPicker(), void w.connector.chooseAndConnect(w.conn.lastRefusal!.connectionId))}
        >
          {t("connection.connect")}
        </Button>
      ),
    },
    { key: "schema", fold: 3, node: s && w.tree.sessionId === s.id && <SchemaPicker /> },
    {
      key: "run",
      node: (
        <Button
          look="primary"
          small
          disabled={gone || (!s && !broker)}
          title={gone ? t("menu.reason.programGone") : s || broker ? chord : t(none)}
          onClick={() => (consoleToFront(w.store), void w.runStatement())}
        >
          {broker ? t(`brokerConsole.run.${lineVerb(w.console.statement?.text ?? "")}`) : t("run.run")}
          {chord && <span className="quorvantel-chord"> {chord}</span>}
        </Button>
      ),
    },
    { key: "explain", fold: 6, node: !broker && <ExplainButton /> },
    {
      key: "mode",
      fold: 4,
      node: s && (
        <LabelledSelect<CommitMode>
          label={t("toolbar.commitMode")}
          value={s.commitMode}
          options={[
            { value: "auto", label: t("toolbar.auto") },
            { value: "manual", label: t("toolbar.manual") },
          ]}
          onChange={(m) => void w.tx.changeCommitMode(m)}
        />
      ),
    },
    { key: "tx", fold: 5, node: <TxControls /> },
    { key: "cancel", fold: 8, node: running && <CancelButton surface="console-1" /> },
    { key: "gap", grow: true, node: <Filler /> },
    // The search box narrows to its least width (96 pixels of box in its frame) before it folds.
    { key: "search", fold: 1, min: "110px", node: !broker && w.tree.sessionId && <CatalogueSearch /> },
    {
      key: "settings",
      fold: 2,
      node: (
        <Button
          small
          onClick={() =>
            void commands.openChildWindow({ surface: "settings", title: t("window.settings"), page: null })
          }
        >
          {t("menu.entry.settings.open")}
        </Button>
      ),
    },
  ];
  return (
    <Toolbar label={t("toolbar.label")}>
      <FoldRow items={items} more={t("toolbar.more")} />
    </Toolbar>
  );
}

/** Explain beside Run, disabled with why: no session, no statement under the caret, or no planner in the driver. */
function ExplainButton() {
  const t = useT();
  const w = useWork();
  const s = w.session();
  const none = useNoSessionReason();
  const gone = useAtomValue(programGoneAtom);
  const reason = gone
    ? "menu.reason.programGone"
    : !s
      ? none
      : !w.console.statement
        ? "plan.noCaret"
        : !(s.capabilities.duties as string[]).includes("explain")
          ? "plan.noPlanner"
          : undefined;
  return (
    <Button
      small
      disabled={!!reason}
      title={reason ? t(reason) : t("menu.entry.result.explain")}
      onClick={() => (consoleToFront(w.store), void w.explain(false))}
    >
      {t("run.explain")}
    </Button>
  );
}

/** Why nothing can run: no connection is open, or open ones are there and none is chosen. */
function useNoSessionReason(): string {
  return useAtomValue(sessionsAtom).length > 0 ? "run.noneChosen" : "run.noConnection";
}

/** Gives the connection picker beside the toolbar the focus. */
const focusPicker = () =>
  document.querySelector<HTMLElement>(".quorvantel-picker:not(.quorvantel-project-picker)")?.focus();

// What the search box holds and what it found, shared by the box in the
// toolbar and its copy under "more" when the toolbar is folded.
const searchTextAtom = atom("");
const searchAnswerAtom = atom<{ for: string; hits?: TreeNode[]; error?: string } | undefined>(undefined);
let searchTimer: ReturnType<typeof setTimeout> | undefined;
// A search for the same text on another session, or typed again, asks again:
// only the latest search's hits are shown.
const searches = latestAsk();

/** Names looked for across the database, 250 ms after the last keystroke; a hit is selected in the tree. */
export function CatalogueSearch() {
  const t = useT();
  const w = useWork();
  const request = useSetAtom(zoneRequestAtom);
  const store = useStore();
  const [text, setText] = useAtom(searchTextAtom);
  const [answer, setAnswer] = useAtom(searchAnswerAtom);
  // The names are looked for where the tree shows them.
  const session = w.treeSession();
  const step = searchStep(text, (session?.capabilities.duties as string[]) ?? []);
  const type = (v: string) => {
    setText(v);
    clearTimeout(searchTimer);
    if (v.trim()) request("tree");
    if (searchStep(v, (session?.capabilities.duties as string[]) ?? []) !== "search" || !session) return;
    searchTimer = setTimeout(async () => {
      const latest = searches.begin();
      const r = await commands.searchCatalog({ sessionId: session.id, needle: v.trim(), limit: 200 });
      if (!latest() || store.get(searchTextAtom) !== v) return;
      setAnswer(r.ok ? { for: v, hits: r.value } : { for: v, error: r.error.message });
    }, 250);
  };
  let list: React.ReactNode = null;
  if (step === "refused") list = <p className="quorvantel-advice">{t("search.refused")}</p>;
  else if (step === "short") list = <p className="quorvantel-advice">{t("search.short")}</p>;
  else if (step === "search") {
    if (answer?.for !== text) list = <p className="quorvantel-advice">{t("search.busy")}</p>;
    else if (answer.error)
      list = <p className="quorvantel-advice is-bad">{t("tree.failed", { reason: answer.error })}</p>;
    else if (!answer.hits?.length) list = <p className="quorvantel-advice">{t("search.none")}</p>;
    else {
      list = (
        <ul className="quorvantel-search-hits" aria-label={t("search.hits")}>
          {answer.hits.map((h) => (
            <li key={h.path.join("\u0000")}>
              <button
                type="button"
                onClick={() => (setText(""), setAnswer(undefined), void w.catalogue.selectPath(h.path))}
              >
                <KindIcon kind={h.kind} folder={isFolder(h)} />
                <span>{h.name}</span>
                {h.detail && <span className="quorvantel-advice">{h.detail}</span>}
                <span className="quorvantel-advice">{t(`nodeKind.${h.kind}`)}</span>
              </button>
            </li>
          ))}
        </ul>
      );
    }
  }
  return (
    <div className="quorvantel-search">
      <input
        type="search"
        aria-label={t("menu.entry.database.search")}
        placeholder={t("menu.entry.database.search")}
        value={text}
        onChange={(e) => type(e.target.value)}
      />
      {list && <div className="quorvantel-search-list">{list}</div>}
    </div>
  );
}

/** The schema of the node selected in the tree, else the default, else the first; choosing one selects and expands it. */
function SchemaPicker() {
  const t = useT();
  const w = useWork();
  const schemas = w.tree.outline?.schemas ?? [];
  if (schemas.length === 0) return null;
  const key = (p: string[]) => p.join("\u0000");
  const selected = w.catalogue.selected;
  const holding =
    selected !== undefined
      ? schemas.find((x) => selected === key(x.path) || selected.startsWith(key(x.path) + "\u0000"))
      : undefined;
  const value = holding ?? schemas.find((x) => x.default) ?? schemas[0];
  return (
    <LabelledSelect
      label={t("toolbar.schema")}
      value={key(value.path)}
      options={schemas.map((x) => ({ value: key(x.path), label: x.path.join(".") }))}
      onChange={(v) => {
        const chosen = schemas.find((x) => key(x.path) === v);
        if (chosen) void w.catalogue.selectPath(chosen.path).then(() => w.catalogue.expand(chosen.path));
      }}
    />
  );
}
