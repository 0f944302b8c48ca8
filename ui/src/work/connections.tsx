// The connections window: the stored connections beside the connection form,
// with new, duplicate and delete, and the delete question.
import { useEffect, useState } from "react";
import { useAtom, useAtomValue } from "jotai";
import { Copy, Plus, Trash2 } from "lucide-react";
import type { ConnectionConfig, ConnectionDraft, DbKind, SessionInfo } from "../bindings/types";
import { call, page } from "../core/ipc";
import { PasswordNeededError, NoFileError } from "../core/ipc/errors";
import { useT } from "../core/i18n";
import { connectionsAtom, openProjectAtom, sessionsAtom, settingsAtom } from "../core/state/store";
import { Button, Dialog, KindMark, Switch, Toolbar } from "../ui/blocks";
import { CHOOSER_ORDER, databaseBox, deleteNote, duplicate, fromStored, hasField, newDraft, problems, secretsFor, changeKind } from "./draft";

type Verdict = { state: "idle" } | { state: "trying" } | { state: "reached" } | { state: "password" } | { state: "noFile"; folder: boolean } | { state: "refused"; message: string };

export function ConnectionsPage() {
  const t = useT();
  const [connections, setConnections] = useAtom(connectionsAtom);
  const [, setSessions] = useAtom(sessionsAtom);
  const settings = useAtomValue(settingsAtom);
  const project = useAtomValue(openProjectAtom);
  const access = (settings?.newConnectionAccess ?? "readWrite") as "readWrite" | "readOnly";
  const [draft, setDraft] = useState<ConnectionDraft>(() => newDraft(access));
  const [password, setPassword] = useState("");
  const [visited, setVisited] = useState<Set<string>>(new Set());
  const [attempted, setAttempted] = useState(false);
  const [verdict, setVerdict] = useState<Verdict>({ state: "idle" });
  const [banner, setBanner] = useState<string | undefined>();
  const [deleting, setDeleting] = useState<ConnectionConfig | undefined>();
  const [pageValue, setPageValue] = useState<string | undefined>(page.page());

  const refresh = async () => {
    const [c, s] = await Promise.all([call<ConnectionConfig[]>("list_connections"), call<SessionInfo[]>("list_sessions")]);
    if (c.ok) setConnections(c.value);
    if (s.ok) setSessions(s.value);
  };
  useEffect(() => void refresh(), []);
  const reset = () => {
    setDraft(newDraft(access));
    setPassword("");
    setVisited(new Set());
    setAttempted(false);
    setVerdict({ state: "idle" });
  };
  const edit = (c: ConnectionConfig) => {
    reset();
    setDraft(fromStored(c));
  };
  useEffect(() => {
    if (!pageValue) return;
    const c = connections.find((x) => x.id === pageValue);
    if (c) {
      setPageValue(undefined);
      edit(c);
    }
  }, [pageValue, connections]);

  const chosen = connections.find((c) => c.id === draft.id);
  const found = problems(draft);
  const problem = (f: string) => ((attempted || visited.has(f)) && found[f] ? t(found[f]) : undefined);
  const leave = (f: string) => setVisited(new Set([...visited, f]));
  const secrets = () => secretsFor(draft, { password, keyPassphrase: "", tunnelPassword: "" });

  const test = async () => {
    setAttempted(true);
    if (Object.keys(found).length) return;
    setVerdict({ state: "trying" });
    const r = await call("test_connection", { draft, secrets: secrets() });
    if (r.ok) setVerdict({ state: "reached" });
    else if (r.error instanceof PasswordNeededError) setVerdict({ state: "password" });
    else if (r.error instanceof NoFileError) setVerdict({ state: "noFile", folder: r.error.folder });
    else setVerdict({ state: "refused", message: r.error.message });
  };
  const save = async () => {
    setAttempted(true);
    if (Object.keys(found).length) return;
    const d = draft.id === null ? { ...draft, projectId: project } : draft;
    const r = await call("save_connection", { draft: d, secrets: secrets() });
    if (!r.ok) return setBanner(r.error.message);
    setBanner(undefined);
    await refresh();
    reset();
  };
  const pickFile = async () => {
    const r = await call<string | null>("pick_open_path");
    if (!r.ok) return setBanner(r.error.message);
    if (r.value) (setDraft({ ...draft, database: r.value }), leave("database"));
  };

  const box = databaseBox(draft.kind);
  const field = (name: string, label: string, value: string, onChange: (v: string) => void, type = "text", width = "middle") => (
    <div className={`quorvantel-field is-${width}`}>
      <label>
        {label}
        <input type={type} value={value} aria-invalid={!!problem(name)} onChange={(e) => onChange(e.target.value)} onBlur={() => leave(name)} />
      </label>
      {problem(name) && <p className="quorvantel-field-error">{problem(name)}</p>}
    </div>
  );
  const verdictText =
    verdict.state === "trying" ? t("form.trying") : verdict.state === "reached" ? t("form.reached") : verdict.state === "password" ? t("form.needsPassword")
      : verdict.state === "noFile" ? t(verdict.folder ? "connect.refused.folder" : "connect.refused.noFile") : verdict.state === "refused" ? verdict.message : undefined;

  return (
    <div className="quorvantel-connections">
      <nav className="quorvantel-conn-list" aria-label={t("conns.list")}>
        <Toolbar label={t("conns.tools")}>
          <Button look="glyph" icon={Plus} label={t("conns.new")} onClick={reset} />
          <Button look="glyph" icon={Trash2} label={chosen ? t("conns.deleteChosen") : t("conns.chooseFirst")} aria-disabled={!chosen} onClick={() => chosen && setDeleting(chosen)} />
          <Button look="glyph" icon={Copy} label={chosen ? t("conns.duplicate") : t("conns.chooseFirst")} aria-disabled={!chosen}
            onClick={() => chosen && (reset(), setDraft(duplicate(chosen, (name) => t("conns.copyName", { name }))))} />
        </Toolbar>
        {connections.length === 0 ? <p>{t("conns.none")}</p> : connections.map((c) => (
          <button key={c.id} type="button" className="quorvantel-conn-row" aria-current={c.id === draft.id ? "true" : undefined} onClick={() => edit(c)}>
            <KindMark kind={c.kind} />
            <span>{c.name}</span>
          </button>
        ))}
      </nav>
      <form className="quorvantel-conn-form" onSubmit={(e) => (e.preventDefault(), void save())} aria-label={chosen?.name ?? t("form.title.new")}>
        <h2>{chosen?.name ?? t("form.title.new")}</h2>
        {banner && <p role="status" className="quorvantel-banner is-bad">{banner}</p>}
        <div className="quorvantel-segmented is-cards" role="radiogroup" aria-label={t("form.kind")}>
          {CHOOSER_ORDER.map((k) => (
            <button key={k} type="button" role="radio" aria-checked={draft.kind === k} className={draft.kind === k ? "is-chosen" : undefined}
              onClick={() => {
                const next = changeKind(draft, k as DbKind);
                if (!hasField(next.kind, "password")) setPassword("");
                setDraft(next);
              }}>
              <KindMark kind={k} />{t(`kind.${k}`)}
            </button>
          ))}
        </div>
        <p className="is-muted">{t("form.kindNote")}</p>
        <div className="quorvantel-form-row">
          {field("name", t("form.name"), draft.name, (v) => setDraft({ ...draft, name: v }), "text", "wide")}
          {hasField(draft.kind, "host") && field("host", t("form.host"), draft.host, (v) => setDraft({ ...draft, host: v }))}
          {hasField(draft.kind, "port") && field("port", t("form.port"), String(draft.port), (v) => setDraft({ ...draft, port: v === "" ? NaN : Number(v) }), "number", "port")}
        </div>
        <div className="quorvantel-form-row">
          {field("database", t(`form.database.${box}`), draft.database, (v) => setDraft({ ...draft, database: v }), "text", box === "name" ? "middle" : "wide")}
          {box === "file" && <Button onClick={() => void pickFile()}>{t("form.chooseFile")}</Button>}
          {hasField(draft.kind, "username") && field("username", t("form.username"), draft.username, (v) => setDraft({ ...draft, username: v }), "text", "short")}
          {hasField(draft.kind, "password") && field("password", t("form.password"), password, setPassword, "password", "short")}
        </div>
        {hasField(draft.kind, "password") && <p className="is-muted">{draft.id === null ? t("form.passwordNew") : t("form.passwordStored")}</p>}
        <Switch checked={draft.production} onChange={(v) => setDraft({ ...draft, production: v })} label={t("form.production")} />
        <p className="is-muted">{t("form.productionNote")}</p>
        <Switch checked={draft.access === "readOnly"} onChange={(v) => setDraft({ ...draft, access: v ? "readOnly" : "readWrite" })} label={t("form.readOnly")} />
        <p className="is-muted">{t("form.readOnlyNote")}</p>
        <Switch checked={draft.noHistory} onChange={(v) => setDraft({ ...draft, noHistory: v })} label={t("form.noHistory")} />
        <footer className="quorvantel-form-foot">
          {verdictText && <p role="status" className={verdict.state === "reached" ? "is-good" : verdict.state === "trying" ? "" : "is-bad"}>{verdictText}</p>}
          <Button disabled={verdict.state === "trying"} onClick={() => void test()}>{t("form.test")}</Button>
          <Button look="primary" type="submit">{t("form.save")}</Button>
        </footer>
      </form>
      <Dialog open={!!deleting} title={t("conns.delete.title")} onClose={() => setDeleting(undefined)}
        foot={deleting && (
          <>
            <Button autoFocus onClick={() => setDeleting(undefined)}>{t("conns.delete.keep")}</Button>
            <Button onClick={async () => {
              const id = deleting.id;
              const r = await call("delete_connection", { connectionId: id });
              setDeleting(undefined);
              if (!r.ok) setBanner(r.error.message);
              else (await refresh(), id === draft.id && reset());
            }}>{t("conns.delete.go")}</Button>
          </>
        )}>
        {deleting && <p>{t("conns.delete.ask", { name: deleting.name })} {deleteNote(deleting) ? t(deleteNote(deleting)!) : ""}</p>}
      </Dialog>
    </div>
  );
}
