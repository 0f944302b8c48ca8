// The connections window: the stored connections beside the connection form
// (general, SSH tunnel and options pages), with new, duplicate and delete,
// and the delete question that the main window asks too.
import { useEffect, useRef, useState } from "react";
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { Copy, Plus, Trash2 } from "lucide-react";
import type { ConnectionConfig, ConnectionDraft, DbKind } from "../../bindings/types";
import { on, page, commands, followAskedPages, PasswordNeededError, NoFileError, vaultLocked } from "../../core/ipc";
import { UnlockPanel } from "./questions";
import { installUnloadGuard } from "../../ui/guard";
import { useT } from "../../core/i18n/index";
import { swatch } from "../../core/appearance/colors";
import {
  connectionsAtom,
  openProjectAtom,
  projectName,
  projectsAtom,
  sessionsAtom,
  settingsAtom,
} from "../../core/state/store";
import { Button, KindMark, Segmented, Switch, Toolbar } from "../../ui/blocks";
import { useLatestAsk } from "../../ui/latest";
import { ImportDialog } from "../dialogs";
import {
  CHOOSER_ORDER,
  COLOURS,
  changeKind,
  databaseBox,
  duplicate,
  fromStored,
  hasField,
  kindNoteKey,
  newDraft,
  pagesOf,
  probeFor,
  problems,
  secretsFor,
  tlsBlock,
  tlsNoteKey,
  withAuth,
  withJump,
  withTls,
  type FormPage,
  type KeyProbe,
} from "./draft";
import { CloseQuestion, DeleteQuestion, Verdict, deleteQuestionAtom, useCloseQuestion } from "./delete-question";
import { Field, FormFoot, TlsChoiceBlock, portValue, schemeInForce } from "./form-parts";

export function ConnectionsPage({ onCancel, onImport }: { onCancel?: () => void; onImport?: () => void } = {}) {
  const t = useT();
  const [connections, setConnections] = useAtom(connectionsAtom);
  const setSessions = useSetAtom(sessionsAtom);
  const settings = useAtomValue(settingsAtom);
  const [project, setProject] = useAtom(openProjectAtom);
  const [projects, setProjects] = useAtom(projectsAtom);
  const setDeleting = useSetAtom(deleteQuestionAtom);
  const access = (settings?.newConnectionAccess ?? "readWrite") as "readWrite" | "readOnly";
  const [draft, setDraftRaw] = useState<ConnectionDraft>(() => newDraft(access));
  const [password, setPassword] = useState("");
  const [keyPassphrase, setKeyPassphrase] = useState("");
  const [tunnelPassword, setTunnelPassword] = useState("");
  const [visited, setVisited] = useState<Set<string>>(new Set());
  const [attempted, setAttempted] = useState(false);
  const [verdict, setVerdict] = useState<Verdict>({ state: "idle" });
  const [banner, setBanner] = useState<string | undefined>();
  /** A save refused because the vault is locked: the unlock question stands in the form until it opens. */
  const [lockedSave, setLockedSave] = useState(false);
  const [probe, setProbe] = useState<KeyProbe>({ state: "unread" });
  const [pageShown, setPageShown] = useState<FormPage>("general");
  const [pageValue, setPageValue] = useState<string | undefined>(page.page());
  const jumpFirst = useRef<HTMLInputElement>(null);
  const [importing, setImporting] = useState(false);
  const closing = useCloseQuestion(setBanner);
  // Asked again before the answer came (another test, another key, another
  // reading of the lists): only the latest ask's answer is drawn.
  const tests = useLatestAsk();
  const probes = useLatestAsk();
  const reads = useLatestAsk();
  // A form typed into and not saved: the tab asks before it closes or reloads.
  const edited = useRef(false);
  const storedDraft = connections.find((c) => c.id === draft.id);
  edited.current =
    JSON.stringify(draft) !== JSON.stringify(storedDraft ? fromStored(storedDraft) : newDraft(access)) ||
    password !== "" ||
    keyPassphrase !== "" ||
    tunnelPassword !== "";
  useEffect(() => installUnloadGuard(() => edited.current), []);

  const refresh = async () => {
    const latest = reads.begin();
    const [c, s] = await Promise.all([commands.listConnections(), commands.listSessions()]);
    if (!latest()) return;
    if (c.ok) setConnections(c.value);
    if (s.ok) setSessions(s.value);
  };
  useEffect(() => {
    void refresh();
    void commands.listProjects().then((r) => r.ok && Array.isArray(r.value) && setProjects(r.value));
    void commands.getOpenProject().then((r) => r.ok && typeof r.value === "string" && setProject(r.value));
    const offs = [
      followAskedPages((p) => setPageValue(p)),
      on<string>("open-project-changed", (p) => setProject(p)),
      on("connections-changed", () => void refresh()),
    ];
    return () => void offs.forEach((o) => void o.then((off) => off()));
  }, []);
  const setDraft = (d: ConnectionDraft) => {
    if (!hasField(d.kind, "password")) setPassword("");
    setDraftRaw(d);
  };
  const reset = () => {
    tests.drop();
    probes.drop();
    setDraftRaw(newDraft(access));
    setPassword("");
    setKeyPassphrase("");
    setTunnelPassword("");
    setVisited(new Set());
    setAttempted(false);
    setVerdict({ state: "idle" });
    setProbe({ state: "unread" });
  };
  const edit = (c: ConnectionConfig) => {
    reset();
    setDraftRaw(fromStored(c));
  };
  /**
   * Cancel throws the draft away: the form goes back to the stored
   * connection (or to an empty new one) before the window closes, so what was
   * typed is neither shown again nor kept by a later Save.
   */
  const cancel = () => {
    const stored = connections.find((c) => c.id === draft.id);
    if (stored) edit(stored);
    else reset();
    setBanner(undefined);
    setLockedSave(false);
    onCancel?.();
  };
  useEffect(() => {
    if (!pageValue) return;
    // Another window asked for the import dialog.
    if (pageValue === "import") return (setPageValue(undefined), setImporting(true));
    const c = connections.find((x) => x.id === pageValue);
    if (c) {
      setPageValue(undefined);
      edit(c);
    }
  }, [pageValue, connections]);

  const pages = pagesOf(draft);
  const shownPage = pages.includes(pageShown) ? pageShown : "general";
  const chosen = connections.find((c) => c.id === draft.id);
  const found = problems(draft);
  const problem = (f: string) => ((attempted || visited.has(f)) && found[f] ? t(found[f]) : undefined);
  const visit = (f: string) => setVisited((v) => new Set([...v, f]));
  const leave = (f: string, changed: boolean) => changed && visit(f);
  const secrets = () => secretsFor(draft, { password, keyPassphrase, tunnelPassword });
  const tunnel = draft.tunnel;
  const keyPath = tunnel?.auth.method === "keyFile" ? tunnel.auth.data.path : "";
  const keyState = probeFor(probe, keyPath);

  const test = async () => {
    setAttempted(true);
    // A new attempt takes the last one's lines away, so a failure shown after
    // it is this attempt's own and never one left from an earlier draft.
    setBanner(undefined);
    if (Object.keys(found).length) return setVerdict({ state: "idle" });
    setVerdict({ state: "trying" });
    const sent = secrets();
    const latest = tests.begin();
    const r = await commands.testConnection({ draft, secrets: sent });
    // A test of a draft the form no longer holds speaks for nothing on screen.
    if (!latest()) return;
    if (r.ok) setVerdict({ state: "reached" });
    else if (r.error instanceof PasswordNeededError)
      setVerdict({ state: "password", said: r.error.message, typed: sent.password !== null });
    else if (r.error instanceof NoFileError) setVerdict({ state: "noFile", folder: r.error.folder });
    else setVerdict({ state: "refused", message: r.error.message });
  };
  const save = async () => {
    setAttempted(true);
    setBanner(undefined);
    if (Object.keys(found).length) return;
    const d = draft.id === null ? { ...draft, projectId: project } : draft;
    const r = await commands.saveConnection({ draft: d, secrets: secrets() });
    if (!r.ok && vaultLocked(r.error)) return (setBanner(undefined), setLockedSave(true));
    if (!r.ok) return setBanner(r.error.message);
    setBanner(undefined);
    setLockedSave(false);
    await refresh();
    reset();
  };
  /** The program's own open dialog; a cancelled dialog changes nothing, a chosen file counts as a visit. */
  const pick = async (field: string, put: (path: string) => ConnectionDraft) => {
    const r = await commands.pickOpenPath();
    if (!r.ok) return setBanner(r.error.message);
    if (!r.value) return undefined;
    visit(field);
    const next = put(r.value);
    setDraftRaw(next);
    return r.value;
  };
  const probeKey = async (path: string) => {
    const latest = probes.begin();
    if (path.trim() === "") return setProbe({ state: "unread" });
    const r = await commands.keyNeedsPassphrase({ path });
    if (!latest()) return;
    setProbe(
      !r.ok
        ? { state: "unreadable", message: r.error.message, path }
        : { state: r.value ? "encrypted" : "plain", path },
    );
  };
  const setTunnel = (patch: Partial<NonNullable<ConnectionDraft["tunnel"]>>) =>
    tunnel && setDraftRaw({ ...draft, tunnel: { ...tunnel, ...patch } });

  const box = databaseBox(draft.kind);
  const verdictText =
    verdict.state === "trying"
      ? t("form.trying")
      : verdict.state === "reached"
        ? t("form.reached")
        : verdict.state === "password"
          ? // An empty box went as no password, which is what a user without one
            // logs in with: the server's words say why it was refused all the
            // same (a user name it does not know, or one that has a password).
            verdict.typed
            ? t("said.passwordRefused", { rest: verdict.said })
            : `${t("form.needsPassword")} ${t("form.refusedWithoutPassword", { said: verdict.said })}`
          : verdict.state === "noFile"
            ? t(verdict.folder ? "connect.refused.folder" : "connect.refused.noFile")
            : verdict.state === "refused"
              ? verdict.message
              : undefined;
  const tls = tlsBlock(draft);

  const general = (
    <>
      <Segmented
        look="cards"
        label={t("form.kind")}
        value={draft.kind}
        options={CHOOSER_ORDER.map((k) => ({ value: k as DbKind, label: t(`kind.${k}`), mark: <KindMark kind={k} /> }))}
        onChange={(k) => setDraft(changeKind(draft, k))}
      />
      <p className="is-muted">{t(kindNoteKey(draft.kind))}</p>
      <div className="quorvantel-form-row">
        <Field
          name="name"
          label={t("form.name")}
          value={draft.name}
          onChange={(v) => setDraftRaw({ ...draft, name: v })}
          problem={problem("name")}
          onLeave={leave}
          width="wide"
        />
        {hasField(draft.kind, "host") && (
          <Field
            name="host"
            label={t("form.host")}
            value={draft.host}
            onChange={(v) => setDraftRaw({ ...draft, host: v })}
            problem={problem("host")}
            onLeave={leave}
          />
        )}
        {hasField(draft.kind, "port") && (
          <Field
            name="port"
            label={t("form.port")}
            value={Number.isNaN(draft.port) ? "" : String(draft.port)}
            onChange={(v) => setDraftRaw({ ...draft, port: portValue(v) })}
            problem={problem("port")}
            onLeave={leave}
            type="number"
            width="port"
          />
        )}
      </div>
      <div className="quorvantel-form-row">
        <Field
          name="database"
          label={t(`form.database.${box}`)}
          value={draft.database}
          onChange={(v) => setDraftRaw({ ...draft, database: v })}
          problem={problem("database")}
          onLeave={leave}
          width={box === "name" ? "middle" : "wide"}
        />
        {box === "file" && (
          <Button onClick={() => void pick("database", (p) => ({ ...draft, database: p }))}>
            {t("form.chooseFile")}
          </Button>
        )}
        {hasField(draft.kind, "username") && (
          <Field
            name="username"
            label={t("form.username")}
            value={draft.username}
            onChange={(v) => setDraftRaw({ ...draft, username: v })}
            problem={problem("username")}
            onLeave={leave}
            width="short"
          />
        )}
        {hasField(draft.kind, "password") && (
          <Field
            name="password"
            label={t("form.password")}
            value={password}
            onChange={setPassword}
            onLeave={leave}
            type="password"
            width="short"
          />
        )}
      </div>
      {hasField(draft.kind, "password") && (
        <p className="quorvantel-note">{t(draft.id === null ? "form.passwordNew" : "form.passwordStored")}</p>
      )}
      <Switch
        checked={draft.production}
        onChange={(v) => setDraftRaw({ ...draft, production: v })}
        label={t("form.production")}
      />
      <p className="quorvantel-note">{t("form.productionNote")}</p>
      <Switch
        checked={draft.access === "readOnly"}
        onChange={(v) => setDraftRaw({ ...draft, access: v ? "readOnly" : "readWrite" })}
        label={t("form.readOnly")}
      />
      <p className="quorvantel-note">{t("form.readOnlyNote")}</p>
      <Switch
        checked={draft.noHistory}
        onChange={(v) => setDraftRaw({ ...draft, noHistory: v })}
        label={t("form.noHistory")}
      />
      <p className="quorvantel-note">{t("form.noHistoryNote")}</p>
      {hasField(draft.kind, "shareOneConnection") && (
        <>
          <Switch
            checked={draft.shareOneConnection}
            onChange={(v) => setDraftRaw({ ...draft, shareOneConnection: v })}
            label={t("form.shareOne")}
          />
          <p className="quorvantel-note">{t("form.shareOneNote")}</p>
          <Switch
            checked={!!tunnel}
            label={t("form.jump")}
            onChange={(v) => {
              setDraftRaw(withJump(draft, v));
              if (v) (setPageShown("tunnel"), setTimeout(() => jumpFirst.current?.focus(), 0));
            }}
          />
        </>
      )}
      {tls === "odbcNote" && <p className="quorvantel-note">{t("form.odbcTls")}</p>}
      {tls === "choice" && (
        <TlsChoiceBlock
          tls={draft.tls}
          noteKey={(m) => tlsNoteKey(draft, m)}
          problem={problem}
          onLeave={leave}
          onMode={(m) => (visit("tls"), setDraftRaw(withTls(draft, m)))}
          onCaFile={(caFile) => setDraftRaw({ ...draft, tls: { mode: "verify", data: { caFile } } })}
          onPick={() => void pick("tlsCaFile", (p) => ({ ...draft, tls: { mode: "verify", data: { caFile: p } } }))}
        />
      )}
    </>
  );

  const tunnelPage = tunnel && (
    <>
      <div className="quorvantel-form-row">
        <Field
          inputRef={jumpFirst}
          name="tunnelHost"
          label={t("form.jumpHost")}
          value={tunnel.host}
          onChange={(v) => setTunnel({ host: v })}
          problem={problem("tunnelHost")}
          onLeave={leave}
        />
        <Field
          name="tunnelPort"
          label={t("form.jumpPort")}
          value={Number.isNaN(tunnel.port) ? "" : String(tunnel.port)}
          onChange={(v) => setTunnel({ port: portValue(v) })}
          problem={problem("tunnelPort")}
          onLeave={leave}
          type="number"
          width="port"
        />
        <Field
          name="tunnelUsername"
          label={t("form.jumpUser")}
          value={tunnel.username}
          onChange={(v) => setTunnel({ username: v })}
          problem={problem("tunnelUsername")}
          onLeave={leave}
          width="short"
        />
      </div>
      <p className="quorvantel-caption">{t("form.jumpAuth")}</p>
      <Segmented
        label={t("form.jumpAuth")}
        value={tunnel.auth.method}
        onChange={(m) => setDraftRaw(withAuth(draft, m))}
        options={(["keyFile", "agent", "password"] as const).map((m) => ({ value: m, label: t(`form.auth.${m}`) }))}
      />
      {tunnel.auth.method === "agent" && <p className="quorvantel-note">{t("form.agentNote")}</p>}
      {tunnel.auth.method === "password" && (
        <Field
          name="tunnelPassword"
          label={t("form.jumpPassword")}
          value={tunnelPassword}
          onChange={setTunnelPassword}
          onLeave={leave}
          type="password"
          width="short"
        >
          <p className="quorvantel-note">{t("form.jumpPasswordNote")}</p>
        </Field>
      )}
      {tunnel.auth.method === "keyFile" && (
        <>
          <div className="quorvantel-form-row">
            <Field
              name="keyPath"
              label={t("form.keyPath")}
              value={keyPath}
              problem={problem("keyPath") ?? (keyState.state === "unreadable" ? keyState.message : undefined)}
              width="wide"
              onChange={(v) => setTunnel({ auth: { method: "keyFile", data: { path: v } } })}
              onLeave={(f, changed) => (leave(f, changed), void probeKey(keyPath))}
            />
            <Button
              onClick={async () => {
                const p = await pick("keyPath", (path) => ({
                  ...draft,
                  tunnel: { ...tunnel, auth: { method: "keyFile", data: { path } } },
                }));
                if (p) void probeKey(p);
              }}
            >
              {t("form.chooseKey")}
            </Button>
          </div>
          {keyState.state === "plain" && <p className="quorvantel-note">{t("form.keyPlain")}</p>}
          {keyState.state === "encrypted" && (
            <Field
              name="keyPassphrase"
              label={t("form.keyPassphrase")}
              value={keyPassphrase}
              onChange={setKeyPassphrase}
              onLeave={leave}
              type="password"
              width="short"
            >
              <p className="quorvantel-note">{t("form.keyPassphraseNote")}</p>
            </Field>
          )}
        </>
      )}
    </>
  );

  const options = (
    <div role="radiogroup" aria-label={t("form.colourLabel")} className="quorvantel-colours">
      <p className="quorvantel-caption">{t("form.colourLabel")}</p>
      {["", ...COLOURS].map((c) => (
        <label key={c || "none"}>
          <input
            type="radio"
            name="connection-colour"
            checked={draft.colour === c}
            onChange={() => setDraftRaw({ ...draft, colour: c })}
          />
          {c && (
            <span
              className="quorvantel-colour-swatch"
              data-colour={c}
              style={{ background: swatch(c, schemeInForce()) }}
            />
          )}
          {t(`form.colour.${c || "none"}`)}
        </label>
      ))}
    </div>
  );

  return (
    <div className="quorvantel-connections">
      <nav className="quorvantel-conn-list" aria-label={t("conns.list")}>
        <Toolbar label={t("conns.tools")}>
          <Button look="glyph" icon={Plus} label={t("conns.new")} onClick={reset} />
          <Button
            look="glyph"
            icon={Trash2}
            label={t("conns.deleteChosen")}
            title={chosen ? undefined : t("conns.chooseFirst")}
            aria-disabled={!chosen}
            onClick={() => chosen && setDeleting(chosen.id)}
          />
          <Button
            look="glyph"
            icon={Copy}
            label={t("conns.duplicate")}
            title={chosen ? undefined : t("conns.chooseFirst")}
            aria-disabled={!chosen}
            onClick={() => chosen && (reset(), setDraftRaw(duplicate(chosen, (name) => t("conns.copyName", { name }))))}
          />
        </Toolbar>
        {connections.length === 0 ? (
          <p>{t("conns.none")}</p>
        ) : (
          connections.map((c) => (
            <button
              key={c.id}
              type="button"
              className="quorvantel-conn-row"
              aria-current={c.id === draft.id ? "true" : undefined}
              onClick={() => edit(c)}
            >
              <KindMark kind={c.kind} />
              <span>{c.name}</span>
            </button>
          ))
        )}
      </nav>
      <form
        className="quorvantel-conn-form"
        onSubmit={(e) => (e.preventDefault(), void save())}
        aria-label={chosen?.name ?? t("form.title.new")}
        noValidate
      >
        {/* Only the form's body scrolls: the list beside it and the foot's buttons stay where they are. */}
        <div className="quorvantel-conn-form-body">
          <header className="quorvantel-form-head">
            <h2>{chosen?.name ?? t("form.title.new")}</h2>
            <span className="is-muted">
              {t("form.project")}: {projectName(projects, draft.id === null ? project : draft.projectId)}
            </span>
            <Button onClick={onImport ?? (() => setImporting(true))}>{t("form.take")}</Button>
          </header>
          {banner && (
            <p role="status" className="quorvantel-banner is-bad">
              {banner}
            </p>
          )}
          {lockedSave && (
            <UnlockPanel nested note={t("conns.save.locked")} onOpened={() => (setLockedSave(false), void save())} />
          )}
          <div className="quorvantel-conn-pages" role="tablist" aria-label={t("form.pages")}>
            {pages.map((p) => (
              <button key={p} type="button" role="tab" aria-selected={shownPage === p} onClick={() => setPageShown(p)}>
                {t(`form.page.${p}`)}
              </button>
            ))}
          </div>
          <div role="tabpanel" aria-label={t(`form.page.${shownPage}`)} className="quorvantel-conn-page">
            {shownPage === "general" ? general : shownPage === "tunnel" ? tunnelPage : options}
          </div>
          {attempted &&
            shownPage !== "tunnel" &&
            ["tunnelHost", "tunnelPort", "tunnelUsername", "keyPath"].some((f) => found[f]) && (
              <p className="quorvantel-field-error">
                {t(found.tunnelHost ?? found.tunnelPort ?? found.tunnelUsername ?? found.keyPath)}
              </p>
            )}
        </div>
        <FormFoot
          verdict={
            verdict.state === "idle"
              ? undefined
              : {
                  state: verdict.state === "trying" || verdict.state === "reached" ? verdict.state : "refused",
                  text: verdictText ?? "",
                }
          }
          onTest={() => void test()}
          onCancel={onCancel && cancel}
        />
      </form>
      <DeleteQuestion
        onDeleted={() => (setBanner(undefined), refresh())}
        onFailed={(e) => setBanner(e.message)}
        beforeDelete={closing.mayDelete}
      />
      <CloseQuestion asked={closing.asked} />
      <ImportDialog open={importing} onClose={() => setImporting(false)} onImported={() => void refresh()} />
    </div>
  );
}
